#include "framework/handover/ChainHandOver.h"

#include <algorithm>
#include <cmath>

namespace Velmora
{

ChainHandOver::ChainHandOver(ChainSlot initial) : activeSlot(std::move(initial))
{
    retired.reserve(retiredCapacity);
}

ChainHandOver::~ChainHandOver() = default;

void ChainHandOver::markRestart()
{
    const juce::ScopedLock lock(chainLock);
    restartPending = true;
    const auto started = buildsStarted.load();
    if (newestInstalled.load(std::memory_order_relaxed) < started)
        newestInstalled.store(started, std::memory_order_release);
}

ChainHandOver::Adoption ChainHandOver::adopt(double fadeSeconds, bool mayFadeIn, std::vector<ChainSlot>* destroyHere)
{
    if (!waiting.load(std::memory_order_acquire))
        return {};
    const juce::ScopedLock lock(chainLock);
    if (pendingSlot.chain == nullptr)
    {
        waiting.store(false, std::memory_order_release);
        return {};
    }

    const auto& next = *pendingSlot.chain;
    const auto& current = *activeSlot.chain;
    const bool sameFormat =
        next.getSampleRate() == current.getSampleRate() && next.getNumChannels() == current.getNumChannels();
    const auto start = fading.decide(sameFormat, restartPending, mayFadeIn);

    // Every chain fading out goes aside when its fade ends, and needs room there then; without room the active
    // chain keeps running until another thread has made some, unless the host renders and it is made here.
    const bool roomAside = retired.size() + static_cast<size_t>(fading.getNumFading()) + 1 <= retiredCapacity;
    if (!roomAside || !fading.hasRoomFor(start))
    {
        if (destroyHere == nullptr)
            return {};
        for (auto& slot : retired)
            destroyHere->push_back(std::move(slot));
        retired.clear();
        if (!fading.hasRoomFor(start))
            fading.cutQuietest(*destroyHere);
    }

    // A restarted stream hears nothing of before the restart, not even as a bypassed block's input.
    if (!restartPending && pendingSlot.dry != nullptr && activeSlot.dry != nullptr)
        pendingSlot.dry->continueFrom(*activeSlot.dry);

    const int ramp = std::max(1, static_cast<int>(std::lround(fadeSeconds * next.getSampleRate())));
    fading.begin(start, std::move(activeSlot), pendingSlot.info.latencySamples, ramp, retired);
    activeSlot = std::move(pendingSlot);
    pendingSlot = {};
    Adoption adoption { true, restartPending, start == ChainFades::Start::crossOver };
    restartPending = false;
    noteRetired();
    waiting.store(false, std::memory_order_release);
    return adoption;
}

void ChainHandOver::afterBlock(int numSamples, bool signalAtEnd)
{
    fading.noteBlock(numSamples, signalAtEnd);
    if (!fading.anyEnded())
        return;
    // Room was kept for every chain fading out: this never grows the list.
    const juce::ScopedLock lock(chainLock);
    fading.retireEnded(retired);
    noteRetired();
}

void ChainHandOver::resetFades()
{
    const juce::ScopedLock lock(chainLock);
    fading.reset(retired);
    noteRetired();
}

void ChainHandOver::takeRetired(std::vector<ChainSlot>& released)
{
    // The room stays reserved for the block entry.
    for (auto& slot : retired)
        released.push_back(std::move(slot));
    retired.clear();
}

void ChainHandOver::releaseRetired()
{
    // The room for the block entry is made before the lock, so nothing under it allocates.
    std::vector<ChainSlot> released;
    released.reserve(retiredCapacity);
    {
        const juce::ScopedLock lock(chainLock);
        if (retired.empty())
            return;
        std::swap(released, retired);
        noteRetired();
    }
    // Destroyed here, off the lock.
}

int ChainHandOver::getNumRetired() const
{
    const juce::ScopedLock lock(chainLock);
    return static_cast<int>(retired.size());
}

} // namespace Velmora

#include "framework/ChainHandOver.h"

#include <cmath>

namespace Velmora
{

ChainHandOver::ChainHandOver(ChainSlot initial) : activeSlot(std::move(initial))
{
    retired.reserve(retiredCapacity);
}

ChainHandOver::~ChainHandOver() = default;

int ChainHandOver::freeFadingEntry() const
{
    for (int i = 0; i < maxFading; ++i)
        if (!fading[i].inUse)
            return i;
    return -1;
}

bool ChainHandOver::adopt(double fadeSeconds, bool mayFadeIn)
{
    if (!waiting.load(std::memory_order_acquire))
        return false;
    const juce::ScopedLock lock(chainLock);
    if (pendingSlot.chain == nullptr)
    {
        waiting.store(false, std::memory_order_release);
        return false;
    }

    // Crossing over needs something heard to cross from, at the same rate and channel count; a restarted stream
    // starts afresh, faded in when it restarts in the middle of a signal (its first samples would otherwise jump
    // out of the silence of its latency, or out of its filters' empty state).
    const auto& next = *pendingSlot.chain;
    const auto& current = *activeSlot.chain;
    const bool sameFormat =
        next.getSampleRate() == current.getSampleRate() && next.getNumChannels() == current.getNumChannels();
    const bool crossOver = heardSinceReset && sameFormat && !pendingSlot.freshStart;
    const bool fadeIn = !crossOver && mayFadeIn && endedOnSignal && (heardSinceReset || pendingSlot.freshStart);

    // No room to put the active chain aside (every chain fading out goes aside when its fade ends, and needs room
    // there then): it keeps running until another thread has made room.
    const int entry = crossOver || fadeIn ? freeFadingEntry() : -1;
    if (retired.size() + static_cast<size_t>(numFading) + 1 > retiredCapacity || ((crossOver || fadeIn) && entry < 0))
        return false;

    if (pendingSlot.dry != nullptr && activeSlot.dry != nullptr)
        pendingSlot.dry->continueFrom(*activeSlot.dry);

    if (!crossOver)
        dropFades();
    if (crossOver || fadeIn)
    {
        // The gains of everything heard add up to one: the outgoing chain keeps what the chains fading out leave
        // it; with a fresh start, silence stands in for it.
        float others = 0.0f;
        for (const auto& f : fading)
            if (f.inUse)
                others += f.gain.getCurrent();
        auto& outgoing = fading[entry];
        outgoing.gain.setNow(fadeIn ? 1.0f : std::max(0.0f, 1.0f - others));
        if (crossOver)
            outgoing.slot = std::move(activeSlot);
        else
        {
            retired.push_back(std::move(activeSlot));
            retiredWaiting.store(true, std::memory_order_release);
        }
        outgoing.inUse = true;
        ++numFading;

        // Everything heard holds until the new chain has filled its latency, then gives way to it at one pace.
        const int hold = std::max(pendingSlot.info.latencySamples, 0);
        const int ramp = std::max(1, static_cast<int>(std::lround(fadeSeconds * next.getSampleRate())));
        for (auto& f : fading)
            if (f.inUse)
                f.gain.rampTo(0.0f, hold, ramp);
    }
    else
    {
        retired.push_back(std::move(activeSlot));
        retiredWaiting.store(true, std::memory_order_release);
    }

    activeSlot = std::move(pendingSlot);
    pendingSlot = {};
    waiting.store(false, std::memory_order_release);
    return true;
}

void ChainHandOver::afterBlock(int numSamples, bool signalAtEnd)
{
    if (numSamples > 0)
    {
        heardSinceReset = true;
        endedOnSignal = signalAtEnd;
    }
    if (numFading == 0)
        return;
    bool anyOver = false;
    for (const auto& f : fading)
        anyOver = anyOver || (f.inUse && f.gain.isSteady());
    if (!anyOver)
        return;
    // Room was kept for every chain fading out: this never grows the list.
    const juce::ScopedLock lock(chainLock);
    for (auto& f : fading)
        if (f.inUse && f.gain.isSteady())
        {
            if (f.slot.chain != nullptr)
            {
                retired.push_back(std::move(f.slot));
                retiredWaiting.store(true, std::memory_order_release);
            }
            f.slot = {};
            f.inUse = false;
            --numFading;
        }
}

void ChainHandOver::dropFades()
{
    for (auto& f : fading)
        if (f.inUse)
        {
            if (f.slot.chain != nullptr)
            {
                retired.push_back(std::move(f.slot));
                retiredWaiting.store(true, std::memory_order_release);
            }
            f.slot = {};
            f.inUse = false;
        }
    numFading = 0;
}

void ChainHandOver::resetFades()
{
    const juce::ScopedLock lock(chainLock);
    dropFades();
    heardSinceReset = false;
}

void ChainHandOver::takeRetired(std::vector<ChainSlot>& released)
{
    // The room stays reserved for the block entry.
    for (auto& slot : retired)
        released.push_back(std::move(slot));
    retired.clear();
    retiredWaiting.store(false, std::memory_order_release);
}

void ChainHandOver::putAside(ChainSlot slot)
{
    if (slot.chain == nullptr)
        return;
    const juce::ScopedLock lock(chainLock);
    retired.push_back(std::move(slot));
    retiredWaiting.store(true, std::memory_order_release);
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
        retiredWaiting.store(false, std::memory_order_release);
    }
    // Destroyed here, off the lock.
}

int ChainHandOver::getNumRetired() const
{
    const juce::ScopedLock lock(chainLock);
    return static_cast<int>(retired.size());
}

} // namespace Velmora

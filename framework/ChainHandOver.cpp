#include "framework/ChainHandOver.h"

namespace Velmora
{

ChainHandOver::ChainHandOver(ChainSlot initial) : activeSlot(std::move(initial))
{
    retired.reserve(retiredRoom);
}

ChainHandOver::~ChainHandOver() = default;

bool ChainHandOver::adopt()
{
    if (!waiting.load(std::memory_order_acquire))
        return false;
    const juce::ScopedLock lock(chainLock);
    if (pendingSlot.chain == nullptr)
    {
        waiting.store(false, std::memory_order_release);
        return false;
    }
    // No room to put the active chain aside: it keeps running until another thread has made room.
    if (retired.size() >= retired.capacity())
        return false;

    if (pendingSlot.dry != nullptr && activeSlot.dry != nullptr)
        pendingSlot.dry->continueFrom(*activeSlot.dry);
    retired.push_back(std::move(activeSlot));
    activeSlot = std::move(pendingSlot);
    pendingSlot = {};
    waiting.store(false, std::memory_order_release);
    return true;
}

void ChainHandOver::takeRetired(std::vector<ChainSlot>& released)
{
    // The room stays reserved for the block entry.
    for (auto& slot : retired)
        released.push_back(std::move(slot));
    retired.clear();
}

void ChainHandOver::putAside(ChainSlot slot)
{
    if (slot.chain == nullptr)
        return;
    const juce::ScopedLock lock(chainLock);
    retired.push_back(std::move(slot));
}

void ChainHandOver::releaseRetired()
{
    // The room for the block entry is made before the lock, so nothing under it allocates.
    std::vector<ChainSlot> released;
    released.reserve(retiredRoom);
    {
        const juce::ScopedLock lock(chainLock);
        if (retired.empty())
            return;
        std::swap(released, retired);
    }
    // Destroyed here, off the lock.
}

int ChainHandOver::getNumRetired() const
{
    const juce::ScopedLock lock(chainLock);
    return static_cast<int>(retired.size());
}

} // namespace Velmora

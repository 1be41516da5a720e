#include "framework/handover/ChainFades.h"

#include <algorithm>

namespace Velmora
{

ChainFades::Start ChainFades::decide(bool sameFormat, bool restart, bool mayFadeIn) const
{
    // Crossing over needs something heard to cross from, at the same rate and channel count; a restarted stream
    // starts afresh, faded in when it restarts in the middle of a signal (its first samples would otherwise jump
    // out of the silence of its latency, or out of its filters' empty state).
    if (heardSinceReset && sameFormat && !restart)
        return Start::crossOver;
    if (mayFadeIn && endedOnSignal && (heardSinceReset || restart))
        return Start::fadeIn;
    return Start::afresh;
}

int ChainFades::freeEntry() const
{
    for (int i = 0; i < maxFading; ++i)
        if (!fading[i].inUse)
            return i;
    return -1;
}

void ChainFades::begin(Start start, ChainSlot&& replaced, int holdSamples, int rampSamples,
                       std::vector<ChainSlot>& retired)
{
    if (start != Start::crossOver)
        dropAll(retired);
    if (start == Start::afresh)
    {
        if (replaced.chain != nullptr)
            retired.push_back(std::move(replaced));
        return;
    }

    // The gains of everything heard add up to one: the outgoing chain keeps what the chains fading out leave it;
    // with a fresh start, silence stands in for it.
    float others = 0.0f;
    for (const auto& f : fading)
        if (f.inUse)
            others += f.gain.getCurrent();
    auto& outgoing = fading[freeEntry()];
    outgoing.gain.setNow(start == Start::fadeIn ? 1.0f : std::max(0.0f, 1.0f - others));
    if (start == Start::crossOver)
        outgoing.slot = std::move(replaced);
    else if (replaced.chain != nullptr)
        retired.push_back(std::move(replaced));
    outgoing.inUse = true;
    ++numFading;

    // Everything heard holds until the new chain has filled its latency, then gives way to it at one pace.
    for (auto& f : fading)
        if (f.inUse)
            f.gain.rampTo(0.0f, std::max(holdSamples, 0), std::max(rampSamples, 1));
}

void ChainFades::noteBlock(int numSamples, bool signalAtEnd)
{
    if (numSamples <= 0)
        return;
    heardSinceReset = true;
    endedOnSignal = signalAtEnd;
}

bool ChainFades::anyEnded() const
{
    for (const auto& f : fading)
        if (f.inUse && f.gain.isSteady())
            return true;
    return false;
}

void ChainFades::retireEnded(std::vector<ChainSlot>& retired)
{
    for (auto& f : fading)
        if (f.inUse && f.gain.isSteady())
        {
            if (f.slot.chain != nullptr)
                retired.push_back(std::move(f.slot));
            f.slot = {};
            f.inUse = false;
            --numFading;
        }
}

void ChainFades::cutQuietest(std::vector<ChainSlot>& destroyed)
{
    Entry* quietest = nullptr;
    for (auto& f : fading)
        if (f.inUse && (quietest == nullptr || f.gain.getCurrent() < quietest->gain.getCurrent()))
            quietest = &f;
    if (quietest == nullptr)
        return;
    if (quietest->slot.chain != nullptr)
        destroyed.push_back(std::move(quietest->slot));
    quietest->slot = {};
    quietest->inUse = false;
    --numFading;
}

void ChainFades::dropAll(std::vector<ChainSlot>& retired)
{
    for (auto& f : fading)
        if (f.inUse)
        {
            if (f.slot.chain != nullptr)
                retired.push_back(std::move(f.slot));
            f.slot = {};
            f.inUse = false;
        }
    numFading = 0;
}

void ChainFades::reset(std::vector<ChainSlot>& retired)
{
    dropAll(retired);
    heardSinceReset = false;
}

} // namespace Velmora

#include "framework/BlockEntry.h"

#include <algorithm>
#include <cmath>

#include "framework/ChainBuilder.h"
#include "framework/DescriptionSession.h"
#include "framework/HostReport.h"

namespace Velmora
{

namespace dsp = orvane::dspprocessors;

// How long a chain change or the host's bypass takes to cross over: short enough to follow a click at once, long
// enough that two signals crossing do not step.
static constexpr double crossfadeSeconds = 0.01;

BlockEntry::BlockEntry(ChainHandOver& chains, DescriptionSession& changes, HostReport& hostReport,
                       RecentInput& recentInput)
    : handOver(chains), session(changes), report(hostReport), recent(recentInput)
{
    destroyedInPlace.reserve(ChainHandOver::retiredCapacity + ChainFades::maxFading);
}

bool BlockEntry::startBlock(int numSamples, double sampleRate, bool hostOffline)
{
    notePace(numSamples, sampleRate);
    blockOffline = hostOffline;
    blockRendering = hostOffline || renderPace.isAhead();
    return blockRendering;
}

void BlockEntry::notePace(int numSamples, double sampleRate)
{
    const auto now = std::chrono::steady_clock::now();
    // A negative time starts the count afresh: a new stream, or the first block.
    double wallSeconds = -1.0;
    if (!paceRestart.exchange(false) && lastBlockStart != std::chrono::steady_clock::time_point {})
        wallSeconds = std::chrono::duration<double>(now - lastBlockStart).count();
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    renderPace.noteBlock(numSamples / rate, wallSeconds);
    lastBlockStart = now;
    renderingFast.store(renderPace.isAhead(), std::memory_order_relaxed);
}

ChainHandOver::Adoption BlockEntry::adoptAndRoute(juce::AudioPlayHead* playHead)
{
    // Offline, a render starts afresh every time it is prepared, so that two renders are alike. While the host
    // renders, the room a new chain needs is made here, on its block, rather than by the message thread.
    const auto adoption =
        handOver.adopt(crossfadeSeconds, !blockOffline, blockRendering ? &destroyedInPlace : nullptr);
    destroyedInPlace.clear();
    auto& active = handOver.active();
    if (adoption.adopted)
    {
        lastTempo = 0.0; // the new chain receives the host tempo in this block
        // A chain that heard the recent input while it was built hears the blocks since; one that starts afresh
        // forgets what it heard, which belongs to no stream it plays on.
        if (active.heardUpTo != 0)
        {
            if (adoption.crossesOver)
            {
                float* scratch[RecentInput::numChannels] = { catchUpStorage[0], catchUpStorage[1] };
                ChainWarmUp::catchUp(*active.chain, recent, active.heardUpTo, scratch);
            }
            else
            {
                ChainWarmUp::forget(*active.chain);
            }
        }
    }

    session.takeChanges(active.serial, active.blockChanges.changes);

    if (playHead != nullptr)
    {
        double bpm = 120.0;
        if (const auto position = playHead->getPosition())
            bpm = position->getBpm().orFallback(120.0);
        if (bpm > 0.0 && std::isfinite(bpm))
            hostTempo.store(bpm, std::memory_order_relaxed);

        // A NaN tempo counts as unchanged.
        if (bpm != lastTempo && !std::isnan(bpm))
        {
            lastTempo = bpm;
            active.blockChanges.appendPropertyChange(0, 0, dsp::PropertyKind::Tempo, -1, static_cast<float>(bpm));
        }
    }
    return adoption;
}

// Missing channels stay null, and the chain then leaves the audio alone rather than reading past the buffer's
// channel list (a host that changed the layout without preparing again).
static void channelPointers(juce::AudioBuffer<float>& buffer, float* (&channels)[2])
{
    const int numChannels = std::min(buffer.getNumChannels(), 2);
    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = buffer.getWritePointer(ch);
}

bool BlockEntry::process(juce::AudioBuffer<float>& buffer, bool bypassed, juce::AudioPlayHead* playHead)
{
    const int numSamples = buffer.getNumSamples();
    const auto adoption = adoptAndRoute(playHead);
    float* channels[2] = { nullptr, nullptr };
    channelPointers(buffer, channels);
    // Before any chain runs on it in place: what a chain built from now on hears first.
    recent.write(channels, numSamples);
    auto& active = handOver.active();
    bool signalAtEnd = false;
    for (auto* channel : channels)
        signalAtEnd = signalAtEnd || (channel != nullptr && numSamples > 0 && channel[numSamples - 1] != 0.0f);

    // The host's bypass crosses over too, unless nothing was heard yet or the stream has just restarted.
    auto& fades = handOver.fades();
    const float wetTarget = bypassed ? 0.0f : 1.0f;
    if (!fades.hasBeenHeard() || adoption.restarted)
        wet.setNow(wetTarget);
    else if (wet.getTarget() != wetTarget)
        wet.rampTo(wetTarget, 0, static_cast<int>(std::lround(crossfadeSeconds * active.chain->getSampleRate())));

    if (!fades.isFading() && wet.isSteady() && wet.getCurrent() == 1.0f)
    {
        // Only the active chain is heard: it runs in place.
        if (active.dry != nullptr)
            active.dry->write(channels, numSamples);
        active.chain->process(channels, numSamples, active.blockChanges);
    }
    else
    {
        crossfadePath.process(channels, numSamples, active, active.blockChanges, fades, wet);
    }
    handOver.afterBlock(numSamples, signalAtEnd);
    const bool noticed = noticeProcessingInfo(adoption.adopted);
    // What the message thread does for the block entry: destroy the chains it put aside (replaced, faded out, or
    // waiting for room), and tell the host what the block noticed.
    return noticed || handOver.hasRetired() || handOver.hasWaitingChain();
}

bool BlockEntry::noticeProcessingInfo(bool adopted)
{
    // A parameter can move a look-ahead or a decay: read what the chain reports after its changes.
    auto& active = handOver.active();
    if (!adopted && active.blockChanges.changes.empty())
        return false;
    const auto info = ChainBuilder::infoOf(*active.chain);
    if (info == active.info)
        return false;
    active.info = info;
    report.notice(active.serial, info);
    return true;
}

void BlockEntry::reset()
{
    auto& active = handOver.active();
    // A bypass that follows gives nothing back of the audio before the reset, and nothing fades out of it.
    if (active.dry != nullptr)
        active.dry->reset();
    handOver.resetFades();
    wet.setNow(wet.getTarget());
    recent.startAnew();
}

} // namespace Velmora

#pragma once

#include <atomic>
#include <chrono>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "framework/RenderPace.h"
#include "framework/handover/ChainHandOver.h"
#include "framework/handover/CrossfadePath.h"
#include "framework/handover/LinearRamp.h"
#include "framework/handover/RecentInput.h"
#include "framework/ChainWarmUp.h"

namespace Velmora
{

class DescriptionSession;
class HostReport;

/** The audio thread's side of a plug-in processor, one block at a time: how fast the host's blocks come and so
    whether it renders (decided once, when the block starts), the adoption of a waiting chain, the routing of the
    queued changes and the host tempo to the active chain, the path the block takes (the active chain in place, or
    every chain heard on a copy while a replaced chain fades out or the bypass crosses over), the bypass ramp, and
    what the block leaves for the message thread.

    | function          | thread                    | locks                                    | allocates            |
    |-------------------|---------------------------|------------------------------------------|----------------------|
    | restartPace       | any                       | none                                     | no                   |
    | startBlock        | audio                     | none                                     | no                   |
    | process           | audio                     | the chain lock when a chain waits or a fade ended; the change lock for the changes, one after the other | no (rendering: destroys what must go) |
    | reset             | while no block runs       | the chain lock                           | no                   |
    | isRenderingBlock  | audio, inside a block     | none                                     | no                   |
    | isRenderingFast, lastHostTempo | any          | none                                     | no                   |
*/
class BlockEntry
{
public:
    /** The hand-over, the session, the report and the recent input (which the block entry writes) must outlive the
        block entry. Allocates. */
    BlockEntry(ChainHandOver& handOver, DescriptionSession& session, HostReport& report, RecentInput& recentInput);

    /** A new stream: how fast the blocks come is counted from its next block on. */
    void restartPace() { paceRestart.store(true); }

    /** The top of a block of numSamples at sampleRate (0 before prepareToPlay): notes how fast the blocks come and
        decides, for the whole block, whether the host renders (hostOffline, or its blocks running far ahead of real
        time). Answers that decision. */
    bool startBlock(int numSamples, double sampleRate, bool hostOffline);
    /** The block, after startBlock: adopts a waiting chain (which first hears the input it has not heard yet, when
        it crosses over), notes the block's input, hands the active chain its changes and the tempo from playHead
        (may be null), and runs every chain heard, bypassed or not. Answers true when the block left work for
        the message thread (chains to destroy, a chain waiting for room, a latency or tail to tell). */
    bool process(juce::AudioBuffer<float>& buffer, bool bypassed, juce::AudioPlayHead* playHead);
    /** The host reset the plug-in: nothing fades any more, the bypass ramp stands at its target, and no chain built
        from now on hears the input of before. */
    void reset();

    /** The decision of the block that runs now: true while the host renders. The audio thread, inside a block. */
    bool isRenderingBlock() const { return blockRendering; }
    /** True while the blocks run far ahead of real time (a bounce that says it plays). Any thread. */
    bool isRenderingFast() const { return renderingFast.load(std::memory_order_relaxed); }
    /** The host tempo the last block read from the play head (0 before any), for the next chain built. Any thread. */
    double lastHostTempo() const { return hostTempo.load(std::memory_order_relaxed); }

private:
    ChainHandOver::Adoption adoptAndRoute(juce::AudioPlayHead* playHead);
    void notePace(int numSamples, double sampleRate);
    bool noticeProcessingInfo(bool adopted);

    ChainHandOver& handOver;
    DescriptionSession& session;
    HostReport& report;
    RecentInput& recent;

    CrossfadePath crossfadePath;
    float catchUpStorage[RecentInput::numChannels][ChainWarmUp::scratchLength] {};
    std::vector<ChainSlot> destroyedInPlace; ///< while rendering
    LinearRamp wet { 1.0f };                 ///< 1 processing, 0 bypassed by the host
    double lastTempo = 0.0;                  ///< the tempo last handed to the active chain
    std::atomic<double> hostTempo { 0.0 };

    // The block that runs now.
    bool blockRendering = false;
    bool blockOffline = false;

    // How fast the blocks come, and what it concluded.
    RenderPace renderPace;
    std::chrono::steady_clock::time_point lastBlockStart {};
    std::atomic<bool> paceRestart { true };
    std::atomic<bool> renderingFast { false };
};

} // namespace Velmora

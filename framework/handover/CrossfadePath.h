#pragma once

#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "framework/handover/ChainFades.h"
#include "framework/handover/ChainSlot.h"
#include "framework/handover/DryLine.h"
#include "framework/handover/LinearRamp.h"

namespace Velmora
{

/** The block entry whenever more than the active chain is heard: the host bypasses the plug-in, its bypass is
    crossing over, or a replaced chain fades out. Every chain runs on a copy of the input (the active one takes the
    block's changes), each one's share of the output is its gain times its own output, or, as far as the host
    bypasses the plug-in, the input as late as that chain's latency. So the chain keeps following the audio while
    bypassed, and bypass toggles and chain changes cross over instead of jumping. */
class CrossfadePath
{
public:
    /** Room for the longest piece run at once; longer blocks go in pieces. Allocates. */
    CrossfadePath();

    /** Runs one block: the active chain at what the fading chains leave it, every fading chain at its own gain,
        mixed with the dry input as far as wet (1 processed, 0 bypassed) says. Changes reach the active chain with
        its first piece; the fading chains take none. Missing channels are null. Each chain's channel count is its
        own. Audio thread; realtime-safe. */
    void process(float* const* channels, int numSamples, ChainSlot& active,
                 const orvane::dspprocessors::ProcessorChain::PropertyChangeList& changes, ChainFades& fades,
                 LinearRamp& wet);

    static constexpr int pieceLength = 1024;

private:
    /** Adds gain times (wet times the chain's output plus the rest times the dry input at the chain's latency). */
    void addShare(const float* const* output, int numSamples, int latencySamples, const float* gains, DryLine& dry);

    std::vector<float> input[2], work[2], mix[2], dryRead[2];
    std::vector<float> wetGains, shareGains, activeGains;
    orvane::dspprocessors::ProcessorChain::PropertyChangeList noChanges;
    bool withWet = true;
};

} // namespace Velmora

#pragma once

#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/Utils/DSP/CircularSampleBuffer.h"

namespace Velmora
{

/** The input of the last blocks, one ring per channel: a bypassed block is given back from it as late as the
    chain would give it, so that the host's delay compensation stays right. Each chain has its own, sized for its
    latency; a new chain's line continues its predecessor's, so a chain change does not empty it. One thread at a
    time (the audio thread once the chain is handed over). */
class DryLine
{
public:
    /** Holds at least numSamples of each channel, all silent. Allocates. */
    explicit DryLine(int numSamples);

    /** The number of samples of history the line holds. */
    int getLength() const { return rings[0].getAllocatedSize(); }

    /** Notes a block that is processed: the line only listens. Channels may be null. Realtime-safe. */
    void write(float* const* channels, int numSamples);
    /** Gives a block back delaySamples late, in place (held at the longest delay the line has). Realtime-safe. */
    void delay(float* const* channels, int numSamples, int delaySamples);
    /** Takes over the most recent history of another line, as much as fits. Realtime-safe. */
    void continueFrom(const DryLine& previous);
    /** Silence. Realtime-safe. */
    void reset();

private:
    orvane::audio::CircularSampleBuffer<float> rings[2];
};

/** The block entry while the host bypasses the plug-in: the chain goes on running on a copy of the input, so that
    it takes its changes, follows the audio and holds nothing of what came before when processing resumes, and
    the host hears the input from the dry line, as late as the chain's latency. */
class BypassPath
{
public:
    /** Room for the longest piece run at once; longer blocks go in pieces. Allocates. */
    BypassPath();

    /** Runs one bypassed block: changes reach the chain with its first piece. Missing channels are null. The
        chain's channel count is its own. Realtime-safe. */
    void process(float* const* channels, int numSamples, orvane::dspprocessors::ProcessorChain& chain,
                 const orvane::dspprocessors::ProcessorChain::PropertyChangeList& changes, DryLine& dry,
                 int latencySamples);

private:
    static constexpr int pieceLength = 1024;
    std::vector<float> scratch[2];
    orvane::dspprocessors::ProcessorChain::PropertyChangeList noChanges;
};

} // namespace Velmora

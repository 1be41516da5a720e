#pragma once

#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "framework/LinearRamp.h"

namespace Velmora
{

struct ChainSlot;
struct FadingSlot;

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
    /** The block written last, delaySamples late, into destination (held at the longest delay the line has for a
        block of that length). Realtime-safe. */
    void readWritten(float* const* destination, int numSamples, int delaySamples) const;
    /** Takes over the most recent history of another line, as much as fits. Realtime-safe. */
    void continueFrom(const DryLine& previous);
    /** Silence. Realtime-safe. */
    void reset();

private:
    orvane::audio::CircularSampleBuffer<float> rings[2];
};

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
        own. Realtime-safe. */
    void process(float* const* channels, int numSamples, ChainSlot& active,
                 const orvane::dspprocessors::ProcessorChain::PropertyChangeList& changes, FadingSlot* fading,
                 int numFadingEntries, LinearRamp& wet);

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

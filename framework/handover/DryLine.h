#pragma once

#include "Source/Utils/DSP/CircularSampleBuffer.h"

namespace Velmora
{

/** The input of the last blocks, one ring per channel: a bypassed block is given back from it as late as the
    chain would give it, so that the host's delay compensation stays right. Each chain has its own, sized for its
    latency; a new chain's line continues its predecessor's, so a chain change does not empty it (a restart
    does). One thread at a time (the audio thread once the chain is handed over). */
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

} // namespace Velmora

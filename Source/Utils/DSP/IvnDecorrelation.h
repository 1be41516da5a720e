#pragma once

#include "Source/Utils/DSP/SparseFirFilter.h"

namespace orvane::audio
{

/** A sparse FIR filter set up from one of 64 stored velvet-noise sequences of 15 taps over 30 ms. Filters with
    different sequences turn one signal into several mutually decorrelated ones of the same power (the squared
    gains of every sequence sum to 1). Used by one thread at a time. */
class ImprovedVelvetNoiseDecorrelation : public SparseFirFilter
{
public:
    static constexpr int numSequences = 64;
    static constexpr int numTaps = 15;
    /** The span the history is set up for; the last tap of every sequence lies within 27.12 ms. */
    static constexpr double maxDelaySeconds = 0.03;

    /** Replaces the taps by those of sequence (0 to 63) at this sample rate, for blocks of at most blockSize
        samples; the history keeps its content. A sequence outside the table is reported and leaves the filter
        without taps. Allocates when the history grows: call when preparing. */
    void configure(int sequence_number, double sampleRate, int blockSize);

    /** The stored gain and delay (in milliseconds) of one tap of one sequence; 0 outside the table. */
    static float tapGain(int sequence, int tap);
    static float tapDelayMs(int sequence, int tap);
};

} // namespace orvane::audio

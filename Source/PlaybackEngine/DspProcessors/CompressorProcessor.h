#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/IirBiquadFilter.h"
#include "Source/Utils/DSP/RampedGain.h"
#include "Source/Utils/DSP/Signals.h"
#include "Source/Utils/DSP/SlidingRms.h"

namespace orvane::dspprocessors
{

/** Half-band 2x resampler made of two branches of five first-order all-pass sections (a polyphase IIR half-band:
    each branch runs at the low rate, the two interleave on the high one). Realtime-safe; one thread at a time. */
class PolyphaseHalfband2x
{
public:
    PolyphaseHalfband2x();

    /** Zeros every section's state and the delay. */
    void reset();
    /** Writes 2n samples: branch A of input i at 2i, branch B at 2i + 1. */
    void upsample(const float* input, float* output, int n);
    /** Reads 2n samples, writes n: half the sum of branch A of the even input and branch B of the previous odd one. */
    void downsample(const float* input, float* output, int n);

private:
    struct Section
    {
        double c = 0.0;
        double s = 0.0;
    };
    using Branch = std::array<Section, 5>;

    static double runBranch(Branch& branch, double x)
    {
        for (auto& section : branch)
        {
            const double y = section.c * x + section.s;
            section.s = x - section.c * y;
            x = y;
        }
        return x;
    }

    Branch branchA;
    Branch branchB;
    double delay = 0.0;
};

/** Feed-forward compressor and limiter for one or two channels: detection on the mean of the channels (peak or
    sliding RMS) through a band-pass side chain and an attack/release envelope, a gain computer with threshold,
    ratio and quadratic soft knee, an optional look-ahead on the audio and optional 2x oversampling of detection
    and gain. Writes the block's largest gain reduction into "GainReduction". */
class CompressorProcessor : public Processor
{
public:
    enum ParameterIndex
    {
        GainReduction = 0,
        InputGain,
        OutputGain,
        Attack,
        Release,
        Ratio,
        Threshold,
        Softknee,
        SCLowCut,
        SCHighCut,
        RmsWindowMs,
        LookAhead,
        Oversample,
        NumParameters
    };

    CompressorProcessor();
    ~CompressorProcessor() override;

    void parameterChanged(int index, float value) override;
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

    /** Sizes every buffer for the largest settings at this rate (RMS window, look-ahead, oversampled blocks);
        answers false for unsupported layouts. Allocates. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    /** Clears the filters, the envelope, the look-ahead and the ramps. The blocks of the next 50 ms warm the level
        detector on what they bring before their gain is applied, the first one on itself. Realtime-safe. */
    void reset() override;
    /** In place on one or two channels, up to the prepared block size. Realtime-safe once prepared; the first block
        after a reset costs a bounded extra (the warm-up), allocating nothing either. */
    void process(float** channels, int numSamples) override;

private:
    void warmUpResamplers(float** channels, int numSamples);
    void warmUpDetector(const float* detected, int numSamples);
    void followEnvelope(float* detected, int numSamples);
    int rmsWindowSamples() const;
    int sideChainSettleLength() const;
    int historySamplesWanted() const;
    static int warmUpSpanSamples(int factor, double rate);
    void updateTimings();
    void updateSideChain();
    double timeCoefficient(float ms) const;
    static int lookaheadSamples(float ms, double rate);

    int32_t oversamplingFactor = 1;
    orvane::audio::SlidingRms rmsDetector { 512 };
    orvane::audio::Signal<float> work;
    orvane::audio::Signal<float> detector;
    // The threshold and slope of every working sample of a block (channels 0 and 1), so that the gain computer
    // runs as one vector loop.
    orvane::audio::Signal<float> curve;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelope = 0.0f;
    /** Set by reset, until the warm-up's span has passed: each block is also the detector's past. A compressor that
        starts in the middle of a signal (a new chain, a restarted stream) knows nothing of what came before; with an
        empty detector it would let the signal through uncompressed, with its make-up gain, until the envelope had
        climbed to it. */
    bool warmUpPending = true;
    // The detector's input since the reset (working samples), and the oversampling factor it was taken at.
    orvane::audio::Signal<float> history;
    int historyLength = 0;
    int warmedLength = 0;        ///< the length of the past at the last warm-up
    float warmedEnvelope = 0.0f; ///< the envelope that warm-up found at the reset
    int warmUpFactor = 1;
    // What the detector makes of one period of the warm-up's mirrored past.
    orvane::audio::Signal<float> warmUpLevels;
    orvane::audio::RampedGain inputGain { 1024.0 };
    orvane::audio::RampedGain outputGain { 1024.0 };
    orvane::audio::RampedGain slopeRamp { 1024.0 };
    orvane::audio::RampedGain thresholdRamp { 1024.0, 0.0f };
    std::unique_ptr<PolyphaseHalfband2x> upsamplers[2];
    std::unique_ptr<PolyphaseHalfband2x> downsamplers[2];
    orvane::audio::IirBiquadFilter::DF1Processor<double> sideChain[2];
    orvane::audio::CircularSampleBuffer<float> lookaheadLines[2];
};

} // namespace orvane::dspprocessors

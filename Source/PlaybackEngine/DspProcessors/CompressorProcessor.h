#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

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
    /** Latency: the look-ahead. History: as much of the past as the detector needs to forget where it started
        (4.6 of its slower time constant, the side chain or RMS window settling, the look-ahead), at most 0.25 s. */
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

    /** Sizes every buffer for the largest settings at this rate (RMS window, look-ahead, oversampled blocks, the
        past the detector warms up on); answers false for unsupported layouts. Allocates. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    /** Clears the filters, the envelope and the look-ahead; the curve stands on the parameters. Until the history
        it asks for has passed, the detector warms up on what it hears. Realtime-safe. */
    void reset() override;
    /** In place on one or two channels, up to the prepared block size. Realtime-safe once prepared; while it warms
        up, the blocks at which it looks again at all it has heard cost a bounded extra, allocating nothing. */
    void process(float** channels, int numSamples) override;

    /** How long a change of the curve (threshold, ratio, knee, output gain) takes to arrive: 50 ms. */
    static constexpr double curveTransitionSeconds = 0.05;
    /** While warming up, the detector looks again at all it has heard once that has grown by a quarter, and by
        at least this many samples (at the plug-in rate). */
    static constexpr int lookGrowthSamples = 64;

private:
    /** The static curve: threshold and knee half-width in dB, slope above the knee, make-up as a gain. */
    struct Curve
    {
        float thresholdDb = 0.0f;
        float slope = 1.0f;
        float knee = 0.0f;
        float makeUp = 1.0f;
        bool operator==(const Curve& other) const
        {
            return thresholdDb == other.thresholdDb && slope == other.slope && knee == other.knee &&
                   makeUp == other.makeUp;
        }
        bool operator!=(const Curve& other) const { return !(*this == other); }
    };
    Curve curveFromParameters() const;
    void followCurveParameters();
    float computeBlockGains(float* levelsToGains, int numSamples);

    void warmUpResamplers(float** channels, int numSamples);
    void startWarmUp(const float* detected, int numSamples);
    void detectWhileWarmingUp(float* detected, int numSamples);
    void detectSegment(float* detected, int numSamples);
    void detectRunning(float* detected, int numSamples);
    void lookAgain(int heard, int now);
    float lookAt(const float* past, int n, orvane::audio::SlidingRms& rms,
                 orvane::audio::IirBiquadFilter::DF1Processor<double>::State& first,
                 orvane::audio::IirBiquadFilter::DF1Processor<double>::State& second);
    int nextLookAfter(int n) const;
    void followEnvelope(float* detected, int numSamples);
    int rmsWindowSamples() const;
    int sideChainSettleLength() const;
    int historySamplesWanted() const;
    void updateTimings();
    void updateSideChain();
    double timeCoefficient(float ms) const;
    static int lookaheadSamples(float ms, double rate);

    int32_t oversamplingFactor = 1;
    orvane::audio::SlidingRms rmsDetector { 512 };
    orvane::audio::Signal<float> work;
    orvane::audio::Signal<float> detector;
    // The second curve's gains while the curve changes.
    orvane::audio::Signal<float> transitionGains;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelope = 0.0f;

    // The curve in use and the one it moves to: the gain while it moves is the two curves' gains mixed, so that no
    // combination of the settings that are on their way (the new make-up over the old threshold) is ever heard. A
    // change that comes while the curve moves is taken up once it has arrived.
    Curve curveFrom, curveTo, curveNext;
    bool curveNextPending = false;
    int transitionLength = 1;
    int transitionPosition = 0; ///< working samples into the move; transitionLength when at rest

    /** Set by reset until the history asked for has been heard. A compressor that starts in the middle of a signal
        knows nothing of what came before; with an empty detector it would let the signal through uncompressed, with
        its make-up gain, until the envelope had climbed to it. It takes what it has heard since the reset as the
        whole of its past, first the first block, then, as it hears more, all it has heard so far, and glides from
        where it is to where that past would have put it. */
    bool warmingUp = true;
    bool warmUpStarted = false;
    // The detector's input since the reset (working samples), and the oversampling factor it was taken at.
    orvane::audio::Signal<float> history;
    int historyLength = 0;
    int nextLook = 0;          ///< how much it has heard when it looks again at all of it; 0 when no more
    int lastLook = 0;          ///< the last such count (the history asked for)
    float settledGuess = 0.0f; ///< the envelope the last look found at the reset
    int warmUpFactor = 1;
    // The detector's levels of the past a look is taken on, and the looks' scratch.
    orvane::audio::Signal<float> warmUpLevels;
    // The looks' own RMS window, so that the running detector's is left as it goes.
    orvane::audio::SlidingRms lookRms { 512 };
    // A glide from the envelope in use (envelope) to the one the last look found (glideTo): both follow the
    // detector as the envelope would, and the envelope heard moves from the one to the other in dB.
    float glideTo = 0.0f;
    int glideLength = 0;
    int glidePosition = 0;
    float glideFloorDb = 0.0f; ///< the level below which every level gets the same gain (the knee's foot)

    orvane::audio::RampedGain inputGain { 1024.0 };
    std::unique_ptr<PolyphaseHalfband2x> upsamplers[2];
    std::unique_ptr<PolyphaseHalfband2x> downsamplers[2];
    orvane::audio::IirBiquadFilter::DF1Processor<double> sideChain[2];
    orvane::audio::CircularSampleBuffer<float> lookaheadLines[2];
};

} // namespace orvane::dspprocessors

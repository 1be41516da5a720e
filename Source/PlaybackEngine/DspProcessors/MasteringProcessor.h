#pragma once

#include <cstdint>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/CompressorProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/EnvelopeFilter.h"
#include "Source/Utils/DSP/MultiBandSplitters.h"
#include "Source/Utils/DSP/RampedGain.h"
#include "Source/Utils/DSP/Signals.h"
#include "Source/Utils/DSP/StereoProcessing.h"
#include "Source/Utils/DSP/WaveShapers.h"

namespace orvane::dspprocessors
{

/** Stereo mastering chain: an automatic gain control that lifts quiet material towards a target level, an input
    gain, a five-band crossover split, per band a stereo width, a compressor (with the band gain as its output
    gain) and a sine exciter, two look-ahead limiters that each take a contiguous group of bands, and a final soft
    clipper. Bands and limiter groups can be soloed. Six read-outs (AGC level and gain, band and limiter gain
    reductions, clipper hot) are written by process.

    Accepts only two channels: after any other prepare it passes the audio unchanged. The seven compressors are
    driven through the processor interface, and told when the AGC or the input gain lifts the signal before them. Not
   thread-safe; its owner calls it from one thread at a time. */
class MasteringProcessor : public Processor
{
public:
    static constexpr int numBands = 5;

    enum ParameterIndex
    {
        AgcOn = 0,
        AgcTarget,
        AgcLiftSpeed,
        AgcFallSpeed,
        AgcDetected,
        AgcGain,
        InputGain,
        CrossoverA,
        CrossoverB,
        CrossoverC,
        CrossoverD,
        FirstBandParameter, ///< 11: band b's item i is at 11 + 10 b + i (bandParameter)
        LimiterSplit = FirstBandParameter + 10 * numBands,
        LimitersLookAhead,
        LowSolo,
        LowGain,
        LowGainReduction,
        LowAttack,
        LowRelease,
        LowThreshold,
        HighSolo,
        HighGain,
        HighGainReduction,
        HighAttack,
        HighRelease,
        HighThreshold,
        ClipperActive,
        ClipperHot,
        ClipperThreshold,
        ClipperSoft,
        NumParameters
    };

    /** The ten parameters of each band, in index order. */
    enum BandItem
    {
        BandSolo = 0,
        BandStereoWidth,
        BandCompGainReduction,
        BandCompRatio,
        BandCompThreshold,
        BandCompAttack,
        BandCompRelease,
        BandGain,
        BandExciterDrive,
        BandExciterMix,
        NumBandItems
    };

    /** The parameter index of a band's item (band 0 lowest to 4 highest). */
    static constexpr int bandParameter(int band, int item) { return FirstBandParameter + NumBandItems * band + item; }

    /** Every parameter at its default; the embedded compressors, exciters and clipper configured. Allocates. */
    MasteringProcessor();
    ~MasteringProcessor() override;

    void parameterChanged(int index, float value) override;
    /** Latency: the limiters' look-ahead in samples. Tail: the ringing of the crossovers at the lowest one.
        History: the crossovers' settling, then the longest a band compressor and a limiter ask for, in series, at
        most 0.25 s (the AGC, whose times are tens of seconds, is left out). */
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

    /** Answers false, changing nothing, unless both counts are 2 (and the rate is positive and finite, the block
        size at least 1). Sizes every buffer for maxBlockSize samples. Allocates. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    /** Clears the filters, the compressors and the ramps; the AGC keeps its level, and a move of its target under
        way arrives at once. The next block with samples warms the crossovers on the past it implies, and the
        compressors their detectors on what they hear. Realtime-safe. */
    void reset() override;
    /** In place on two channels. Unprepared (or given a null channel), it leaves the audio untouched. Longer
        blocks than prepared for are processed in pieces. Realtime-safe; the first block after a reset costs a
        bounded extra (the warm-ups), allocating nothing either. */
    void process(float** channels, int numSamples) override;

private:
    void configureEmbedded();
    void updateAgcTimes();
    void updateCrossovers();
    void updateAudibleBands();
    void processPiece(float* left, float* right, int numSamples);
    void warmUpSplitter(const float* left, const float* right, int numSamples);

    orvane::audio::Signal<float> bandBuffers[numBands];
    float* bandChannels[2 * numBands] = {};
    orvane::audio::EnvelopeFilter agcEnvelope;
    // The same detector without the target's clamp: where a raised target puts the envelope.
    orvane::audio::EnvelopeFilter agcUnclamped;
    orvane::audio::Signal<float> agcEnvelopeOutput;
    // A change of the target arrives over agcTransitionLength samples, from the gain last applied.
    float agcLastGain = 1.0f;
    float agcGainFrom = 1.0f;
    int agcTransitionLength = 1;
    int agcTransitionPosition = 1;
    bool agcOn = false;
    float agcTarget;
    float agcFallSpeedSeconds = 20.0f;
    float agcLiftSpeedSeconds = 30.0f;
    const float agcFloor;
    // A ramp keeps automation of the input gain (which presets move with Amount) from stepping the signal.
    orvane::audio::RampedGain inputGain { 2400.0 };
    float crossoverSettings[4] = { 120.0f, 1500.0f, 5000.0f, 10000.0f };
    bool bandSolo[numBands] = {};
    orvane::audio::MultiBandSplitter5 splitter;
    orvane::audio::StereoWidthSmooth bandWidths[numBands];
    CompressorProcessor bandCompressors[numBands];
    orvane::audio::SinExciter bandExciters[numBands];
    int32_t limiterSplit = 3;
    CompressorProcessor lowLimiter;
    CompressorProcessor highLimiter;
    bool lowLimiterSolo = false;
    bool highLimiterSolo = false;
    bool clipperOn = true;
    orvane::audio::VariableClipper clipper;
    bool bandAudible[numBands] = { true, true, true, true, true };
    bool prepared = false;
    /** Set by reset: the crossovers, which start from silence, are to be warmed on the next block. */
    bool splitterWarmUpPending = true;
    // The past the crossovers are warmed on (one channel each), and the forward and backward prediction errors
    // its estimate works on (maxBlockSize each).
    orvane::audio::Signal<float> splitterPast;
    std::vector<double> predictionErrors;
};

} // namespace orvane::dspprocessors

#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/IirBiquadCascade.h"
#include "Source/Utils/DSP/IirBiquadFilter.h"
#include "Source/Utils/DSP/SampleDelay.h"
#include "Source/Utils/DSP/Signals.h"

namespace orvane::dspprocessors
{

/** Registry key "Sibilexer": reduces sibilance in one or two channels. The mean of the channels passes a detection
    band (eighth-order Butterworth high-pass at "FreqLow", low-pass at "FreqHigh"); an attack/release envelope of
    it becomes, every 32 samples, a reduction in dB along an error-function curve that rises from 0 to
    "MaxReduction" with slope "Strength" around "Threshold". The reduction is applied to the audio, delayed by the
    look-ahead, as a high shelf whose corner is half of "FreqLow". "ListenDetection" outputs the band instead.
    The block's largest reduction is written back into "Reduction". Latency: the look-ahead. */
class SibilexerProcessor : public Processor
{
public:
    enum ParameterIndex : int
    {
        Reduction = 0,   ///< read-out, dB, 0 to 60: the largest reduction of the last block's evaluations
        FreqLow,         ///< Hz, 100 to 25000, default 3500: lower band edge; twice the shelf corner
        FreqHigh,        ///< Hz, 100 to 25000, default 9000: upper band edge
        ListenDetection, ///< switch: output the detection band
        Threshold,       ///< dB, -120 to 0, default -40: where the reduction curve starts to rise
        Strength,        ///< dB per dB, 0.5 to 8, default 1: slope of the curve at its midpoint
        MaxReduction,    ///< dB, 0 to 60, default 12
        Attack,          ///< ms, 1 to 50, default 1.5: attack time constant (value - 1) ms, release (10 value - 1)
        LookAhead,       ///< ms, 0 to 40, default 2: delay of the audio against the detection
        NumParameters
    };

    SibilexerProcessor();
    ~SibilexerProcessor() override;

    /** Redesigns the band filters ("FreqLow", "FreqHigh") or the envelope times ("Attack"); the other values are
        read by process. Never allocates. */
    void parameterChanged(int index, float value) override;
    /** Latency: the look-ahead in samples. Tail: the ringing of the shelf (and of the band while listening). */
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

    /** Reserves the look-ahead for its longest setting and the detection signal for the block size; answers false,
        changing nothing, for unsupported layouts. Allocates: not for the audio thread. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    /** Envelope, filters, look-ahead and evaluation phase to rest. Realtime-safe. */
    void reset() override;
    /** In place on the prepared channel count. Realtime-safe. */
    void process(float** channels, int numSamples) override;

    /** The reduction in dB that the curve gives for a detected level in dB with these settings. */
    static float reductionForLevel(float levelDb, float thresholdDb, float strength, float maxReductionDb);

private:
    void updateBand();
    void updateEnvelopeTimes();
    void reserveEvaluations();
    int lookAheadSamples() const;
    orvane::audio::IirBiquadFilter::Coeffs<double> shelfCoefficients(float reductionDb) const;
    void processBlock(float** channels, int numSamples, float& largestReduction);
    void evaluateReductions(int firstSlot, int numSlots, float& largestReduction);
    template <int numChannels> void reduce(float** channels, int numSamples, int firstSlot);

    orvane::audio::Signal<float> detection;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelope = 0.0f;
    int32_t evaluationCounter = 0;
    orvane::audio::IirBiquadFilter::BiquadCascade<double> bandHighpass;
    orvane::audio::IirBiquadFilter::BiquadCascade<double> bandLowpass;
    orvane::audio::IirBiquadFilter::DF1Processor<double> shelf;
    orvane::audio::SampleDelay<float, 2> lookAhead;
    // The cosine and sine of the shelf's corner, and the last reduction evaluated with the shelf it gave.
    double shelfCos = 1.0;
    double shelfSin = 0.0;
    std::optional<std::pair<float, orvane::audio::IirBiquadFilter::Coeffs<double>>> lastShelfTarget;
    // Per block, sized when prepared: the envelope on each evaluation sample (then its level, then its reduction,
    // in dB) and the shelf target it gives.
    std::vector<float> evaluationEnvelopes;
    std::vector<orvane::audio::IirBiquadFilter::Coeffs<double>> evaluationTargets;
};

} // namespace orvane::dspprocessors

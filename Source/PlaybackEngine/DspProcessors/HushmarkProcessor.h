#pragma once

#include <cstdint>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/SampleDelay.h"

namespace orvane::dspprocessors
{

/** Level-controlled noise suppressor: unity gain while the peak level is above a threshold and for a hold time
    after, otherwise a fixed range gain; an optional look-ahead delays the audio, not the detector. Stereo shares
    one detector (the larger magnitude) and one gain. Writes the block's largest reduction into "GainReduction". */
class HushmarkProcessor : public Processor
{
public:
    enum ParameterIndex
    {
        GainReduction = 0,
        Threshold,
        Hysteresis,
        Range,
        Attack,
        Hold,
        Release,
        Lookahead,
        NumParameters
    };

    HushmarkProcessor();
    ~HushmarkProcessor() override;

    void parameterChanged(int index, float value) override;
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

    /** Grows the look-ahead for its longest setting; answers false for unsupported layouts. Allocates. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    /** In place on one or two channels. Realtime-safe. */
    void process(float** channels, int numSamples) override;

private:
    static int lookaheadSamples(float ms, double rate);
    float coefficientForMs(float ms) const;

    float gain = 0.0f;
    float targetGain = 0.0f;
    float attackCoeff = 0.9f;
    float releaseCoeff = 0.9f;
    float rangeGain = 0.1f;
    float openThreshold = 0.5f;
    float closeThreshold = 0.4f;
    int32_t holdSamples = 1000;
    int32_t holdCounter = 0;
    orvane::audio::SampleDelay<float, 2> lookahead;
};

} // namespace orvane::dspprocessors

#pragma once

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/IirBiquadFilter.h"

namespace orvane::dspprocessors
{

/** Registry key "LowHighCut": a high-pass at "LowCut" followed by a low-pass at "HighCut", one-pole (6 dB per
    octave) or, with "SteepSlope" on, two-pole Butterworth (12 dB per octave). Coefficient changes glide over 50 ms
    once prepared (32 samples before). Latency 0. */
class LoHiCutProcessor : public Processor
{
public:
    enum ParameterIndex : int
    {
        SteepSlope = 0, ///< 0 or 1 (toggle): 0 one-pole sections, otherwise two-pole
        LowCut = 1,     ///< high-pass corner, 10 to 25000 Hz, default 20
        HighCut = 2     ///< low-pass corner, 10 to 25000 Hz, default 20000
    };

    LoHiCutProcessor();
    ~LoHiCutProcessor() override;

    /** Accepts 1 or 2 channels in and out (equal) at a positive sample rate; anything else answers false and
        changes nothing. Message thread; does not allocate. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    /** Both sections jump to their targets with cleared history. */
    void reset() override;
    /** Audio thread, in place over the prepared channel count; no allocation. */
    void process(float** channels, int numSamples) override;
    /** Redesigns the section(s) the parameter feeds; an unchanged design starts no ramp. Never allocates. */
    void parameterChanged(int index, float value) override;
    /** Latency 0; the tail is the high-pass's and the low-pass's ring times, in series. */
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

private:
    void updateHighpass();
    void updateLowpass();

    bool steep = false;
    float lowCutHz = 20.0f;
    float highCutHz = 20000.0f;
    orvane::audio::IirBiquadFilter::DF1Processor<double> highpass;
    orvane::audio::IirBiquadFilter::DF1Processor<double> lowpass;
};

} // namespace orvane::dspprocessors

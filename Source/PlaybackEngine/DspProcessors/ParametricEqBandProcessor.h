#pragma once

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/IirBiquadFilter.h"

namespace orvane::dspprocessors
{

/** Registry key "ParametricEqBand": one bell with centre frequency, gain and Q. Coefficient changes glide over
    50 ms once prepared (32 samples before); a new or freshly prepared band starts on its coefficients. Latency 0. */
class ParametricEqBandProcessor : public Processor
{
public:
    enum ParameterIndex : int
    {
        Freq = 0, ///< centre frequency, 10 to 25000 Hz, default 1000
        Gain = 1, ///< gain at the centre, -24 to 24 dB, default 0
        Q = 2     ///< quality, 0.05 to 16, default √2
    };

    ParametricEqBandProcessor();
    ~ParametricEqBandProcessor() override;

    /** Accepts 1 or 2 channels in and out (equal) at a positive sample rate; anything else answers false and
        changes nothing. Starts the band on its coefficients. Message thread; does not allocate. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    /** The section jumps to its target with cleared history. */
    void reset() override;
    /** Audio thread, in place over the prepared channel count; no allocation. */
    void process(float** channels, int numSamples) override;
    /** Any of the three parameters redesigns the bell from the stored values. Never allocates. */
    void parameterChanged(int index, float value) override;
    /** Latency 0; the tail is the bell's ring time (0 at a gain of 0 dB, where the bell is flat). */
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

private:
    void updateCoefficients();

    orvane::audio::IirBiquadFilter::DF1Processor<double> bell;
};

} // namespace orvane::dspprocessors

/*
 * A single bell band: three parameters whose changes redesign a biquad's target coefficients,
 * which the section glides to, while prepare and reset start it on the target at once. Both the
 * design and the glide length depend on the stored sample rate.
 */
#include "Source/PlaybackEngine/DspProcessors/ParametricEqBandProcessor.h"

#include <cmath>

#include "Source/PlaybackEngine/DspProcessors/BiquadRingTime.h"

namespace orvane::dspprocessors
{

using namespace orvane::audio::IirBiquadFilter;

ParametricEqBandProcessor::ParametricEqBandProcessor()
{
    defineParameter(Freq, "Freq", { 10.0f, 25000.0f }, 1000.0f, Logarithmic);
    defineParameter(Gain, "Gain", { -24.0f, 24.0f }, 0.0f, 0);
    defineParameter(Q, "Q", { 0.05f, 16.0f }, 1.4142135f, Logarithmic);
    // Designed at the sample rate the base class holds before any prepare; reset then makes the
    // section start on this design rather than glide to it.
    updateCoefficients();
    bell.reset();
}

ParametricEqBandProcessor::~ParametricEqBandProcessor() = default;

bool ParametricEqBandProcessor::prepare(int numIn, int numOut, double newSampleRate, int newMaxBlockSize)
{
    // A rate that is not positive would turn the design into NaN.
    if (!isSupportedLayout(numIn, numOut) || !(newSampleRate > 0.0) || !std::isfinite(newSampleRate))
        return false;
    storeFormat(numIn, numOut, newSampleRate, newMaxBlockSize);
    // Uses the rate storeFormat has just stored, so this must follow it: at 48000 Hz the glide
    // lasts 2400 samples.
    bell.setRampLength(static_cast<int>(0.05 * sampleRate));
    // Redesigned because the same frequency maps to different coefficients at the new rate; the
    // reset after it skips the glide to them.
    updateCoefficients();
    bell.reset();
    return true;
}

void ParametricEqBandProcessor::reset()
{
    bell.reset();
}

void ParametricEqBandProcessor::process(float** channels, int numSamples)
{
    bell.process(channels, numOutputChannels, numSamples);
}

void ParametricEqBandProcessor::parameterChanged(int index, float)
{
    // Every other index is ignored.
    if (index == Freq || index == Gain || index == Q)
        updateCoefficients();
}

void ParametricEqBandProcessor::getProcessingInfo(ProcessingInfoStruct* info) const
{
    if (info == nullptr)
        return;
    info->latencySamples = 0;
    info->tempoSynced = false;
    info->historySamples = 0;
    // At 0 dB the zeros sit on the poles: nothing rings.
    info->tailSeconds =
        parameters[Gain].value == 0.0f ? 0.0 : biquadRingSeconds(bell.getTargetCoefficients(), sampleRate);
}

void ParametricEqBandProcessor::updateCoefficients()
{
    // Decibels to amplitude, 10^(dB/20): 6 dB gives about 1.995 and -24 dB about 0.063.
    const float gain = std::pow(10.0f, parameters[Gain].value * 0.05f);
    bell.setTargetCoefficients(makePeak(parameters[Freq].value, parameters[Q].value, gain, sampleRate));
}

} // namespace orvane::dspprocessors

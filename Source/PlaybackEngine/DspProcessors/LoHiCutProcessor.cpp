/*
 * A high-pass and then a low-pass filter run over the audio in place, each a one-pole section or a
 * two-pole Butterworth biquad depending on the steep flag. A parameter change stores its value and
 * redesigns the target coefficients of the section it feeds. Each section then glides from its old
 * coefficients to the new target. prepare sets the glide length from the sample rate and sends
 * both corners again, so they are redesigned at that rate.
 */
#include "Source/PlaybackEngine/DspProcessors/LoHiCutProcessor.h"

#include <cmath>

#include "Source/PlaybackEngine/DspProcessors/BiquadRingTime.h"

namespace orvane::dspprocessors
{

using namespace orvane::audio::IirBiquadFilter;

namespace
{

constexpr double twoPi = 6.283185307179586;
// 1/sqrt(2), the Q of a maximally flat two-pole response.
constexpr double butterworthQ = 0.7071067811865476;

// The one-pole sections place the pole at e^(−2πf) and pick the zero so that the gain at half the sample rate
// equals the analog one-pole's there; f is deliberately not clamped, so a corner above Nyquist still tilts the top.

Coeffs<double> onePoleHighpass(double f)
{
    // f is the corner in cycles per sample; at 20 Hz and 48 kHz, f ≈ 0.000417 and c ≈ 0.99738.
    const double c = std::exp(-twoPi * f);
    Coeffs<double> k;
    k.a1 = -c;
    k.a2 = 0.0;
    // b1 = -b0 puts the zero at DC; at Nyquist the gain is 2·b0/(1+c), which this b0 makes equal
    // to the analog 0.5/sqrt(f²+0.25).
    k.b0 = std::sqrt(0.25 / (f * f + 0.25)) * (1.0 + c) / 2.0;
    k.b1 = -k.b0;
    k.b2 = 0.0;
    return k;
}

Coeffs<double> onePoleLowpass(double f)
{
    const double c = std::exp(-twoPi * f);
    const double g = std::sqrt(f * f / (f * f + 0.25));
    Coeffs<double> k;
    k.a1 = -c;
    k.a2 = 0.0;
    k.b0 = (g * (1.0 + c) - c + 1.0) / 2.0;
    // This b1 makes the DC gain (b0+b1)/(1-c) exactly 1, and then the Nyquist gain (b0-b1)/(1+c)
    // comes out as g.
    k.b1 = 1.0 - c - k.b0;
    k.b2 = 0.0;
    return k;
}

} // namespace

LoHiCutProcessor::LoHiCutProcessor()
{
    defineParameter(SteepSlope, "SteepSlope", { 0.0f, 1.0f }, 0.0f, Toggle);
    defineParameter(LowCut, "LowCut", { 10.0f, 25000.0f }, 20.0f, Logarithmic);
    defineParameter(HighCut, "HighCut", { 10.0f, 25000.0f }, 20000.0f, Logarithmic);
    // Designs both sections at the defaults so targets exist before the first prepare.
    parameterChanged(LowCut, 20.0f);
    parameterChanged(HighCut, 20000.0f);
    parameterChanged(SteepSlope, 0.0f);
}

LoHiCutProcessor::~LoHiCutProcessor() = default;

bool LoHiCutProcessor::prepare(int numIn, int numOut, double newSampleRate, int newMaxBlockSize)
{
    // A rate that is not positive would turn every design into NaN or a division by zero.
    if (!isSupportedLayout(numIn, numOut) || !(newSampleRate > 0.0) || !std::isfinite(newSampleRate))
        return false;
    storeFormat(numIn, numOut, newSampleRate, newMaxBlockSize);
    // At 48 kHz this is 2400 samples.
    const int rampLength = static_cast<int>(0.05 * sampleRate);
    highpass.setRampLength(rampLength);
    lowpass.setRampLength(rampLength);
    resendParameter(LowCut);
    resendParameter(HighCut);
    return true;
}

void LoHiCutProcessor::reset()
{
    highpass.reset();
    lowpass.reset();
}

void LoHiCutProcessor::process(float** channels, int numSamples)
{
    // In series and in place: the high-pass runs first and feeds the low-pass.
    highpass.process(channels, numOutputChannels, numSamples);
    lowpass.process(channels, numOutputChannels, numSamples);
}

void LoHiCutProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case LowCut:
        lowCutHz = value;
        updateHighpass();
        break;
    case HighCut:
        highCutHz = value;
        updateLowpass();
        break;
    case SteepSlope:
        steep = value < 0.0f || value > 0.0f; // neither 0 nor NaN
        updateHighpass();
        updateLowpass();
        break;
    default:
        break;
    }
}

void LoHiCutProcessor::getProcessingInfo(ProcessingInfoStruct* info) const
{
    if (info == nullptr)
        return;
    info->latencySamples = 0;
    info->tempoSynced = false;
    info->historySamples = 0;
    // The two ring times add because the sections are in series.
    info->tailSeconds = biquadRingSeconds(highpass.getTargetCoefficients(), sampleRate) +
                        biquadRingSeconds(lowpass.getTargetCoefficients(), sampleRate);
}

void LoHiCutProcessor::updateHighpass()
{
    // The biquad design takes Hz and the rate, while the one-pole design takes the corner already
    // divided by the rate.
    if (steep)
        highpass.setTargetCoefficients(makeHighpass(lowCutHz, butterworthQ, sampleRate));
    else
        highpass.setTargetCoefficients(onePoleHighpass(lowCutHz / sampleRate));
}

void LoHiCutProcessor::updateLowpass()
{
    if (steep)
        lowpass.setTargetCoefficients(makeLowpass(highCutHz, butterworthQ, sampleRate));
    else
        lowpass.setTargetCoefficients(onePoleLowpass(highCutHz / sampleRate));
}

} // namespace orvane::dspprocessors

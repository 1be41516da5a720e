#include "Source/PlaybackEngine/DspProcessors/CompressorProcessor.h"

#include <algorithm>
#include <cmath>

#include "assert/QvkAssert.h"

namespace orvane::dspprocessors
{

namespace biquad = orvane::audio::IirBiquadFilter;

//==============================================================================
PolyphaseHalfband2x::PolyphaseHalfband2x()
{
    static constexpr double coefficientsA[5] = { 0.02366831419883467, 0.18989476227180174, 0.43157318062118555,
                                                 0.6632020224193995, 0.860015542499582 };
    static constexpr double coefficientsB[5] = { 0.09056555904993387, 0.3078575723749043, 0.5516782402507934,
                                                 0.7652146863779808, 0.9524772837866754 };
    for (size_t i = 0; i < 5; ++i)
    {
        branchA[i].c = coefficientsA[i];
        branchB[i].c = coefficientsB[i];
    }
}

void PolyphaseHalfband2x::reset()
{
    for (auto& section : branchA)
        section.s = 0.0;
    for (auto& section : branchB)
        section.s = 0.0;
    delay = 0.0;
}

void PolyphaseHalfband2x::upsample(const float* input, float* output, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const double x = input[i];
        output[2 * i] = static_cast<float>(runBranch(branchA, x));
        output[2 * i + 1] = static_cast<float>(runBranch(branchB, x));
    }
}

void PolyphaseHalfband2x::downsample(const float* input, float* output, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const double a = runBranch(branchA, input[2 * i]);
        const double b = runBranch(branchB, input[2 * i + 1]);
        output[i] = static_cast<float>(0.5 * (a + delay));
        delay = b;
    }
}

//==============================================================================
static constexpr float ratioMaximum = 100.0f;
static constexpr float lookAheadMaximumMs = 40.0f;
static constexpr float rmsWindowMaximumMs = 80.0f;
static constexpr float sideChainLowMinimum = 10.0f;
static constexpr float sideChainHighMaximum = 25000.0f;
static constexpr int maxOversamplingFactor = 2;

CompressorProcessor::CompressorProcessor()
{
    defineParameter(GainReduction, "GainReduction", { 0.0f, 60.0f }, 0.0f, ReadOut | Square);
    defineParameter(InputGain, "InputGain", { -40.0f, 40.0f }, 0.0f, 0);
    defineParameter(OutputGain, "OutputGain", { -40.0f, 40.0f }, 0.0f, 0);
    defineParameter(Attack, "Attack", { 0.0f, 200.0f }, 10.0f, Square);
    defineParameter(Release, "Release", { 0.0f, 5000.0f }, 100.0f, Quartic);
    defineParameter(Ratio, "Ratio", { 1.0f, ratioMaximum }, 4.0f, Logarithmic);
    defineParameter(Threshold, "Threshold", { -60.0f, 20.0f }, -40.0f, 0);
    defineParameter(Softknee, "Softknee", { 0.0f, 40.0f }, 6.0f, Square);
    defineParameter(SCLowCut, "SCLowCut", { sideChainLowMinimum, sideChainHighMaximum }, 10.0f, Logarithmic);
    defineParameter(SCHighCut, "SCHighCut", { sideChainLowMinimum, sideChainHighMaximum }, 25000.0f, Logarithmic);
    defineParameter(RmsWindowMs, "RmsWindowMs", { 0.0f, rmsWindowMaximumMs }, 0.0f, 0);
    defineParameter(LookAhead, "LookAhead", { 0.0f, lookAheadMaximumMs }, 0.0f, 0);
    defineParameter(Oversample, "Oversample", { 0.0f, 1.0f }, 0.0f, Toggle);

    for (auto& upsampler : upsamplers)
        upsampler = std::make_unique<PolyphaseHalfband2x>();
    for (auto& downsampler : downsamplers)
        downsampler = std::make_unique<PolyphaseHalfband2x>();

    for (int index : { InputGain, OutputGain, Oversample, Attack, Release, SCLowCut, SCHighCut, Oversample })
        resendParameter(index);
    reset();
}

CompressorProcessor::~CompressorProcessor() = default;

int CompressorProcessor::lookaheadSamples(float ms, double rate)
{
    return static_cast<int>(static_cast<double>(ms * 0.001f) * rate + 0.5);
}

// One-pole coefficient for a time constant at the working rate; 0 ms follows at once.
double CompressorProcessor::timeCoefficient(float ms) const
{
    const double samples = static_cast<double>(ms * 0.001f) * sampleRate * oversamplingFactor;
    if (!(samples > 0.0))
        return 0.0;
    return std::exp(-1.0 / samples);
}

void CompressorProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case InputGain:
        inputGain.setTarget(std::pow(10.0f, 0.05f * value));
        break;
    case OutputGain:
        outputGain.setTarget(std::pow(10.0f, 0.05f * value));
        break;
    case Attack:
        attackCoeff = static_cast<float>(timeCoefficient(value));
        break;
    case Release:
        releaseCoeff = static_cast<float>(timeCoefficient(value));
        break;
    case SCLowCut:
    case SCHighCut:
        updateSideChain();
        break;
    case Oversample:
        oversamplingFactor = value > 0.0f ? 2 : 1;
        updateTimings();
        break;
    default:
        // Ratio, threshold, knee, RMS window and look-ahead are read by process itself.
        break;
    }
}

void CompressorProcessor::updateTimings()
{
    for (int index : { Attack, Release, SCLowCut, SCHighCut })
        resendParameter(index);
    const int n = static_cast<int>(oversamplingFactor * sampleRate * 0.05);
    for (auto& section : sideChain)
        section.setRampLength(n);
    slopeRamp.setLength(std::max(n, 1));
    thresholdRamp.setLength(std::max(n, 1));
}

// Band-pass between the two edges: the poles of a resonator at their geometric mean with Q = f0 / bandwidth, and
// zeros that give 0 at DC and the analog band-pass gain at the Nyquist frequency.
void CompressorProcessor::updateSideChain()
{
    const double fLow = parameters[SCLowCut].value;
    const double fHigh = parameters[SCHighCut].value;
    biquad::Coeffs<double> coeffs;
    if (fLow <= sideChainLowMinimum && fHigh >= sideChainHighMaximum)
    {
        coeffs = {};
    }
    else if (fLow == fHigh)
    {
        coeffs = { 0.0, 0.0, 0.0, 0.0, 0.0 };
    }
    else
    {
        const double f0 = std::sqrt(fLow * fHigh);
        const double q = f0 / std::fabs(fLow - fHigh);
        const double fn = std::min(f0 / (oversamplingFactor * sampleRate), 0.5);
        const double w = 2.0 * M_PI * fn;
        const double zeta = 0.5 / q;
        const double r = std::exp(-zeta * w);
        const double a1 = zeta <= 1.0 ? -2.0 * r * std::cos(w * std::sqrt(1.0 - zeta * zeta))
                                      : -2.0 * r * std::cosh(w * std::sqrt(zeta * zeta - 1.0));
        const double a2 = r * r;
        const double f = 2.0 * fn;
        const double nyquistGain =
            (1.0 - a1 + a2) * (f / q) / std::sqrt((1.0 - f * f) * (1.0 - f * f) + f * f / (q * q));
        const double dc = (1.0 + a1 + a2) / (w * q);
        const double b0 = (2.0 * dc + nyquistGain) / 4.0;
        coeffs = { a1, a2, b0, -nyquistGain / 2.0, -b0 + nyquistGain / 2.0 };
    }
    for (auto& section : sideChain)
        section.setTargetCoefficients(coeffs);
}

void CompressorProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    QVK_CHECK(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = lookaheadSamples(parameters[LookAhead].value, sampleRate);
    processingInfoStruct->tempoSynced = false;
    // The gain only scales the (delayed) input, so silence in is silence out once the look-ahead has passed;
    // oversampled, the two half-band resamplers ring on: an impulse through both falls below -60 dB after 172
    // samples at the base rate (measured).
    constexpr double resamplerRingSamples = 172.0;
    processingInfoStruct->tailSeconds = oversamplingFactor > 1 ? resamplerRingSamples / sampleRate : 0.0;
}

bool CompressorProcessor::prepare(int numIn, int numOut, double rate, int maxBlock)
{
    if (!isSupportedLayout(numIn, numOut))
        return false;
    storeFormat(numIn, numOut, rate, maxBlock);

    // The line must be longer than the longest delay in working samples: a delay equal to its size would read
    // the sample just written and lose the look-ahead.
    const int longestDelay = maxOversamplingFactor * lookaheadSamples(lookAheadMaximumMs, rate);
    for (auto& line : lookaheadLines)
        line.ensureSize(std::max(2 * static_cast<int>(rate * static_cast<double>(0.04f)), longestDelay + 1));
    // The longest RMS window at the oversampled rate, so that changing the window while running never allocates.
    rmsDetector.reserve(
        static_cast<int>(static_cast<double>(rmsWindowMaximumMs * 0.001f) * maxOversamplingFactor * rate));

    const int workingBlock = maxOversamplingFactor * std::max(maxBlock, 0);
    detector.ensureDimensions(1, workingBlock);
    work.ensureDimensions(2, workingBlock);

    const double gainRampLength = std::max(static_cast<int>(rate * 0.05), 1);
    inputGain.setLength(gainRampLength);
    outputGain.setLength(gainRampLength);
    resendParameter(InputGain);
    resendParameter(OutputGain);
    updateTimings();
    return true;
}

void CompressorProcessor::reset()
{
    envelope = 0.0f;
    for (auto& section : sideChain)
        section.reset();
    for (auto& upsampler : upsamplers)
        upsampler->reset();
    for (auto& downsampler : downsamplers)
        downsampler->reset();
    for (auto& line : lookaheadLines)
        line.reset();
    inputGain.reset();
    outputGain.reset();
    slopeRamp.reset();
    thresholdRamp.reset();
}

void CompressorProcessor::process(float** channels, int numSamples)
{
    if (channels == nullptr || numSamples < 0)
        return;
    const int numIn = numInputChannels;
    const int numOut = numOutputChannels;
    const int factor = oversamplingFactor;

    inputGain.apply(channels, channels, numIn, numSamples);

    const int m = numSamples * factor;
    detector.ensureDimensions(1, m);
    work.ensureDimensions(2, m);

    for (int c = 0; c < numOut; ++c)
    {
        float* workChannel = work.getWritableChannel(c);
        if (factor == 1)
            orvane::audio::vectorCopy(channels[c], workChannel, numSamples);
        else
            upsamplers[c]->upsample(channels[c], workChannel, numSamples);
    }

    float* detected = detector.getWritableChannel(0);
    if (numIn == 1)
    {
        orvane::audio::vectorCopy(work[0], detected, m);
    }
    else
    {
        orvane::audio::vectorAdd(work[0], work[1], detected, m);
        orvane::audio::vectorMulC(detected, 0.5f, detected, m);
    }

    const int window =
        static_cast<int>(static_cast<double>(parameters[RmsWindowMs].value * 0.001f) * factor * sampleRate);
    if (window > 0)
    {
        rmsDetector.setDurationSamples(window);
        rmsDetector.process(detected, m);
    }

    float* detectorChannels[1] = { detected };
    sideChain[0].process(detectorChannels, 1, m);
    sideChain[1].process(detectorChannels, 1, m);

    const float knee = parameters[Softknee].value * 0.5f;
    const int lookahead = lookaheadSamples(parameters[LookAhead].value, sampleRate);
    const float ratio = parameters[Ratio].value;
    slopeRamp.setTarget(ratio >= ratioMaximum ? 0.0f : 1.0f / ratio);
    thresholdRamp.setTarget(parameters[Threshold].value);

    // Only an unprepared processor has lines shorter than the delay; it then runs without look-ahead.
    const int lineSize = lookaheadLines[0].getAllocatedSize();
    const int delay = std::min(lookahead * factor, std::max(lineSize - 1, 0));
    const bool useLines = lineSize > 0;

    float* workChannels[2] = { work.getWritableChannel(0), work.getWritableChannel(1) };
    float reduction = 0.0f;
    for (int i = 0; i < m; ++i)
    {
        const float x = std::fabs(detected[i]);
        const float k = x > envelope ? attackCoeff : releaseCoeff;
        envelope = x + (envelope - x) * k;

        const float level = envelope == 0.0f ? -200.0f : std::max(20.0f * std::log10(envelope), -200.0f);
        const float threshold = thresholdRamp.getCurrent();
        const float slope = slopeRamp.getCurrent();
        float out;
        if (level < threshold - knee)
            out = level;
        else if (level >= threshold + knee)
            out = threshold + (level - threshold) * slope;
        else
        {
            const float overshoot = level - threshold + knee;
            out = level + (slope - 1.0f) * (0.25f / knee) * overshoot * overshoot;
        }
        const float gain = std::pow(10.0f, 0.05f * (out - level));

        for (int c = 0; c < numOut; ++c)
        {
            float& sample = workChannels[c][i];
            sample = gain * (useLines ? lookaheadLines[c].writeThenRead(sample, delay) : sample);
        }

        slopeRamp.next();
        thresholdRamp.next();
        reduction = std::max(reduction, level - out);
    }

    for (int c = 0; c < numOut; ++c)
    {
        if (factor == 1)
            orvane::audio::vectorCopy(work[c], channels[c], numSamples);
        else
            downsamplers[c]->downsample(work[c], channels[c], numSamples);
    }

    outputGain.apply(channels, channels, numOut, numSamples);
    parameters[GainReduction].value = reduction;
}

} // namespace orvane::dspprocessors

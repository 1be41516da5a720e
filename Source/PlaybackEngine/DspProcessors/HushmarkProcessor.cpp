#include "Source/PlaybackEngine/DspProcessors/HushmarkProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assert/QvkAssert.h"

namespace orvane::dspprocessors
{

// The largest reduction the read-out can show; a gain of exactly 0 would otherwise read as infinity.
static constexpr float maxGainReductionDb = 100.0f;
static constexpr float maxLookaheadMs = 20.0f;

HushmarkProcessor::HushmarkProcessor()
{
    defineParameter(GainReduction, "GainReduction", { 0.0f, maxGainReductionDb }, 0.0f, ReadOut | Square);
    defineParameter(Threshold, "Threshold", { -100.0f, 0.0f }, -50.0f, 0);
    defineParameter(Hysteresis, "Hysteresis", { -20.0f, 0.0f }, -3.0f, 0);
    defineParameter(Range, "Range", { -100.0f, 0.0f }, -12.0f, 0);
    defineParameter(Attack, "Attack", { 0.0f, 100.0f }, 3.0f, 0);
    defineParameter(Hold, "Hold", { 0.0f, 1000.0f }, 40.0f, 0);
    defineParameter(Release, "Release", { 0.0f, 10000.0f }, 10.0f, Quartic);
    defineParameter(Lookahead, "Lookahead", { 0.0f, maxLookaheadMs }, 0.0f, 0);

    // The release coefficient keeps its initial value until prepare knows the sample rate.
    for (int index : { Threshold, Hysteresis, Hold, Attack, Range, Lookahead })
        resendParameter(index);
}

HushmarkProcessor::~HushmarkProcessor() = default;

int HushmarkProcessor::lookaheadSamples(float ms, double rate)
{
    return static_cast<int>(static_cast<double>(ms) * 0.001 * rate + 0.5);
}

// The gain covers 90 % of a step in the given time; one sample or less covers 90 % at once.
float HushmarkProcessor::coefficientForMs(float ms) const
{
    const float n = static_cast<float>(static_cast<double>(ms * 0.001f) * sampleRate);
    return 1.0f - std::pow(0.1f, 1.0f / std::max(n, 1.0f));
}

void HushmarkProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case Threshold:
    case Hysteresis:
    {
        const float threshold = parameters[Threshold].value;
        const float hysteresis = parameters[Hysteresis].value;
        openThreshold = std::pow(10.0f, threshold * 0.05f);
        closeThreshold = std::pow(10.0f, (hysteresis + threshold) * 0.05f);
        break;
    }
    case Range:
        rangeGain = std::pow(10.0f, value * 0.05f);
        break;
    case Attack:
        attackCoeff = coefficientForMs(value);
        break;
    case Release:
        releaseCoeff = coefficientForMs(value);
        break;
    case Hold:
        holdSamples = static_cast<int32_t>(static_cast<double>(value * 0.001f) * sampleRate);
        break;
    case Lookahead:
        // SampleDelay keeps its rings for an unchanged length and clears them for a new one.
        lookahead.setDelay(lookaheadSamples(value, sampleRate));
        break;
    default:
        break;
    }
}

void HushmarkProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    QVK_CHECK(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = lookahead.getDelay();
    processingInfoStruct->tempoSynced = false;
    processingInfoStruct->historySamples = 0;
    // The gain only scales the delayed input: silence in is silence out once the look-ahead has passed.
    processingInfoStruct->tailSeconds = 0.0;
}

bool HushmarkProcessor::prepare(int numIn, int numOut, double rate, int maxBlock)
{
    // A rate that is not a positive number would reach the integer conversions of the buffer sizes and times.
    if (!isSupportedLayout(numIn, numOut) || !(rate > 0.0) || !std::isfinite(rate))
        return false;
    storeFormat(numIn, numOut, rate, maxBlock);
    lookahead.reserve(lookaheadSamples(maxLookaheadMs, rate));
    for (int index : { Attack, Release, Hold, Lookahead })
        resendParameter(index);
    return true;
}

void HushmarkProcessor::reset()
{
    gain = rangeGain;
    holdCounter = 0;
    lookahead.clear();
}

void HushmarkProcessor::process(float** channels, int numSamples)
{
    const int numChannels = numOutputChannels;
    if (channels == nullptr || (numChannels != 1 && numChannels != 2))
        return;
    float* left = channels[0];
    float* right = numChannels == 2 ? channels[1] : nullptr;
    if (left == nullptr || (numChannels == 2 && right == nullptr))
        return;

    const bool delayed = lookahead.getDelay() > 0;
    float smallestGain = 1.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        float level = std::fabs(left[i]);
        if (right != nullptr)
            level = std::max(level, std::fabs(right[i]));

        if (level > openThreshold)
            holdCounter = 0;
        else if (holdCounter < std::numeric_limits<int32_t>::max())
            ++holdCounter;

        float coefficient;
        if (holdCounter < holdSamples)
        {
            coefficient = attackCoeff;
            targetGain = 1.0f;
        }
        else
        {
            coefficient = releaseCoeff;
            // Between the two thresholds the previous target holds: that is the hysteresis.
            if (level < closeThreshold)
                targetGain = rangeGain;
        }

        if (std::fabs(targetGain - gain) >= 0.00001f)
            gain = gain + (targetGain - gain) * coefficient;
        else
            gain = targetGain;

        if (delayed)
        {
            left[i] = lookahead.processSample(0, left[i]) * gain;
            if (right != nullptr)
                right[i] = lookahead.processSample(1, right[i]) * gain;
        }
        else
        {
            left[i] *= gain;
            if (right != nullptr)
                right[i] *= gain;
        }
        smallestGain = std::min(smallestGain, gain);
    }

    float reduction = -20.0f * std::log10(smallestGain);
    if (!(reduction < maxGainReductionDb))
        reduction = maxGainReductionDb;
    parameters[GainReduction].value = reduction > 0.0f ? reduction : 0.0f;
}

} // namespace orvane::dspprocessors

#include "SyncDelayProcessorReference.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assert/QvkAssert.h"

namespace velmora_reference
{

using namespace orvane::dspprocessors;

using orvane::audio::IirBiquadFilter::makeHighpass;
using orvane::audio::IirBiquadFilter::makeLowpass;

static constexpr double butterworthQ = 0.7071067811865476;
// The loop counts as rung out once an echo is 60 dB below the sound that started it.
static constexpr double tailThreshold = 0.001;

// A sample count from a positive duration in samples, saturating well inside the int range.
static int samplesFrom(double samples)
{
    constexpr double largest = static_cast<double>(1 << 30);
    return samples < largest ? static_cast<int>(samples) : static_cast<int>(largest);
}

SyncDelayProcessor::SyncDelayProcessor()
{
    defineParameter(WetLevel, "WetLevel", { 0.0f, 100.0f }, 50.0f, 0);
    defineParameter(DelayL, "DelayL", { 2.0f, 64.0f }, 4.0f, Logarithmic);
    defineParameter(DelayR, "DelayR", { 2.0f, 64.0f }, 4.0f, Logarithmic);
    defineParameter(FeedbackL, "FeedbackL", { -100.0f, 100.0f }, 50.0f, 0);
    defineParameter(FeedbackR, "FeedbackR", { -100.0f, 100.0f }, 50.0f, 0);
    defineParameter(CrossfeedLtoR, "CrossfeedLtoR", { -100.0f, 100.0f }, 0.0f, 0);
    defineParameter(CrossfeedRtoL, "CrossfeedRtoL", { -100.0f, 100.0f }, 0.0f, 0);
    defineParameter(HighpassL, "HighpassL", { 10.0f, 20000.0f }, 250.0f, Logarithmic);
    defineParameter(LowpassL, "LowpassL", { 10.0f, 20000.0f }, 4000.0f, Logarithmic);
    defineParameter(HighpassR, "HighpassR", { 10.0f, 20000.0f }, 250.0f, Logarithmic);
    defineParameter(LowpassR, "LowpassR", { 10.0f, 20000.0f }, 4000.0f, Logarithmic);

    for (int index : { WetLevel, HighpassL, LowpassL, HighpassR, LowpassR })
        resendParameter(index);
    // The lines come with prepare, which knows the sample rate; until then the taps only record their delays.
    updateDelayTimes();
}

SyncDelayProcessor::~SyncDelayProcessor() = default;

double SyncDelayProcessor::delaySamplesFor(float division, float bpm, double rate)
{
    // Seconds per beat from the tempo in single precision, as the host's tempo arrives.
    const double secondsPerBeat = 1.0 / static_cast<double>(bpm * 0.016666668f);
    return static_cast<double>(4.0f / division) * rate * secondsPerBeat + 0.5;
}

int SyncDelayProcessor::longestDelaySamples(double rate)
{
    return samplesFrom(delaySamplesFor(2.0f, minTempoBpm, rate)) + 1;
}

void SyncDelayProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case WetLevel:
        wet.setTarget(value);
        break;
    case DelayL:
    case DelayR:
        updateDelayTimes();
        break;
    case HighpassL:
    case HighpassR:
        highpass[index == HighpassL ? 0 : 1].setTargetCoefficients(makeHighpass(value, butterworthQ, sampleRate));
        break;
    case LowpassL:
    case LowpassR:
        lowpass[index == LowpassL ? 0 : 1].setTargetCoefficients(makeLowpass(value, butterworthQ, sampleRate));
        break;
    default:
        // Feedback and crossfeed are read by process.
        break;
    }
}

void SyncDelayProcessor::tempoChanged(float bpm)
{
    // A host may report 0, a negative or a non-finite tempo (a stopped or broken transport): the taps stay
    // where the last valid tempo put them. Other tempos are held inside the range the lines were sized for.
    if (!(bpm > 0.0f) || !std::isfinite(bpm))
        return;
    const float limited = std::min(std::max(bpm, minTempoBpm), maxTempoBpm);
    if (limited == syncTempo)
        return;
    syncTempo = limited;
    updateDelayTimes();
}

void SyncDelayProcessor::updateDelayTimes()
{
    const int numChannels = std::min(std::max(numOutputChannels, 1), 2);
    for (int c = 0; c < numChannels; ++c)
    {
        const double d = delaySamplesFor(parameters[static_cast<size_t>(DelayL + c)].value, syncTempo, sampleRate);
        // Never beyond the line (the read comes before the write, so the whole line is usable) and never 0,
        // which would read the slot about to be written.
        const int size = lines[c].getAllocatedSize();
        const int limit = size > 0 ? size : longestDelaySamples(sampleRate);
        const int samples = std::max(d < static_cast<double>(limit) ? static_cast<int>(d) : limit, 1);
        pendingOffset[c] = -samples;
    }
    if (!processedSinceReset)
    {
        // The lines hold nothing yet, so the taps can jump without a step: a new chain then plays its first
        // echoes at the host's tempo, which arrives with the first block, not at the default one.
        for (int c = 0; c < numChannels; ++c)
            currentOffset[c] = nextOffset[c] = pendingOffset[c];
        crossfadePosition = 1.0f;
        return;
    }
    if (crossfadePosition == 1.0f)
    {
        for (int c = 0; c < numChannels; ++c)
            nextOffset[c] = pendingOffset[c];
        crossfadePosition = 0.0f;
    }
}

void SyncDelayProcessor::crossfadeStep()
{
    if (!(crossfadePosition < 1.0f))
        return;
    crossfadePosition += crossfadeIncrement;
    if (crossfadePosition < 1.0f)
        return;
    crossfadePosition = 1.0f;
    const int numChannels = numOutputChannels == 1 ? 1 : 2;
    for (int c = 0; c < numChannels; ++c)
    {
        currentOffset[c] = nextOffset[c];
        if (nextOffset[c] != pendingOffset[c])
        {
            // The taps moved during the fade: the next fade starts at once.
            nextOffset[c] = pendingOffset[c];
            crossfadePosition = 0.0f;
        }
    }
}

void SyncDelayProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    QVK_CHECK(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = 0;
    processingInfoStruct->tempoSynced = true;

    const auto scaled = [this](int index) { return std::fabs(static_cast<double>(parameters[index].value) * 0.01); };
    // The largest growth per pass around the loops: the Perron root of the magnitudes of the feedback and
    // crossfeed matrix bounds the spectral radius of the signed one; the in-loop filters never add gain.
    double loopGain = scaled(FeedbackL);
    const bool stereo = numOutputChannels == 2;
    if (stereo)
    {
        const double a = scaled(FeedbackL), d = scaled(FeedbackR);
        const double bc = scaled(CrossfeedRtoL) * scaled(CrossfeedLtoR);
        loopGain = 0.5 * (a + d) + std::sqrt(0.25 * (a - d) * (a - d) + bc);
    }
    if (loopGain >= 1.0)
    {
        processingInfoStruct->tailSeconds = std::numeric_limits<double>::infinity();
        return;
    }

    int longest = 0;
    for (int c = 0; c < (stereo ? 2 : 1); ++c)
        longest = std::max({ longest, -currentOffset[c], -nextOffset[c], -pendingOffset[c] });
    // The first echo, then every pass until an echo lies 60 dB below the input.
    const double passes = 1.0 + (loopGain > 0.0 ? std::ceil(std::log(tailThreshold) / std::log(loopGain)) : 0.0);
    // A second-order section at Q 0.707 with its corner at f rings down by 60 dB in about 1.55 / f seconds.
    double lowestCorner = std::min(parameters[HighpassL].value, parameters[LowpassL].value);
    if (stereo)
        lowestCorner = std::min({ lowestCorner, static_cast<double>(parameters[HighpassR].value),
                                  static_cast<double>(parameters[LowpassR].value) });
    processingInfoStruct->tailSeconds = passes * longest * inverseSampleRate + 1.55 / lowestCorner;
}

bool SyncDelayProcessor::prepare(int numIn, int numOut, double rate, int maxBlock)
{
    if (!isSupportedLayout(numIn, numOut) || !(rate > 0.0) || !std::isfinite(rate))
        return false;
    storeFormat(numIn, numOut, rate, maxBlock);

    wet.setLength(std::max(samplesFrom(rate * 0.05), 1));
    for (int c = 0; c < numOut; ++c)
    {
        lowpass[c].setRampLength(samplesFrom(rate * 0.01));
        highpass[c].setRampLength(samplesFrom(rate * 0.01));
        // The longest note at the slowest tempo fits, so no tempo or note change ever grows a line.
        lines[c].ensureSize(longestDelaySamples(rate));
    }
    for (int index : { LowpassL, HighpassL, LowpassR, HighpassR })
        resendParameter(index);
    crossfadeIncrement = static_cast<float>(static_cast<double>(1.0f / crossfadeSeconds) / rate);
    reset();
    return true;
}

void SyncDelayProcessor::reset()
{
    updateDelayTimes();
    const int numChannels = numOutputChannels == 1 ? 1 : 2;
    for (int c = 0; c < numChannels; ++c)
    {
        currentOffset[c] = pendingOffset[c];
        nextOffset[c] = pendingOffset[c];
        lines[c].reset();
        lowpass[c].reset();
        highpass[c].reset();
    }
    wet.reset();
    crossfadePosition = 1.0f;
    processedSinceReset = false;
}

void SyncDelayProcessor::process(float** channels, int numSamples)
{
    if (channels == nullptr || channels[0] == nullptr || numSamples <= 0)
        return;
    // Without lines (never prepared, or the allocation failed) the audio passes unchanged.
    if (lines[0].getAllocatedSize() == 0)
        return;
    processedSinceReset = true;
    if (numOutputChannels == 1)
    {
        processMono(channels[0], numSamples);
        return;
    }
    if (channels[1] == nullptr || lines[1].getAllocatedSize() == 0)
        return;
    processStereo(channels[0], channels[1], numSamples);
}

static float limitToCeiling(float x)
{
    return std::min(std::max(x, -SyncDelayProcessor::lineCeiling), SyncDelayProcessor::lineCeiling);
}

void SyncDelayProcessor::processMono(float* samples, int numSamples)
{
    const float fL = parameters[FeedbackL].value * 0.01f;
    // The input enters the line with the feedback's sign: a negative feedback inverts every other echo.
    const float sL = std::copysign(1.0f, fL);
    auto& line = lines[0];
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        const float e = static_cast<float>(highpass[0].processSample(lowpass[0].processSample(readTap(0))));
        crossfadeStep();
        line.writeAndAdvance(limitToCeiling(e * fL + sL * x));
        samples[i] = e * wet.getCurrent() * 0.01f + x;
        wet.next();
    }
}

void SyncDelayProcessor::processStereo(float* left, float* right, int numSamples)
{
    const float fL = parameters[FeedbackL].value * 0.01f;
    const float fR = parameters[FeedbackR].value * 0.01f;
    const float cLR = parameters[CrossfeedLtoR].value * 0.01f;
    const float cRL = parameters[CrossfeedRtoL].value * 0.01f;
    const float sL = std::copysign(1.0f, fL);
    const float sR = std::copysign(1.0f, fR);
    for (int i = 0; i < numSamples; ++i)
    {
        const float xL = left[i];
        const float xR = right[i];
        const float eL = static_cast<float>(highpass[0].processSample(lowpass[0].processSample(readTap(0))));
        const float eR = static_cast<float>(highpass[1].processSample(lowpass[1].processSample(readTap(1))));
        crossfadeStep();
        lines[0].writeAndAdvance(limitToCeiling(eL * fL + sL * xL + eR * cRL));
        lines[1].writeAndAdvance(limitToCeiling(eR * fR + sR * xR + eL * cLR));
        left[i] = eL * wet.getCurrent() * 0.01f + xL;
        right[i] = eR * wet.getCurrent() * 0.01f + xR;
        wet.next();
    }
}

} // namespace velmora_reference

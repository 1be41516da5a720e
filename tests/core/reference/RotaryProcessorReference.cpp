/*
 * Runs a rotating-loudspeaker effect in place on one or two channels. parameterChanged turns the
 * levels into gains and redesigns the two one-pole wet cut filters. prepare sizes the delay lines,
 * ramps and dry copy for the rate and block size; until it has run, process leaves the audio
 * unchanged. process splits each call into blocks of at most maxBlockSize. Every controlInterval
 * samples, processBlock derives each channel's gain, cutoff and delay targets from one shared
 * oscillator phase, then sends each sample through the optional modulated delay and the modulated
 * filter, the wet cuts, and finally adds the scaled dry copy.
 */
#include "RotaryProcessorReference.h"

#include <algorithm>
#include <cmath>

#include "CoreUtils/Utils/MathEx.h"
#include "assert/QvkAssert.h"

namespace velmora_reference
{

using namespace orvane::dspprocessors;

using orvane::audio::IirBiquadFilter::Coeffs;

namespace
{

constexpr double twoPi = 6.283185307179586;
constexpr float radiansPerDegree = 0.017453292f;
// The modulated low-pass sweeps up to this cutoff; its lowest cutoff falls towards 10 Hz with the depth.
constexpr double topCutoffHz = 24000.0;

// Samples until a one-pole filter with pole p has rung down by 80 dB.
double onePoleRingSamples(double p)
{
    // Also catches p at or below zero and NaN, where the logarithm is undefined. Example: p = 0.9
    // gives log(1e-4) / log(0.9) + 1, about 88.4 samples.
    if (!(p > 1.0e-9))
        return 1.0;
    return std::log(1.0e-4) / std::log(p) + 1.0;
}

// The one-pole low-pass coefficients, matched to the analog one-pole magnitude at half the sample rate, with
// unity gain at DC: b0 = k, b1 = 1 - p - k.
double onePoleLowpassB0(double f, double p)
{
    return ((1.0 + p) * std::sqrt(f * f / (f * f + 0.25)) + 1.0 - p) * 0.5;
}

} // namespace

RotaryProcessor::RotaryProcessor()
{
    defineParameter(DryLevel, "DryLevel", { minLevelDb, 20.0f }, -60.0f, 0);
    defineParameter(WetLevel, "WetLevel", { minLevelDb, 20.0f }, 0.0f, 0);
    defineParameter(Frequency, "Frequency", { 0.5f, 25.0f }, 6.0f, Logarithmic);
    defineParameter(VolumeAmount, "VolumeAmount", { 0.0f, 100.0f }, 25.0f, 0);
    defineParameter(VolumePhase, "VolumePhase", { 0.0f, 360.0f }, 0.0f, 0);
    defineParameter(FilterAmount, "FilterAmount", { 0.0f, 100.0f }, 10.0f, 0);
    defineParameter(FilterPhase, "FilterPhase", { 0.0f, 360.0f }, 0.0f, 0);
    defineParameter(PitchAmount, "PitchAmount", { 0.0f, 100.0f }, 0.0f, 0);
    defineParameter(PitchPhase, "PitchPhase", { 0.0f, 360.0f }, 0.0f, 0);
    defineParameter(StereoPhase, "StereoPhase", { 0.0f, 360.0f }, 0.0f, 0);
    defineParameter(WetLowCut, "WetLowCut", { minCutHz, maxCutHz }, minCutHz, Logarithmic);
    defineParameter(WetHighCut, "WetHighCut", { minCutHz, maxCutHz }, maxCutHz, Logarithmic);

    for (int index : { DryLevel, WetLevel, WetLowCut })
        resendParameter(index);
    updateWetFilters();
}

RotaryProcessor::~RotaryProcessor() = default;

void RotaryProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case DryLevel:
        // 10^(dB / 20): -6 dB gives about 0.501. Exactly -60 dB gives 0, which mutes the path;
        // processBlock then skips the dry copy and getProcessingInfo reports no tail.
        dryGain = value > minLevelDb ? std::pow(10.0f, 0.05f * value) : 0.0f;
        break;
    case WetLevel:
        wetGain = value > minLevelDb ? std::pow(10.0f, 0.05f * value) : 0.0f;
        break;
    case WetLowCut:
    case WetHighCut:
        updateWetFilters();
        break;
    default:
        break;
    }
}

void RotaryProcessor::updateWetFilters()
{
    {
        const double f = parameters[WetLowCut].value / sampleRate;
        // The pole for a one-pole filter with corner f, which is normalised to the sample rate.
        const double p = std::exp(-twoPi * f);
        Coeffs<double> c;
        c.a1 = -p;
        c.a2 = 0.0;
        // b1 = -b0 puts a zero at DC. Scaling b0 so that 2 b0 / (1 + p) equals the analog
        // high-pass magnitude 0.5 / sqrt(f² + 0.25) matches the two at half the sample rate.
        c.b0 = (1.0 + p) * 0.5 * std::sqrt(0.25 / (f * f + 0.25));
        c.b1 = -c.b0;
        c.b2 = 0.0;
        wetLowCut.setTargetCoefficients(c);
    }
    {
        const double f = parameters[WetHighCut].value / sampleRate;
        const double p = std::exp(-twoPi * f);
        Coeffs<double> c;
        c.a1 = -p;
        c.a2 = 0.0;
        c.b0 = onePoleLowpassB0(f, p);
        // b0 + b1 = 1 - p over a denominator of 1 - p gives unity gain at DC.
        c.b1 = 1.0 - p - c.b0;
        c.b2 = 0.0;
        wetHighCut.setTargetCoefficients(c);
    }
}

void RotaryProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    QVK_CHECK(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = 0;
    processingInfoStruct->tempoSynced = false;

    // With the wet path muted only the dry path sounds, and it has no memory.
    if (wetGain == 0.0f)
    {
        processingInfoStruct->tailSeconds = 0.0;
        return;
    }
    double samples = 0.0;
    const float depth = parameters[PitchAmount].value * 0.01f;
    if (depth > 0.0f)
    {
        // The base delay of 4 samples plus the deepest sweep, depth times 10 ms. Example: depth
        // 0.5 at 48 kHz gives 244 samples. The ramps' current values count too, since a ramp may
        // still be gliding down from a longer delay.
        samples += 4.0 + depth * 0.01 * sampleRate;
        for (int c = 0; c < numOutputChannels && c < 2; ++c)
            samples = std::max(samples, static_cast<double>(delayRamps[c].getCurrent()));
    }
    // The lowest modulated cutoff, 24000 - 23990 e, rings longest. Example: FilterAmount 10 gives
    // e ≈ 0.794 and a lowest cutoff near 4945 Hz; at 100 it is 10 Hz.
    const float e = std::pow(parameters[FilterAmount].value * 0.01f, 0.1f);
    if (e != 0.0f)
        samples += onePoleRingSamples(std::exp(-twoPi * (topCutoffHz - 23990.0 * e) / sampleRate));
    // Cuts at their off ends are skipped by processBlock, so they add no ringing.
    if (parameters[WetLowCut].value > minCutHz)
        samples += onePoleRingSamples(std::exp(-twoPi * parameters[WetLowCut].value / sampleRate));
    if (parameters[WetHighCut].value < maxCutHz)
        samples += onePoleRingSamples(std::exp(-twoPi * parameters[WetHighCut].value / sampleRate));
    // The stages run in series, so their ring times add.
    processingInfoStruct->tailSeconds = samples * inverseSampleRate;
}

bool RotaryProcessor::prepare(int numIn, int numOut, double rate, int maxBlock)
{
    // Rejects before storeFormat, so a failed call changes nothing. The rate must be positive and
    // finite because every derived length and coefficient divides by it or scales with it.
    if (!isSupportedLayout(numIn, numOut) || !(rate > 0.0) || !std::isfinite(rate))
        return false;
    storeFormat(numIn, numOut, rate, maxBlock);
    for (int c = 0; c < numOut; ++c)
    {
        // About 10 ms of delay plus 6 slots for the base delay and the interpolation span.
        delayLines[c].ensureSize(static_cast<int>(rate * static_cast<double>(0.01f) + 6.0));
        // The delay glides over 50 ms, at least 1 sample: 2400 samples at 48 kHz.
        delayRamps[c].setLength(std::max(static_cast<int>(rate * static_cast<double>(0.05f)), 1));
        // Cleared so that the first targets after prepare are taken at once rather than glided to.
        delayStarted[c] = false;
        filterStarted[c] = false;
    }
    // The read spans two samples before its node 0 and three after: the oldest slot it touches lies h + 4 slots
    // behind the write position, which must stay within the line.
    maxReadDelay = static_cast<float>(delayLines[0].getAllocatedSize() - 4);
    updateWetFilters();
    // At least one column, even for a block size of 0.
    dryCopy.ensureDimensions(numOut, std::max(maxBlock, 1));
    return true;
}

void RotaryProcessor::reset()
{
    // A zero counter makes the next sample compute fresh targets straight away.
    controlCounter = 0;
    wetLowCut.reset();
    wetHighCut.reset();
    for (int c = 0; c < numOutputChannels; ++c)
    {
        modulationFilters[c].reset();
        delayLines[c].reset();
        delayRamps[c].reset();
    }
}

float RotaryProcessor::interpolate(const float* y, float x)
{
    const float ym2 = y[0], ym1 = y[1], y0 = y[2], y1 = y[3], y2 = y[4], y3 = y[5];
    const float c0 = y0;
    const float c1 = ym2 * (1.0f / 20.0f) - ym1 * 0.5f - y0 * (1.0f / 3.0f) + y1 - y2 * 0.25f + y3 * (1.0f / 30.0f);
    const float c2 = (ym1 + y1) * (2.0f / 3.0f) - y0 * 1.25f - (ym2 + y2) * (1.0f / 24.0f);
    const float c3 =
        y0 * (5.0f / 12.0f) - y1 * (7.0f / 12.0f) + y2 * (7.0f / 24.0f) - (ym2 + ym1 + y3) * (1.0f / 24.0f);
    const float c4 = y0 * 0.25f - (ym1 + y1) * (1.0f / 6.0f) + (ym2 + y2) * (1.0f / 24.0f);
    const float c5 = (y3 - ym2) * (1.0f / 120.0f) + (ym1 - y2) * (1.0f / 24.0f) + (y1 - y0) * (1.0f / 12.0f);
    // Horner's scheme. At x = 0 it returns y0.
    return c0 + x * (c1 + x * (c2 + x * (c3 + x * (c4 + x * c5))));
}

float RotaryProcessor::readDelayed(int channel, float delaySamples) const
{
    // Nodes -2 .. 3 around the read point must lie between the oldest slot of the line and the sample just
    // written, whatever the ramp holds.
    const float h = std::min(std::max(delaySamples, minReadDelay), maxReadDelay);
    // Example: h = 5.25 gives o = -5.25, j = -6 and x = 0.75. Node 0 lies 6 samples behind the
    // sample just written and node 1 lies 5 behind, so the read lands 5.25 behind.
    const float o = -h;
    const float floorO = std::floor(o);
    const int j = static_cast<int>(floorO);
    const float x = o - floorO;
    // The sample just written sits one slot behind the position; node m lies at j + m from it.
    float y[6];
    delayLines[channel].readBlock(j - 3, 6, y);
    // An integer delay needs no polynomial: node 0 is the answer.
    return x == 0.0f ? y[2] : interpolate(y, x);
}

void RotaryProcessor::updateTargets(int c, double phase)
{
    const float volumeDepth = parameters[VolumeAmount].value * 0.01f;
    const float pitchDepth = parameters[PitchAmount].value * 0.01f;
    const float e = std::pow(parameters[FilterAmount].value * 0.01f, 0.1f);
    // Channel 0 is unshifted; channel 1 runs StereoPhase degrees ahead.
    const double phi = phase + c * static_cast<double>(parameters[StereoPhase].value * radiansPerDegree);

    // The gain sweeps between wetGain × (1 - depth) and wetGain. Example: depth 0.25 gives 0.75 to
    // 1 of wetGain.
    const auto g = static_cast<float>(
        wetGain * (1.0 - volumeDepth * (1.0 + std::sin(phi + parameters[VolumePhase].value * radiansPerDegree)) * 0.5));

    Coeffs<double> coeffs;
    coeffs.a2 = 0.0;
    coeffs.b2 = 0.0;
    // e is 0 only for a FilterAmount of 0. The filter then becomes a plain gain.
    if (e != 0.0f)
    {
        // fLow is at least 10 Hz, so the logarithmic map is always defined.
        const double fLow = topCutoffHz - 23990.0 * e;
        const double t = (1.0 + std::sin(phi + parameters[FilterPhase].value * radiansPerDegree)) * 0.5;
        const double cutoff = orvane::MathEx::mapLog(t, fLow, topCutoffHz);
        const double f = cutoff / sampleRate;
        const double p = std::exp(-twoPi * f);
        const double k = onePoleLowpassB0(f, p);
        coeffs.a1 = -p;
        // Folding the gain into the numerator lets the volume modulation glide along with the
        // coefficients.
        coeffs.b0 = g * k;
        coeffs.b1 = g * (1.0 - p - k);
    }
    else
    {
        coeffs.a1 = 0.0;
        coeffs.b0 = g;
        coeffs.b1 = 0.0;
    }
    modulationFilters[c].setTargetCoefficients(coeffs);
    if (!filterStarted[c])
    {
        modulationFilters[c].reset();
        filterStarted[c] = true;
    }

    // With no pitch depth the ramps keep their old targets; processBlock then bypasses the line
    // entirely.
    if (pitchDepth > 0.0f)
    {
        const auto sweep =
            static_cast<float>((1.0 + std::sin(phi + parameters[PitchPhase].value * radiansPerDegree)) * 0.5);
        // Example: depth 0.5 at 48 kHz sweeps from 4 to 244 samples.
        const float target = 4.0f + pitchDepth * 0.01f * static_cast<float>(sampleRate) * sweep;
        delayRamps[c].setTarget(target);
        if (!delayStarted[c])
        {
            delayRamps[c].reset();
            delayStarted[c] = true;
        }
    }
}

void RotaryProcessor::process(float** channels, int numSamples)
{
    const int numChannels = numOutputChannels;
    if (channels == nullptr || channels[0] == nullptr || (numChannels == 2 && channels[1] == nullptr))
        return;
    // The allocated size of the line stays zero until prepare has run.
    if (delayLines[0].getAllocatedSize() == 0)
        return; // not prepared: the audio passes unchanged
    // The dry copy holds one prepared block; longer calls run as several blocks.
    const int chunk = std::max(maxBlockSize, 1);
    for (int start = 0; start < numSamples; start += chunk)
    {
        float* block[2] = { channels[0] + start, numChannels == 2 ? channels[1] + start : nullptr };
        processBlock(block, std::min(chunk, numSamples - start));
    }
}

void RotaryProcessor::processBlock(float** channels, int n)
{
    const int numChannels = numOutputChannels;
    // The dry signal must be copied before the in-place wet processing overwrites the channels.
    const bool withDry = dryGain > 0.0f;
    if (withDry)
        for (int c = 0; c < numChannels; ++c)
            orvane::audio::vectorMulC(channels[c], dryGain, dryCopy.getWritableChannel(c), n);

    const bool withPitch = parameters[PitchAmount].value * 0.01f > 0.0f;
    // The oscillator step in radians per sample. Example: 6 Hz at 48 kHz gives about 7.85e-4.
    const auto increment = static_cast<float>(parameters[Frequency].value * twoPi / sampleRate);
    for (int i = 0; i < n; ++i)
    {
        // Every channel takes its targets from the same phase. The counter persists across calls,
        // so the 32-sample grid runs on through block boundaries.
        if (controlCounter == 0)
        {
            for (int c = 0; c < numChannels; ++c)
                updateTargets(c, oscillatorPhase);
            oscillatorPhase += controlInterval * static_cast<double>(increment);
            // One subtraction is enough: even at 25 Hz, 32 samples advance the phase by far less
            // than 2 pi at any usual rate.
            if (oscillatorPhase > twoPi)
                oscillatorPhase -= twoPi;
        }
        controlCounter = (controlCounter + 1) % controlInterval;

        for (int c = 0; c < numChannels; ++c)
        {
            float sample = channels[c][i];
            if (withPitch)
            {
                auto& line = delayLines[c];
                // The sample is written before the read, which is why a delay of 2 samples is the
                // shortest that stays within written slots.
                line.writeBlock(0, 1, &sample);
                line.advance(1);
                // The current ramp value is taken before the ramp steps on.
                const float h = delayRamps[c].getCurrent();
                delayRamps[c].next();
                sample = readDelayed(c, h);
            }
            channels[c][i] = static_cast<float>(modulationFilters[c].processSample(static_cast<double>(sample)));
        }
    }

    if (parameters[WetLowCut].value > minCutHz)
        wetLowCut.process(channels, numChannels, n);
    if (parameters[WetHighCut].value < maxCutHz)
        wetHighCut.process(channels, numChannels, n);

    // The dry copy is added last, so it bypasses the modulation and both cuts.
    if (withDry)
        for (int c = 0; c < numChannels; ++c)
            orvane::audio::vectorAdd(channels[c], dryCopy[c], channels[c], n);
}

} // namespace velmora_reference

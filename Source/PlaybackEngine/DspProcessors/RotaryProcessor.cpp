#include "Source/PlaybackEngine/DspProcessors/RotaryProcessor.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CoreUtils/Utils/MathEx.h"
#include "assert/QvkAssert.h"

namespace orvane::dspprocessors
{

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
        const double p = std::exp(-twoPi * f);
        Coeffs<double> c;
        c.a1 = -p;
        c.a2 = 0.0;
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
    processingInfoStruct->historySamples = 0;

    if (wetGain == 0.0f)
    {
        processingInfoStruct->tailSeconds = 0.0;
        return;
    }
    double samples = 0.0;
    const float depth = parameters[PitchAmount].value * 0.01f;
    if (depth > 0.0f)
    {
        samples += 4.0 + depth * 0.01 * sampleRate;
        for (int c = 0; c < numOutputChannels && c < 2; ++c)
            samples = std::max(samples, static_cast<double>(delayRamps[c].getCurrent()));
    }
    const float e = std::pow(parameters[FilterAmount].value * 0.01f, 0.1f);
    if (e != 0.0f)
        samples += onePoleRingSamples(std::exp(-twoPi * (topCutoffHz - 23990.0 * e) / sampleRate));
    if (parameters[WetLowCut].value > minCutHz)
        samples += onePoleRingSamples(std::exp(-twoPi * parameters[WetLowCut].value / sampleRate));
    if (parameters[WetHighCut].value < maxCutHz)
        samples += onePoleRingSamples(std::exp(-twoPi * parameters[WetHighCut].value / sampleRate));
    processingInfoStruct->tailSeconds = samples * inverseSampleRate;
}

bool RotaryProcessor::prepare(int numIn, int numOut, double rate, int maxBlock)
{
    if (!isSupportedLayout(numIn, numOut) || !(rate > 0.0) || !std::isfinite(rate))
        return false;
    storeFormat(numIn, numOut, rate, maxBlock);
    // The lines hold the longest modulated delay (4 samples plus 10 ms) and the interpolation's span in a power of
    // two of slots, which only grows from one prepare to the next, plus a control interval, so that a whole
    // interval can be written before it is read.
    const int longest = static_cast<int>(rate * static_cast<double>(0.01f) + 6.0);
    int slots = 1;
    while (slots < longest)
        slots *= 2;
    readableSlots = std::max(readableSlots, slots);
    // The read spans two samples before its node 0 and three after: the oldest slot it touches lies h + 4 slots
    // behind the write position.
    maxReadDelay = static_cast<float>(readableSlots - 4);
    for (int c = 0; c < numOut; ++c)
    {
        delayLines[c].ensureSize(readableSlots + controlInterval);
        delayRamps[c].setLength(std::max(static_cast<int>(rate * static_cast<double>(0.05f)), 1));
        delayStarted[c] = false;
        filterStarted[c] = false;
    }
    updateWetFilters();
    dryCopy.ensureDimensions(numOut, std::max(maxBlock, 1));
    return true;
}

void RotaryProcessor::reset()
{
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

void RotaryProcessor::ModulationFilter::setTarget(const OnePole& t)
{
    const auto differs = [](double x, double y) { return x < y || x > y; };
    if (!(differs(t.a1, target.a1) || differs(t.b0, target.b0) || differs(t.b1, target.b1)))
        return;
    target = t;
    const auto length = static_cast<double>(controlInterval);
    step.a1 = (target.a1 - current.a1) / length;
    step.b0 = (target.b0 - current.b0) / length;
    step.b1 = (target.b1 - current.b1) / length;
    remaining = controlInterval;
}

void RotaryProcessor::ModulationFilter::reset()
{
    current = target;
    remaining = 0;
    x1 = 0.0;
    y1 = 0.0;
}

void RotaryProcessor::ModulationFilter::run(const float* in, float* out, int n)
{
    // y = b0 x + b1 x1 - a1 y1: the DF1 recursion without its terms in a2 and b2, which are 0 (they would add
    // only zeros). A glide uses current + k steps, added up sample by sample, then the target.
    const int r = std::min(remaining, n);
    double a1 = current.a1, b0 = current.b0, b1 = current.b1;
    const double da1 = step.a1, db0 = step.b0, db1 = step.b1;
    const double ta1 = target.a1, tb0 = target.b0, tb1 = target.b1;
    double px = x1, py = y1;
    int i = 0;
    if (a1 == 0.0 && b1 == 0.0 && da1 == 0.0 && db1 == 0.0 && ta1 == 0.0 && tb1 == 0.0)
    {
        // Without a filter depth the section is a gliding gain, y = b0 x: no recursion to wait for.
        for (; i < r; ++i)
        {
            px = static_cast<double>(in[i]);
            py = b0 * px;
            out[i] = static_cast<float>(py);
            b0 += db0;
        }
        if (r > 0)
        {
            current.b0 = b0;
            remaining -= r;
        }
        for (; i < n; ++i)
        {
            px = static_cast<double>(in[i]);
            py = tb0 * px;
            out[i] = static_cast<float>(py);
        }
        x1 = px;
        y1 = py;
        return;
    }
    for (; i < r; ++i)
    {
        const auto x = static_cast<double>(in[i]);
        const double y = b0 * x + b1 * px - a1 * py;
        px = x;
        py = y;
        out[i] = static_cast<float>(y);
        a1 += da1;
        b0 += db0;
        b1 += db1;
    }
    if (r > 0)
    {
        current = { a1, b0, b1 };
        remaining -= r;
    }
    for (; i < n; ++i)
    {
        const auto x = static_cast<double>(in[i]);
        const double y = tb0 * x + tb1 * px - ta1 * py;
        px = x;
        py = y;
        out[i] = static_cast<float>(y);
    }
    x1 = px;
    y1 = py;
}

namespace
{

// A one-pole wet cut on its target coefficients, with its history in locals: the DF1 step without its terms in a2
// and b2, which are 0. The history before the last sample is kept too, for the block kernels that take over while
// a corner glides.
struct FixedCut
{
    using Section = orvane::audio::IirBiquadFilter::DF1Processor<double>;

    FixedCut(const Section& section, int c) : s(section.getState(c))
    {
        const auto& k = section.getTargetCoefficients();
        a1 = k.a1;
        b0 = k.b0;
        b1 = k.b1;
    }

    float tick(float in)
    {
        const auto x = static_cast<double>(in);
        const double y = b0 * x + b1 * s.x1 - a1 * s.y1;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        return static_cast<float>(y);
    }

    Section::State s;
    double a1, b0, b1;
};

} // namespace

void RotaryProcessor::runCutPair(orvane::audio::IirBiquadFilter::DF1Processor<double>& first,
                                 orvane::audio::IirBiquadFilter::DF1Processor<double>* second, int c, float* samples,
                                 int n)
{
    FixedCut p(first, c);
    if (second == nullptr)
    {
        for (int i = 0; i < n; ++i)
            samples[i] = p.tick(samples[i]);
    }
    else
    {
        FixedCut q(*second, c);
        for (int i = 0; i < n; ++i)
            samples[i] = q.tick(p.tick(samples[i]));
        second->getState(c) = q.s;
    }
    first.getState(c) = p.s;
}

RotaryProcessor::ControlSettings RotaryProcessor::makeControlSettings()
{
    ControlSettings s;
    s.volumeDepth = parameters[VolumeAmount].value * 0.01f;
    s.withPitch = parameters[PitchAmount].value * 0.01f > 0.0f;
    s.pitchSwing = parameters[PitchAmount].value * 0.01f * 0.01f * static_cast<float>(sampleRate);
    const float e = std::pow(parameters[FilterAmount].value * 0.01f, 0.1f);
    s.withFilter = e != 0.0f;
    if (s.withFilter)
    {
        // mapLog (t, fLow, top) = fLow (top / fLow)^t, taken as fLow exp (t log (top / fLow)) with the logarithm
        // once per block. fLow is at least 10 Hz, so the map is always defined.
        s.lowestCutoffHz = topCutoffHz - 23990.0 * e;
        s.logCutoffRatio = std::log(topCutoffHz / s.lowestCutoffHz);
    }

    auto& o = phaseOffsets;
    const float stereo = parameters[StereoPhase].value, volume = parameters[VolumePhase].value,
                filter = parameters[FilterPhase].value, pitch = parameters[PitchPhase].value;
    if (stereo != o.stereo || volume != o.volume || filter != o.filter || pitch != o.pitch)
    {
        o.stereo = stereo;
        o.volume = volume;
        o.filter = filter;
        o.pitch = pitch;
        const double modulation[3] = { static_cast<double>(volume * radiansPerDegree),
                                       static_cast<double>(filter * radiansPerDegree),
                                       static_cast<double>(pitch * radiansPerDegree) };
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 3; ++k)
            {
                const double offset = c * static_cast<double>(stereo * radiansPerDegree) + modulation[k];
                o.cosines[c][k] = std::cos(offset);
                o.sines[c][k] = std::sin(offset);
            }
    }
    return s;
}

void RotaryProcessor::makeControlPoints(int n, ControlPoints& points)
{
    points.first = controlCounter == 0 ? 0 : controlInterval - controlCounter;
    points.count = 0;
    if (points.first >= n)
        return;

    // The phase advances by the same step at every update (and wraps by 2 pi, which leaves its sine and cosine
    // as they are): the sine and cosine of the first update come from the library, the later ones from
    // rotating them by the step.
    const auto increment = static_cast<float>(parameters[Frequency].value * twoPi / sampleRate);
    const double advance = controlInterval * static_cast<double>(increment);
    if (advance != controlAdvance)
    {
        controlAdvance = advance;
        sinAdvance = std::sin(advance);
        cosAdvance = std::cos(advance);
    }
    double sine = std::sin(oscillatorPhase), cosine = std::cos(oscillatorPhase);
    for (int i = points.first; i < n; i += controlInterval)
    {
        points.sines[points.count] = sine;
        points.cosines[points.count] = cosine;
        ++points.count;
        const double nextSine = sine * cosAdvance + cosine * sinAdvance;
        cosine = cosine * cosAdvance - sine * sinAdvance;
        sine = nextSine;
        oscillatorPhase += advance;
        if (oscillatorPhase > twoPi)
            oscillatorPhase -= twoPi;
    }
}

void RotaryProcessor::updateTargets(int c, const ControlSettings& s, double sinPhase, double cosPhase,
                                    ModulationFilter& filter, orvane::audio::RampedGain& delayRamp)
{
    // sin (phase + offset) by the angle-sum identity: one sine and cosine of the oscillator phase per update
    // serves every modulation of both channels.
    const auto& o = phaseOffsets;
    const auto sineAt = [&](int k) { return sinPhase * o.cosines[c][k] + cosPhase * o.sines[c][k]; };

    const auto g = static_cast<float>(wetGain * (1.0 - s.volumeDepth * (1.0 + sineAt(0)) * 0.5));

    OnePole coeffs;
    if (s.withFilter)
    {
        const double t = (1.0 + sineAt(1)) * 0.5;
        const double cutoff = s.lowestCutoffHz * std::exp(t * s.logCutoffRatio);
        const double f = cutoff / sampleRate;
        const double p = std::exp(-twoPi * f);
        const double k = onePoleLowpassB0(f, p);
        coeffs.a1 = -p;
        coeffs.b0 = g * k;
        coeffs.b1 = g * (1.0 - p - k);
    }
    else
    {
        coeffs.a1 = 0.0;
        coeffs.b0 = g;
        coeffs.b1 = 0.0;
    }
    filter.setTarget(coeffs);
    if (!filterStarted[c])
    {
        filter.reset();
        filterStarted[c] = true;
    }

    if (s.withPitch)
    {
        const auto sweep = static_cast<float>((1.0 + sineAt(2)) * 0.5);
        delayRamp.setTarget(4.0f + s.pitchSwing * sweep);
        if (!delayStarted[c])
        {
            delayRamp.reset();
            delayStarted[c] = true;
        }
    }
}

namespace
{

// The interpolated reads of one control interval: y[i] points at the six samples around read i (nodes -2 .. 3),
// x[i] is its fraction. Four reads at a time run side by side in the lanes of one vector.
void interpolateReads(const float* const* y, const float* x, float* out, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
    {
        // Nodes -2 .. 1 of the four reads, and nodes 0 .. 3 (of which 2 and 3 are kept), turned into one vector
        // per node.
        __m128 ym2 = _mm_loadu_ps(y[i]), ym1 = _mm_loadu_ps(y[i + 1]), y0 = _mm_loadu_ps(y[i + 2]),
               y1 = _mm_loadu_ps(y[i + 3]);
        _MM_TRANSPOSE4_PS(ym2, ym1, y0, y1);
        const __m128 u0 = _mm_loadu_ps(y[i] + 2), u1 = _mm_loadu_ps(y[i + 1] + 2), u2 = _mm_loadu_ps(y[i + 2] + 2),
                     u3 = _mm_loadu_ps(y[i + 3] + 2);
        const __m128 h01 = _mm_unpackhi_ps(u0, u1), h23 = _mm_unpackhi_ps(u2, u3);
        const __m128 y2 = _mm_movelh_ps(h01, h23), y3 = _mm_movehl_ps(h23, h01);
        const __m128 fraction = _mm_loadu_ps(x + i);
        const __m128 r = RotaryProcessor::lagrange(ym2, ym1, y0, y1, y2, y3, fraction);
        // A whole-sample delay reads node 0 as it stands.
        const __m128 whole = _mm_cmpeq_ps(fraction, _mm_setzero_ps());
        _mm_storeu_ps(out + i, _mm_or_ps(_mm_and_ps(whole, y0), _mm_andnot_ps(whole, r)));
    }
#endif
    for (; i < n; ++i)
        out[i] = x[i] == 0.0f ? y[i][2] : RotaryProcessor::interpolate(y[i], x[i]);
}

} // namespace

// One channel of a run, in place, one control interval after the other: the modulated delay (its reads
// interpolated four at a time) and the modulated low-pass; then, while their coefficients stand still, the wet
// cuts over the whole run.
template <bool withPitch>
void RotaryProcessor::runChannel(int c, float* samples, int n, const ControlSettings& settings,
                                 const ControlPoints& points, bool lowCutInLoop, bool highCutInLoop)
{
    // Without a pitch depth the line and its delay ramp stand still.
    auto& line = delayLines[c];
    [[maybe_unused]] float* const ring = line.data();
    [[maybe_unused]] const int mask = line.getMask();
    [[maybe_unused]] int position = line.getPosition();
    [[maybe_unused]] const float maxDelay = maxReadDelay;
    orvane::audio::RampedGain ramp = delayRamps[c];

    ModulationFilter m = modulationFilters[c];

    [[maybe_unused]] const float* taps[controlInterval];
    [[maybe_unused]] float fractions[controlInterval];
    [[maybe_unused]] float delayed[controlInterval];
    [[maybe_unused]] float wrapped[controlInterval][6];

    int control = 0;
    for (int start = 0; start < n;)
    {
        int end = n;
        if (control < points.count)
        {
            const int at = points.first + control * controlInterval;
            if (start == at)
            {
                updateTargets(c, settings, points.sines[control], points.cosines[control], m, ramp);
                ++control;
                end = std::min(n, at + controlInterval);
            }
            else
            {
                end = at;
            }
        }
        const int length = end - start;
        float* const x = samples + start;

        const float* wet = x;
        if constexpr (withPitch)
        {
            // The whole interval goes into the line first: every read lies at least 2 samples behind its own
            // write, and the line is a control interval longer than the longest read.
            for (int i = 0; i < length; ++i)
            {
                ring[position] = x[i];
                position = (position + 1) & mask;
                // Nodes -2 .. 3 around the read point must lie between the oldest slot of the line and the sample
                // just written, whatever the ramp holds.
                const float h = std::min(std::max(ramp.getCurrent(), minReadDelay), maxDelay);
                ramp.next();
                // floor (-h) without a library call: truncation rounds towards zero, one less for a fraction.
                const float o = -h;
                int j = static_cast<int>(o);
                auto floorO = static_cast<float>(j);
                if (floorO > o)
                {
                    floorO -= 1.0f;
                    --j;
                }
                fractions[i] = o - floorO;
                // The sample just written sits one slot behind the position; node m lies at j + m from it.
                const int first = (position + j - 3) & mask;
                if (first + 5 <= mask)
                {
                    taps[i] = ring + first;
                }
                else
                {
                    for (int k = 0; k < 6; ++k)
                        wrapped[i][k] = ring[(first + k) & mask];
                    taps[i] = wrapped[i];
                }
            }
            interpolateReads(taps, fractions, delayed, length);
            wet = delayed;
        }

        m.run(wet, x, length);
        start = end;
    }

    if constexpr (withPitch)
    {
        line.advance(n);
        delayRamps[c] = ramp;
    }
    modulationFilters[c] = m;

    if (lowCutInLoop && highCutInLoop)
        runCutPair(wetLowCut, &wetHighCut, c, samples, n);
    else if (lowCutInLoop)
        runCutPair(wetLowCut, nullptr, c, samples, n);
    else if (highCutInLoop)
        runCutPair(wetHighCut, nullptr, c, samples, n);
}

void RotaryProcessor::process(float** channels, int numSamples)
{
    const int numChannels = numOutputChannels;
    if (channels == nullptr || channels[0] == nullptr || (numChannels == 2 && channels[1] == nullptr))
        return;
    if (delayLines[0].getAllocatedSize() == 0)
        return; // not prepared: the audio passes unchanged
    // The dry copy holds one prepared block and the control points one run; longer calls run in pieces.
    const int chunk = std::min(std::max(maxBlockSize, 1), maxRunSamples);
    for (int start = 0; start < numSamples; start += chunk)
    {
        float* run[2] = { channels[0] + start, numChannels == 2 ? channels[1] + start : nullptr };
        processRun(run, std::min(chunk, numSamples - start));
    }
}

void RotaryProcessor::processRun(float** channels, int n)
{
    const int numChannels = numOutputChannels;
    const bool withDry = dryGain > 0.0f;
    if (withDry)
        for (int c = 0; c < numChannels; ++c)
            orvane::audio::vectorMulC(channels[c], dryGain, dryCopy.getWritableChannel(c), n);

    const ControlSettings settings = makeControlSettings();
    ControlPoints points;
    makeControlPoints(n, points);
    const bool lowCutOn = parameters[WetLowCut].value > minCutHz;
    const bool highCutOn = parameters[WetHighCut].value < maxCutHz;
    // A cut whose coefficients glide (for 32 samples after a corner moves) runs after the channel loop, over the
    // run, with its ramp; the other must then follow it there.
    const bool cutsInLoop = !(lowCutOn && wetLowCut.isRamping()) && !(highCutOn && wetHighCut.isRamping());

    // Each channel's modulations depend only on the oscillator's phases, so the channels run one after the
    // other over the whole run.
    for (int c = 0; c < numChannels; ++c)
    {
        if (settings.withPitch)
            runChannel<true>(c, channels[c], n, settings, points, cutsInLoop && lowCutOn, cutsInLoop && highCutOn);
        else
            runChannel<false>(c, channels[c], n, settings, points, cutsInLoop && lowCutOn, cutsInLoop && highCutOn);
    }
    controlCounter = (controlCounter + n) % controlInterval;

    if (!cutsInLoop)
    {
        if (lowCutOn)
            wetLowCut.process(channels, numChannels, n);
        if (highCutOn)
            wetHighCut.process(channels, numChannels, n);
    }

    if (withDry)
        for (int c = 0; c < numChannels; ++c)
            orvane::audio::vectorAdd(channels[c], dryCopy[c], channels[c], n);
}

} // namespace orvane::dspprocessors

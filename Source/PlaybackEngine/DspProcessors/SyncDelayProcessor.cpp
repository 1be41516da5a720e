#include "Source/PlaybackEngine/DspProcessors/SyncDelayProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <emmintrin.h>

#include "Source/Utils/DSP/SimdTypes.h"
#include "assert/QvkAssert.h"

namespace orvane::dspprocessors
{

using orvane::audio::IirBiquadFilter::DF1Processor;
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
        crossfading = false;
        return;
    }
    if (!crossfading)
    {
        for (int c = 0; c < numChannels; ++c)
            nextOffset[c] = pendingOffset[c];
        crossfading = true;
        crossfadeStep = 0;
    }
}

void SyncDelayProcessor::finishCrossfade()
{
    crossfading = false;
    crossfadeStep = 0;
    const int numChannels = numOutputChannels == 1 ? 1 : 2;
    for (int c = 0; c < numChannels; ++c)
    {
        currentOffset[c] = nextOffset[c];
        if (nextOffset[c] != pendingOffset[c])
        {
            // The taps moved during the fade: the next fade starts at once.
            nextOffset[c] = pendingOffset[c];
            crossfading = true;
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
    processingInfoStruct->historySamples = 0;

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
    // A fade's positions are summed one sample after the other in single precision; they are the same for
    // every fade, so they are summed once here and read back as each fade runs.
    const auto increment = static_cast<float>(static_cast<double>(1.0f / crossfadeSeconds) / rate);
    crossfadePositions.clear();
    for (float x = 0.0f; x < 1.0f;)
    {
        crossfadePositions.push_back(x);
        const float next = x + increment;
        if (!(next > x))
            break; // an increment below the float spacing (a rate of many MHz) would never arrive at 1
        x = next;
    }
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
    crossfading = false;
    crossfadeStep = 0;
    processedSinceReset = false;
}

namespace
{

using orvane::audio::simd::float_x4;

float limitToCeiling(float x)
{
    return std::min(std::max(x, -SyncDelayProcessor::lineCeiling), SyncDelayProcessor::lineCeiling);
}

// The same four at a time: maxps and minps with these operands answer exactly what std::max and std::min answer
// above, a NaN included.
float_x4 limitToCeiling(float_x4 x)
{
    using orvane::audio::simd::max;
    using orvane::audio::simd::min;
    return min(float_x4(SyncDelayProcessor::lineCeiling), max(float_x4(-SyncDelayProcessor::lineCeiling), x));
}

template <typename V> V load(const float* p);
template <> float load<float>(const float* p)
{
    return *p;
}
template <> float_x4 load<float_x4>(const float* p)
{
    return float_x4::load(p);
}
void store(float* p, float v)
{
    *p = v;
}
void store(float* p, float_x4 v)
{
    v.store(p);
}

/** Calls fn(i, float_x4()) for samples i, i+1, i+2, i+3 at a time, then fn(i, 0.0f) for each sample left over:
    one generic lambda serves both. */
template <typename Function> void forEachSample(int n, Function&& fn)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        fn(i, float_x4());
    for (; i < n; ++i)
        fn(i, 0.0f);
}

// A section of the loop filter run two samples at a time in the two lanes of an SSE2 register (the samples stay
// float in memory, the arithmetic is double as in the section itself). The second sample's recursion is expanded
// by one step,
//     y[n+1] = ff[n+1] - a1·ff[n] + (a1² - a2)·y[n-1] + a1·a2·y[n-2],   ff[n] = b0·x[n] + b1·x[n-1] + b2·x[n-2],
// so both lanes depend on the previous pair only: a pair waits on one multiply and two additions, where two
// samples one after the other wait on twice that, and one channel alone keeps the arithmetic units busy. It
// rounds differently from the section's own form, by parts in 10^16 of the signal.
struct PairedSection
{
    void load(const DF1Processor<double>& section)
    {
        const auto& c = section.getTargetCoefficients();
        const auto& s = section.getState(0);
        b0 = _mm_set1_pd(c.b0);
        b1 = _mm_set1_pd(c.b1);
        b2 = _mm_set1_pd(c.b2);
        a1Upper = _mm_set_pd(c.a1, 0.0);
        direct = _mm_set_pd(c.a1 * c.a1 - c.a2, -c.a2);
        crossed = _mm_set_pd(c.a1 * c.a2, -c.a1);
        xPrevious = _mm_set_pd(s.x1, s.x2);
        yPrevious = _mm_set_pd(s.y1, s.y2);
    }

    void store(DF1Processor<double>& section) const
    {
        auto& s = section.getState(0);
        s.x2 = _mm_cvtsd_f64(xPrevious);
        s.x1 = _mm_cvtsd_f64(_mm_unpackhi_pd(xPrevious, xPrevious));
        s.y2 = _mm_cvtsd_f64(yPrevious);
        s.y1 = _mm_cvtsd_f64(_mm_unpackhi_pd(yPrevious, yPrevious));
    }

    /** {x[n], x[n+1]} in, {y[n], y[n+1]} out. */
    __m128d process(__m128d x)
    {
        const __m128d previousAndFirst = _mm_shuffle_pd(xPrevious, x, 1); // {x[n-1], x[n]}
        const __m128d ff =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, x), _mm_mul_pd(b1, previousAndFirst)), _mm_mul_pd(b2, xPrevious));
        const __m128d g = _mm_sub_pd(ff, _mm_mul_pd(a1Upper, _mm_unpacklo_pd(ff, ff)));
        const __m128d swapped = _mm_shuffle_pd(yPrevious, yPrevious, 1); // {y[n-1], y[n-2]}
        const __m128d y = _mm_add_pd(_mm_add_pd(g, _mm_mul_pd(direct, yPrevious)), _mm_mul_pd(crossed, swapped));
        xPrevious = x;
        yPrevious = y;
        return y;
    }

    __m128d b0, b1, b2;
    __m128d a1Upper;   ///< {0, a1}
    __m128d direct;    ///< {-a2, a1² - a2}: the weights of {y[n-2], y[n-1]}
    __m128d crossed;   ///< {-a1, a1·a2}: the weights of {y[n-1], y[n-2]}
    __m128d xPrevious; ///< {x[n-2], x[n-1]}
    __m128d yPrevious; ///< {y[n-2], y[n-1]}
};

// The low-pass then the high-pass of each side, in place on the taps, all channels in one loop. While a corner
// glides the sections run sample by sample with their own ramps.
template <int numChannels>
void runLoopFilters(DF1Processor<double>* lowpass, DF1Processor<double>* highpass, float* const* samples, int n)
{
    bool ramping = false;
    for (int c = 0; c < numChannels; ++c)
        ramping = ramping || lowpass[c].isRamping() || highpass[c].isRamping();
    if (ramping)
    {
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                samples[c][i] = static_cast<float>(highpass[c].processSample(lowpass[c].processSample(samples[c][i])));
        return;
    }

    PairedSection low[numChannels], high[numChannels];
    for (int c = 0; c < numChannels; ++c)
    {
        low[c].load(lowpass[c]);
        high[c].load(highpass[c]);
    }
    int i = 0;
    for (; i + 2 <= n; i += 2)
        for (int c = 0; c < numChannels; ++c)
        {
            auto* pair = reinterpret_cast<__m128i*>(samples[c] + i);
            const __m128d x = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(pair)));
            const __m128d y = high[c].process(low[c].process(x));
            _mm_storel_epi64(pair, _mm_castps_si128(_mm_cvtpd_ps(y)));
        }
    for (int c = 0; c < numChannels; ++c)
    {
        low[c].store(lowpass[c]);
        high[c].store(highpass[c]);
        if (i < n)
            samples[c][i] = static_cast<float>(highpass[c].processSample(lowpass[c].processSample(samples[c][i])));
    }
}

// The tap read during a crossfade: from the current tap towards the next one by each sample's position.
void crossfadeTaps(float* __restrict current, const float* __restrict next, const float* __restrict position, int n)
{
    for (int i = 0; i < n; ++i)
        current[i] = current[i] + (next[i] - current[i]) * position[i];
}

// What one side writes into its line (its echo fed back, the input with the feedback's sign) and what it plays
// (the echo at the wet level over the dry input), in place on the input.
void feedAndMixMono(float* io, const float* echo, const float* wetPercent, float* toLine, int n, float feedback,
                    float inputSign)
{
    forEachSample(n,
                  [=](int i, auto lanes)
                  {
                      using V = decltype(lanes);
                      const V x = load<V>(io + i), e = load<V>(echo + i);
                      store(toLine + i, limitToCeiling(e * feedback + inputSign * x));
                      store(io + i, e * load<V>(wetPercent + i) * 0.01f + x);
                  });
}

// The same for two sides, each line also taking the other side's echo.
struct StereoLoop
{
    float fL, fR, cLR, cRL, sL, sR;
};

void feedAndMixStereo(float* left, float* right, const float* echoL, const float* echoR, const float* wetPercent,
                      float* toLineL, float* toLineR, int n, StereoLoop k)
{
    forEachSample(n,
                  [=](int i, auto lanes)
                  {
                      using V = decltype(lanes);
                      const V xL = load<V>(left + i), xR = load<V>(right + i);
                      const V eL = load<V>(echoL + i), eR = load<V>(echoR + i), wet = load<V>(wetPercent + i);
                      store(toLineL + i, limitToCeiling(eL * k.fL + k.sL * xL + eR * k.cRL));
                      store(toLineR + i, limitToCeiling(eR * k.fR + k.sR * xR + eL * k.cLR));
                      store(left + i, eL * wet * 0.01f + xL);
                      store(right + i, eR * wet * 0.01f + xR);
                  });
}

} // namespace

void SyncDelayProcessor::process(float** channels, int numSamples)
{
    if (channels == nullptr || channels[0] == nullptr || numSamples <= 0)
        return;
    // Without lines (never prepared, or the allocation failed) the audio passes unchanged.
    if (lines[0].getAllocatedSize() == 0)
        return;
    processedSinceReset = true;
    const bool mono = numOutputChannels == 1;
    if (!mono && (channels[1] == nullptr || lines[1].getAllocatedSize() == 0))
        return;
    for (int done = 0; done < numSamples;)
    {
        const int n = nextChunkLength(numSamples - done, mono ? 1 : 2);
        float* chunk[2] = { channels[0] + done, mono ? nullptr : channels[1] + done };
        if (mono)
            processChunk<1>(chunk, n);
        else
            processChunk<2>(chunk, n);
        done += n;
    }
}

int SyncDelayProcessor::nextChunkLength(int numSamples, int numChannels) const
{
    int n = std::min(numSamples, maxChunkSamples);
    for (int c = 0; c < numChannels; ++c)
    {
        // A tap reads the slot written -offset samples earlier: a pass no longer than that reads only slots
        // written before it, as the sample-by-sample loop would.
        n = std::min(n, -currentOffset[c]);
        if (crossfading)
            n = std::min(n, -nextOffset[c]);
    }
    if (crossfading)
        n = std::min(n, static_cast<int>(crossfadePositions.size()) - crossfadeStep);
    return std::max(n, 1);
}

// One pass, in the order of the sample-by-sample loop: every tap of the pass is read, the echoes are filtered,
// then the lines are written and the output mixed. Feedback and crossfeed are read once per pass.
template <int numChannels> void SyncDelayProcessor::processChunk(float* const* channels, int n)
{
    alignas(16) float echo[numChannels][maxChunkSamples];
    float* echoes[2] = { echo[0], echo[numChannels - 1] };
    for (int c = 0; c < numChannels; ++c)
        lines[c].readBlock(currentOffset[c], n, echo[c]);
    if (crossfading)
    {
        alignas(16) float next[maxChunkSamples];
        const float* position = crossfadePositions.data() + crossfadeStep;
        for (int c = 0; c < numChannels; ++c)
        {
            lines[c].readBlock(nextOffset[c], n, next);
            crossfadeTaps(echo[c], next, position, n);
        }
    }
    runLoopFilters<numChannels>(lowpass, highpass, echoes, n);

    alignas(16) float wetPercent[maxChunkSamples];
    if (wet.isRamping() || wet.getCurrent() != wet.getTarget())
        for (int i = 0; i < n; ++i)
        {
            wetPercent[i] = wet.getCurrent();
            wet.next();
        }
    else
        std::fill(wetPercent, wetPercent + n, wet.getCurrent());

    alignas(16) float toLine[numChannels][maxChunkSamples];
    const float fL = parameters[FeedbackL].value * 0.01f;
    // The input enters the line with the feedback's sign: a negative feedback inverts every other echo.
    const float sL = std::copysign(1.0f, fL);
    if constexpr (numChannels == 1)
    {
        feedAndMixMono(channels[0], echo[0], wetPercent, toLine[0], n, fL, sL);
    }
    else
    {
        const float fR = parameters[FeedbackR].value * 0.01f;
        const StereoLoop k { fL,
                             fR,
                             parameters[CrossfeedLtoR].value * 0.01f,
                             parameters[CrossfeedRtoL].value * 0.01f,
                             sL,
                             std::copysign(1.0f, fR) };
        feedAndMixStereo(channels[0], channels[1], echo[0], echo[1], wetPercent, toLine[0], toLine[1], n, k);
    }
    for (int c = 0; c < numChannels; ++c)
    {
        lines[c].writeBlock(0, n, toLine[c]);
        lines[c].advance(n);
    }

    if (crossfading)
    {
        crossfadeStep += n;
        if (crossfadeStep >= static_cast<int>(crossfadePositions.size()))
            finishCrossfade();
    }
}

} // namespace orvane::dspprocessors

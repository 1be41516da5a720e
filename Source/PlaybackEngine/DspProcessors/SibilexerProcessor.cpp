#include "Source/PlaybackEngine/DspProcessors/SibilexerProcessor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include <immintrin.h>

#include "assert/QvkAssert.h"

namespace orvane::dspprocessors
{

using orvane::audio::IirBiquadFilter::Coeffs;
using Section = orvane::audio::IirBiquadFilter::DF1Processor<double>;
using Cascade = orvane::audio::IirBiquadFilter::BiquadCascade<double>;

namespace
{

constexpr double pi = 3.141592653589793;
constexpr int numBandSections = 4;
constexpr int evaluationInterval = 32;
constexpr float minFreqHz = 100.0f;
constexpr float maxFreqHz = 25000.0f;
constexpr float maxLookAheadMs = 40.0f;
// Corners of the band's high-pass and of the shelf are kept below this fraction of the sample rate: the presets
// put "FreqLow" up to 9.5 kHz, above half of a 16 kHz rate.
constexpr double cornerLimit = 0.49;

// Qualities of the four sections of an eighth-order Butterworth filter: one per conjugate pole pair.
double butterworthQ(int k)
{
    return 0.5 / std::cos(k * pi / 8.0 + pi / 16.0);
}

// Samples until a section's impulse response has fallen by 80 dB (from the radius of its poles).
double ringSamples(const Coeffs<double>& c)
{
    const double disc = c.a1 * c.a1 - 4.0 * c.a2;
    double radius;
    if (disc < 0.0)
        radius = std::sqrt(c.a2);
    else
        radius = std::max(std::abs(-c.a1 + std::sqrt(disc)), std::abs(-c.a1 - std::sqrt(disc))) * 0.5;
    if (!(radius < 1.0))
        return std::numeric_limits<double>::infinity();
    if (radius < 1.0e-9)
        return 2.0; // no feedback: the zeros reach two samples back
    return std::log(1.0e-4) / std::log(radius) + 2.0;
}

//==============================================================================
// The band's sections and the envelope, run here rather than one section after the other over the block: each
// section's recursion waits on its previous output, so one section at a time leaves the processor idle most of
// the time. Every sample is computed with the same operations in the same order as the toolkit's kernels (rounded
// to float between sections as they are), so the band is the same to the last bit whichever way it runs.

bool isPassThrough(const Section& section)
{
    const Coeffs<double>& c = section.getTargetCoefficients();
    return c.b0 == 1.0 && c.b1 == 0.0 && c.b2 == 0.0 && c.a1 == 0.0 && c.a2 == 0.0;
}

// Samples [begin, end) of one section (not ramping), in place.
void runSection(Section& section, float* x, int begin, int end)
{
    const Coeffs<double> c = section.getTargetCoefficients();
    Section::State s = section.getState(0);
    for (int i = begin; i < end; ++i)
        x[i] = static_cast<float>(Section::tick(s, c, static_cast<double>(x[i])));
    section.getState(0) = s;
}

// A pass-through section gives out what comes in; its history is what it would have recorded.
void skipPassThrough(Section& section, const float* x, int n)
{
    auto& s = section.getState(0);
    if (n >= 2)
    {
        s.x2 = s.y2 = static_cast<double>(x[n - 2]);
        s.x1 = s.y1 = static_cast<double>(x[n - 1]);
    }
    else if (n == 1)
    {
        s.x2 = s.x1;
        s.y2 = s.y1;
        s.x1 = s.y1 = static_cast<double>(x[0]);
    }
}

/** The peak envelope of the band as the reduction reads it: every sample moves it, and the value on each
    evaluation sample (where the stream's sample count is a multiple of 32) is kept for the evaluations. */
struct EnvelopeFollower
{
    float attack, release;
    float envelope;
    int phase;    // the evaluation counter at the block's start
    float* marks; // slot j: the envelope on sample 32 j - phase of the block, where the j-th evaluation falls

    inline void follow(int i, float v)
    {
        const float x = std::fabs(v);
        const float k = x > envelope ? attack : release;
        envelope = x + (envelope - x) * k;
        // Every sample writes its slot; the last one to do so is the evaluation sample that closes it.
        marks[static_cast<unsigned>(i + phase + evaluationInterval - 1) / evaluationInterval] = envelope;
    }

    void follow(const float* x, int begin, int end)
    {
        for (int i = begin; i < end; ++i)
            follow(i, x[i]);
    }
};

// Where the CPU has AVX, the band runs four sections in the four lanes of one register and the shelf uses AVX's
// three-operand instructions; every lane computes exactly what the plain code computes, so the samples are the same
// either way. The CPU is asked when a processor is prepared (nothing of ours runs when the library loads); until
// then the plain code runs.
bool hasAvx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

std::atomic<bool> avxAvailable { false };

// Section k runs `skew` samples behind section k - 1, so that the recursions are independent within one step and
// each section takes an input that the one before it gave several steps earlier.
constexpr int skew = 2;

// (v, a0, a1, a2): four values moved up one lane, v in front.
inline __m128 shiftIn(__m128 a, float v)
{
    return _mm_move_ss(_mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 1, 0, 0)), _mm_set_ss(v));
}

// (a3, b0, b1, b2): the last of a, then b moved up one lane.
inline __m128 shiftAcross(__m128 a, __m128 b)
{
    const __m128 ends = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_shuffle_ps(ends, b, _MM_SHUFFLE(2, 1, 2, 0));
}

// Four sections in the four lanes of AVX registers: their coefficients and history. Two successive samples swap
// the roles of the newer and older history, so that nothing has to be moved from one register to another.
struct SectionQuad
{
    __m256d b0, b1, b2, a1, a2;
    __m256d xNew, xOld, yNew, yOld;

    // One sample of each section: its input in the lane, its output returned. The history in xNew and yNew is
    // then the older one.
    __attribute__((target("avx"), always_inline)) inline __m256d tick(__m256d in)
    {
        const __m256d y =
            _mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b0, in), _mm256_mul_pd(b1, xNew)),
                                                      _mm256_mul_pd(b2, xOld)),
                                        _mm256_mul_pd(a1, yNew)),
                          _mm256_mul_pd(a2, yOld));
        xOld = in;
        yOld = y;
        return y;
    }

    // The same with the roles of the two histories the other way round.
    __attribute__((target("avx"), always_inline)) inline __m256d tickSwapped(__m256d in)
    {
        const __m256d y =
            _mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b0, in), _mm256_mul_pd(b1, xOld)),
                                                      _mm256_mul_pd(b2, xNew)),
                                        _mm256_mul_pd(a1, yOld)),
                          _mm256_mul_pd(a2, yNew));
        xNew = in;
        yNew = y;
        return y;
    }
};

// 4 numQuads sections (none ramping) in place over n samples (at least minimumBlock), the envelope following
// the last section's output. In the steady part section k takes sample i - k skew at step i, so all of them run
// at once; what section k hands to section k + 1 waits `skew` steps in a small ring of rows, row i holding the
// float inputs of every section for step i.
template <int numQuads> struct SectionRun
{
    static constexpr int count = 4 * numQuads;
    static constexpr int lag = (count - 1) * skew;    // how far the last section runs behind the first
    static constexpr int minimumBlock = count * skew; // the fill and the first rows
    static constexpr int ringSize = 4;
    static_assert(ringSize > skew, "a row is read before it is written again");
    static constexpr int ringMask = ringSize - 1;
    using Rows = float[ringSize][count];

    static_assert(lag % 2 == 0 && ringSize % 2 == 0, "an even step starts with the histories in their roles");

    // Step i, whose row is `slot` (i modulo the ring's size): section k on sample i - k skew. An odd step finds
    // the quads' histories with their roles the other way round; while `draining`, no more rows are needed and
    // every output is left in place instead.
    template <int slot, bool draining>
    __attribute__((target("avx"), always_inline)) static inline void step(SectionQuad* quads, Rows& rows, float* x,
                                                                          EnvelopeFollower& follower, int i)
    {
        constexpr bool swapped = slot % 2 == 1;
        const float* row = rows[slot];
        __m128 out[numQuads];
        for (int q = 0; q < numQuads; ++q)
        {
            const __m256d in = _mm256_cvtps_pd(_mm_load_ps(row + 4 * q));
            out[q] = _mm256_cvtpd_ps(swapped ? quads[q].tickSwapped(in) : quads[q].tick(in));
        }
        if constexpr (!draining)
        {
            // The inputs for step i + skew.
            float* next = rows[(slot + skew) & ringMask];
            _mm_store_ps(next, shiftIn(out[0], x[i + skew]));
            if constexpr (numQuads == 2)
                _mm_store_ps(next + 4, shiftAcross(out[0], out[1]));
        }
        else
        {
            alignas(16) float outputs[count];
            for (int q = 0; q < numQuads; ++q)
                _mm_store_ps(outputs + 4 * q, out[q]);
            for (int k = 0; k < count - 1; ++k)
                x[i - k * skew] = outputs[k];
        }
        const __m128 lastQuad = out[numQuads - 1];
        const float last = _mm_cvtss_f32(_mm_shuffle_ps(lastQuad, lastQuad, _MM_SHUFFLE(3, 3, 3, 3)));
        x[i - lag] = last;
        follower.follow(i - lag, last);
    }

    __attribute__((target("avx"))) static void stepAt(SectionQuad* quads, Rows& rows, float* x,
                                                      EnvelopeFollower& follower, int i, bool draining)
    {
        static_assert(ringSize == 4, "one case per row");
        switch ((i & ringMask) + (draining ? ringSize : 0))
        {
        case 0:
            step<0, false>(quads, rows, x, follower, i);
            break;
        case 1:
            step<1, false>(quads, rows, x, follower, i);
            break;
        case 2:
            step<2, false>(quads, rows, x, follower, i);
            break;
        case 3:
            step<3, false>(quads, rows, x, follower, i);
            break;
        case 4:
            step<0, true>(quads, rows, x, follower, i);
            break;
        case 5:
            step<1, true>(quads, rows, x, follower, i);
            break;
        case 6:
            step<2, true>(quads, rows, x, follower, i);
            break;
        default:
            step<3, true>(quads, rows, x, follower, i);
            break;
        }
    }

    __attribute__((target("avx"))) static void run(Section* const* sections, float* x, int n,
                                                   EnvelopeFollower& envelopeFollower)
    {
        // A copy, so that the envelope stays in a register rather than in memory that the stores might reach.
        EnvelopeFollower follower = envelopeFollower;
        // Fill: every section but the last runs the samples it is ahead of the steady part...
        for (int k = 0; k < count - 1; ++k)
            runSection(*sections[k], x, 0, (count - 1 - k) * skew);
        // ... and the first rows take the inputs that leaves for the steady part: the block's own samples for
        // section 0, the output of section k - 1 for section k.
        alignas(16) Rows rows;
        for (int i = lag; i < lag + skew; ++i)
            for (int k = 0; k < count; ++k)
                rows[i & ringMask][k] = x[i - k * skew];

        // The sections' coefficients and history, as the fill left it, into the lanes.
        SectionQuad quads[numQuads];
        for (int q = 0; q < numQuads; ++q)
        {
            alignas(32) double values[9][4];
            for (int lane = 0; lane < 4; ++lane)
            {
                const Section& section = *sections[4 * q + lane];
                const auto& c = section.getTargetCoefficients();
                const auto& state = section.getState(0);
                const double fields[9] = { c.b0, c.b1, c.b2, c.a1, c.a2, state.x1, state.x2, state.y1, state.y2 };
                for (int f = 0; f < 9; ++f)
                    values[f][lane] = fields[f];
            }
            quads[q] = { _mm256_load_pd(values[0]), _mm256_load_pd(values[1]), _mm256_load_pd(values[2]),
                         _mm256_load_pd(values[3]), _mm256_load_pd(values[4]), _mm256_load_pd(values[5]),
                         _mm256_load_pd(values[6]), _mm256_load_pd(values[7]), _mm256_load_pd(values[8]) };
        }

        // Whole rounds of the ring with every row known when compiled, and single steps around them.
        const int steady = n - skew; // the steps that still write rows
        int i = lag;
        for (; i < steady && (i & ringMask) != 0; ++i)
            stepAt(quads, rows, x, follower, i, false);
        for (; i + ringMask < steady; i += ringSize)
        {
            step<0, false>(quads, rows, x, follower, i);
            step<1, false>(quads, rows, x, follower, i + 1);
            step<2, false>(quads, rows, x, follower, i + 2);
            step<3, false>(quads, rows, x, follower, i + 3);
        }
        for (; i < n; ++i)
            stepAt(quads, rows, x, follower, i, i >= steady);
        const bool swapped = (n - lag) % 2 == 1;

        for (int q = 0; q < numQuads; ++q)
        {
            const auto& quad = quads[q];
            alignas(32) double values[4][4];
            _mm256_store_pd(values[0], swapped ? quad.xOld : quad.xNew);
            _mm256_store_pd(values[1], swapped ? quad.xNew : quad.xOld);
            _mm256_store_pd(values[2], swapped ? quad.yOld : quad.yNew);
            _mm256_store_pd(values[3], swapped ? quad.yNew : quad.yOld);
            for (int lane = 0; lane < 4; ++lane)
            {
                auto& state = sections[4 * q + lane]->getState(0);
                state.x1 = values[0][lane];
                state.x2 = values[1][lane];
                state.y1 = values[2][lane];
                state.y2 = values[3][lane];
            }
        }

        // Drain: section k still has the last k skews of samples to run.
        for (int k = 1; k < count; ++k)
            runSection(*sections[k], x, n - k * skew, n);
        follower.follow(x, n - lag, n);
        envelopeFollower = follower;
    }
};

// The whole band over a block, in place, and the envelope after it.
void runBand(Cascade& highpass, Cascade& lowpass, float* x, int n, EnvelopeFollower& follower)
{
    // While the band glides to new edges, the toolkit runs it.
    bool ramping = highpass.getNumSections() != numBandSections || lowpass.getNumSections() != numBandSections;
    for (const Cascade* cascade : { &highpass, &lowpass })
        for (int k = 0; k < cascade->getNumSections(); ++k)
            ramping = ramping || cascade->getSection(k).isRamping();
    if (ramping)
    {
        highpass.process(x, n);
        lowpass.process(x, n);
        follower.follow(x, 0, n);
        return;
    }

    // A cascade made flat passes the signal: only its history needs keeping.
    const auto flat = [](Cascade& cascade)
    {
        for (int k = 0; k < cascade.getNumSections(); ++k)
            if (!isPassThrough(cascade.getSection(k)))
                return false;
        return true;
    };
    const bool highpassFlat = flat(highpass), lowpassFlat = flat(lowpass);
    Section* active[2 * numBandSections];
    int count = 0;
    for (Cascade* cascade : { &highpass, &lowpass })
        if (!(cascade == &highpass ? highpassFlat : lowpassFlat))
            for (int k = 0; k < numBandSections; ++k)
                active[count++] = &cascade->getSection(k);

    if (highpassFlat)
        for (int k = 0; k < highpass.getNumSections(); ++k)
            skipPassThrough(highpass.getSection(k), x, n);
    if (avxAvailable.load(std::memory_order_relaxed) && count == SectionRun<2>::count &&
        n >= SectionRun<2>::minimumBlock)
        SectionRun<2>::run(active, x, n, follower);
    else if (avxAvailable.load(std::memory_order_relaxed) && count == SectionRun<1>::count &&
             n >= SectionRun<1>::minimumBlock)
        SectionRun<1>::run(active, x, n, follower);
    else
    {
        for (int k = 0; k < count; ++k)
            runSection(*active[k], x, 0, n);
        follower.follow(x, 0, n);
    }
    if (lowpassFlat)
        for (int k = 0; k < lowpass.getNumSections(); ++k)
            skipPassThrough(lowpass.getSection(k), x, n);
}

//==============================================================================
// The shelf over a run of samples that no evaluation interrupts, its coefficients (gliding or not) and history in
// registers meanwhile.

void shelfMono(Section& shelf, float* x, int n)
{
    Section::State s = shelf.getState(0);
    shelf.forEachSample(n, [&](int i, const Coeffs<double>& c)
                        { x[i] = static_cast<float>(Section::tick(s, c, static_cast<double>(x[i]))); });
    shelf.getState(0) = s;
}

// Two channels share one register, each lane computing exactly what one channel alone would.
__attribute__((always_inline)) inline void shelfStereoSpan(Section& shelf, float* left, float* right, int n)
{
    Section::State& s0 = shelf.getState(0);
    Section::State& s1 = shelf.getState(1);
    __m128d x1 = _mm_setr_pd(s0.x1, s1.x1), x2 = _mm_setr_pd(s0.x2, s1.x2);
    __m128d y1 = _mm_setr_pd(s0.y1, s1.y1), y2 = _mm_setr_pd(s0.y2, s1.y2);
    shelf.forEachSample(
        n,
        [&](int i, const Coeffs<double>& c)
        {
            const __m128d x = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i)));
            const __m128d y = _mm_sub_pd(
                _mm_sub_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(c.b0), x), _mm_mul_pd(_mm_set1_pd(c.b1), x1)),
                                      _mm_mul_pd(_mm_set1_pd(c.b2), x2)),
                           _mm_mul_pd(_mm_set1_pd(c.a1), y1)),
                _mm_mul_pd(_mm_set1_pd(c.a2), y2));
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            const __m128 out = _mm_cvtpd_ps(y);
            _mm_store_ss(left + i, out);
            _mm_store_ss(right + i, _mm_shuffle_ps(out, out, 1));
        });
    _mm_storel_pd(&s0.x1, x1);
    _mm_storeh_pd(&s1.x1, x1);
    _mm_storel_pd(&s0.x2, x2);
    _mm_storeh_pd(&s1.x2, x2);
    _mm_storel_pd(&s0.y1, y1);
    _mm_storeh_pd(&s1.y1, y1);
    _mm_storel_pd(&s0.y2, y2);
    _mm_storeh_pd(&s1.y2, y2);
}

void shelfStereo(Section& shelf, float* left, float* right, int n)
{
    shelfStereoSpan(shelf, left, right, n);
}

// The same with AVX's three-operand instructions, which spare the register copies.
__attribute__((target("avx"))) void shelfStereoAvx(Section& shelf, float* left, float* right, int n)
{
    shelfStereoSpan(shelf, left, right, n);
}

} // namespace

SibilexerProcessor::SibilexerProcessor()
{
    defineParameter(Reduction, "Reduction", { 0.0f, 60.0f }, 0.0f, ReadOut | Square);
    defineParameter(FreqLow, "FreqLow", { minFreqHz, maxFreqHz }, 3500.0f, Logarithmic);
    defineParameter(FreqHigh, "FreqHigh", { minFreqHz, maxFreqHz }, 9000.0f, Logarithmic);
    defineParameter(ListenDetection, "ListenDetection", { 0.0f, 1.0f }, 0.0f, Toggle);
    defineParameter(Threshold, "Threshold", { -120.0f, 0.0f }, -40.0f, 0);
    defineParameter(Strength, "Strength", { 0.5f, 8.0f }, 1.0f, Logarithmic);
    defineParameter(MaxReduction, "MaxReduction", { 0.0f, 60.0f }, 12.0f, Cubic);
    defineParameter(Attack, "Attack", { 1.0f, 50.0f }, 1.5f, Cubic);
    defineParameter(LookAhead, "LookAhead", { 0.0f, maxLookAheadMs }, 2.0f, 0);

    for (int index : { Attack, FreqLow, FreqHigh })
        resendParameter(index);
    reserveEvaluations();
    reset();
}

void SibilexerProcessor::reserveEvaluations()
{
    // Sample i of a block that starts at counter c (below 32) writes slot (i + c + 31) / 32.
    const int lastSlot = (std::max(maxBlockSize, 1) - 1 + 2 * (evaluationInterval - 1)) / evaluationInterval;
    const auto slots = static_cast<size_t>(lastSlot + 1);
    evaluationEnvelopes.assign(slots, 0.0f);
    evaluationTargets.assign(slots, Coeffs<double> {});
}

SibilexerProcessor::~SibilexerProcessor() = default;

void SibilexerProcessor::parameterChanged(int index, float)
{
    switch (index)
    {
    case FreqLow:
    case FreqHigh:
        updateBand();
        break;
    case Attack:
        updateEnvelopeTimes();
        break;
    default:
        break;
    }
}

void SibilexerProcessor::updateBand()
{
    // Half "FreqLow" can lie above half the rate (8.8 kHz at 8 kHz), where the shelf's poles leave the unit circle:
    // the corner is kept just below it.
    const double corner = std::min(static_cast<double>(parameters[FreqLow].value * 0.5f), cornerLimit * sampleRate);
    const double w = 2.0 * pi * corner / sampleRate;
    shelfCos = std::cos(w);
    shelfSin = std::sin(w);
    lastShelfTarget.reset();

    const double rate = sampleRate;
    const double low = std::min(static_cast<double>(parameters[FreqLow].value), cornerLimit * rate);
    const double high = parameters[FreqHigh].value;

    if (parameters[FreqLow].value > minFreqHz)
    {
        bandHighpass._cf.resize(numBandSections);
        for (int k = 0; k < numBandSections; ++k)
            bandHighpass._cf[static_cast<size_t>(k)] =
                orvane::audio::IirBiquadFilter::makeHighpass(low, butterworthQ(k), rate);
        bandHighpass.updateSections();
    }
    else
    {
        bandHighpass.setFlat();
    }

    if (high < maxFreqHz)
    {
        // A low-pass section whose single zero is placed so that the gain is exactly 1 at DC and matches the
        // analog section's at the corner.
        const double fn = std::min(high / rate, 0.5);
        const double c = std::cos(2.0 * pi * fn);
        const double phi0 = (1.0 + c) * 0.5;
        const double phi1 = (1.0 - c) * 0.5;
        bandLowpass._cf.resize(numBandSections);
        for (int k = 0; k < numBandSections; ++k)
        {
            const double q = butterworthQ(k);
            auto section = orvane::audio::IirBiquadFilter::computePoles(fn, q);
            const double h = 1.0 + section.a1 + section.a2;
            const double a0Term = h * h;
            const double a1Term = (1.0 - section.a1 + section.a2) * (1.0 - section.a1 + section.a2);
            const double b1Term =
                ((a1Term * phi1 + a0Term * phi0 - 16.0 * section.a2 * phi0 * phi1) * q * q - a0Term * phi0) / phi1;
            section.b0 = (h + std::sqrt(std::max(b1Term, 0.0))) * 0.5;
            section.b1 = h - section.b0;
            section.b2 = 0.0;
            bandLowpass._cf[static_cast<size_t>(k)] = section;
        }
        bandLowpass.updateSections();
    }
    else
    {
        bandLowpass.setFlat();
    }
}

void SibilexerProcessor::updateEnvelopeTimes()
{
    const float ms = parameters[Attack].value;
    // A time constant of 0 (an attack of 1) gives exp(-inf) = 0: the envelope follows every rise at once.
    const float attackSeconds = (ms - 1.0f) * 0.001f;
    const float releaseSeconds = ms * 0.01f - 0.001f;
    attackCoeff = static_cast<float>(std::exp(-1.0 / (static_cast<double>(attackSeconds) * sampleRate)));
    releaseCoeff = static_cast<float>(std::exp(-1.0 / (static_cast<double>(releaseSeconds) * sampleRate)));
}

int SibilexerProcessor::lookAheadSamples() const
{
    return static_cast<int>(static_cast<double>(parameters[LookAhead].value * 0.001f) * sampleRate + 0.5);
}

float SibilexerProcessor::reductionForLevel(float levelDb, float thresholdDb, float strength, float maxReductionDb)
{
    if (!(maxReductionDb > 0.0f))
        return 0.0f;
    // The error function scaled so that the curve has slope `strength` at its midpoint, where it gives half the
    // largest reduction: sqrt(pi) / 2 = 0.88622695.
    const float half = maxReductionDb * 0.5f;
    return half * (1.0f + std::erf((levelDb - thresholdDb - half / strength) * strength * 0.88622695f / half));
}

// High shelf of the Audio EQ Cookbook (R. Bristow-Johnson) at half "FreqLow" with shelf slope 1 and a gain of
// -reductionDb.
Coeffs<double> SibilexerProcessor::shelfCoefficients(float reductionDb) const
{
    const double a = std::sqrt(static_cast<double>(std::pow(10.0f, -0.05f * reductionDb)));
    const double cs = shelfCos;
    const double sn = shelfSin;
    const double beta = std::sqrt(a) * std::sqrt(2.0) * sn;
    const double a0 = (a + 1.0) - (a - 1.0) * cs + beta;
    Coeffs<double> c;
    c.a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cs) / a0;
    c.a2 = ((a + 1.0) - (a - 1.0) * cs - beta) / a0;
    c.b0 = a * ((a + 1.0) + (a - 1.0) * cs + beta) / a0;
    c.b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cs) / a0;
    c.b2 = a * ((a + 1.0) + (a - 1.0) * cs - beta) / a0;
    return c;
}

void SibilexerProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    QVK_CHECK(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = lookAheadSamples();
    processingInfoStruct->tempoSynced = false;
    processingInfoStruct->historySamples = 0;

    double ring = 0.0;
    if (parameters[ListenDetection].value > 0.0f)
    {
        for (const auto* cascade : { &bandHighpass, &bandLowpass })
            for (int s = 0; s < cascade->getNumSections(); ++s)
                ring += ringSamples(cascade->getSection(s).getTargetCoefficients());
    }
    else
    {
        // The reduction follows the signal; the deepest shelf rings longest, so that bound holds whatever the
        // audio does (and the host is told one value per setting, not one per block).
        ring = std::max(ringSamples(shelf.getTargetCoefficients()),
                        ringSamples(shelfCoefficients(parameters[MaxReduction].value)));
    }
    processingInfoStruct->tailSeconds = ring * inverseSampleRate;
}

bool SibilexerProcessor::prepare(int numIn, int numOut, double rate, int maxBlock)
{
    if (!isSupportedLayout(numIn, numOut) || !(rate > 0.0) || !std::isfinite(rate))
        return false;
    storeFormat(numIn, numOut, rate, maxBlock);
    avxAvailable.store(hasAvx(), std::memory_order_relaxed);
    lookAhead.reserve(static_cast<int>(rate * static_cast<double>(maxLookAheadMs * 0.001f) + 0.5));
    detection.ensureDimensions(1, std::max(maxBlock, 1));
    reserveEvaluations();
    for (int index : { Attack, FreqLow, FreqHigh })
        resendParameter(index);
    const int bandRamp = static_cast<int>(rate * 0.05);
    bandHighpass.setRampLength(bandRamp);
    bandLowpass.setRampLength(bandRamp);
    shelf.setRampLength(static_cast<int>(rate * 0.001));
    return true;
}

void SibilexerProcessor::reset()
{
    envelope = 0.0f;
    bandHighpass.reset();
    bandLowpass.reset();
    shelf.reset();
    lookAhead.clear();
    evaluationCounter = 0;
}

void SibilexerProcessor::process(float** channels, int numSamples)
{
    const int numChannels = numOutputChannels;
    if (channels == nullptr || channels[0] == nullptr || (numChannels == 2 && channels[1] == nullptr))
        return;
    // The detection signal holds one prepared block; longer calls run as several blocks.
    const int chunk = std::max(maxBlockSize, 1);
    float largestReduction = -1.0f;
    for (int start = 0; start < numSamples; start += chunk)
    {
        float* block[2] = { channels[0] + start, numChannels == 2 ? channels[1] + start : nullptr };
        processBlock(block, std::min(chunk, numSamples - start), largestReduction);
    }
    // A call that held no evaluation keeps the previous read-out.
    if (largestReduction >= 0.0f)
        parameters[Reduction].value = largestReduction;
}

void SibilexerProcessor::processBlock(float** channels, int n, float& largestReduction)
{
    const int numChannels = numOutputChannels;
    detection.ensureDimensions(1, n);
    float* band = detection.getWritableChannel(0);
    if (band == nullptr)
        return;
    if (numInputChannels == 1)
    {
        orvane::audio::vectorCopy(channels[0], band, n);
    }
    else
    {
        // The mean in one pass: the same sum and product as an addition followed by a scaling.
        const float* left = channels[0];
        const float* right = channels[1];
        for (int i = 0; i < n; ++i)
            band[i] = (left[i] + right[i]) * 0.5f;
    }
    EnvelopeFollower follower { attackCoeff, releaseCoeff, envelope, evaluationCounter, evaluationEnvelopes.data() };
    runBand(bandHighpass, bandLowpass, band, n, follower);
    envelope = follower.envelope;

    // The evaluations of the block: the j-th falls on sample 32 j - counter. They do not depend on one another, so
    // they are worked out together here, one step for all of them at a time (so that the CPU overlaps the long
    // chains of the logarithm, the error function and the power), and the shelf takes each new target as it
    // reaches its sample.
    const int firstSlot = evaluationCounter == 0 ? 0 : 1;
    const int numSlots = (n - 1 + evaluationCounter) / evaluationInterval + 1;
    evaluateReductions(firstSlot, numSlots, largestReduction);

    const bool listening = parameters[ListenDetection].value > 0.0f;
    if (listening)
        for (int c = 0; c < numChannels; ++c)
            orvane::audio::vectorCopy(band, channels[c], n);

    // A new look-ahead length clears the lines (within what prepare reserved, so without allocating).
    lookAhead.setDelay(lookAheadSamples());
    lookAhead.processBlock(channels, numChannels, n);
    if (listening)
    {
        // Listening, the shelf is neither applied nor stepped, but it still takes every new target.
        for (int j = firstSlot; j < numSlots; ++j)
            shelf.setTargetCoefficients(evaluationTargets[static_cast<size_t>(j)]);
    }
    else if (numChannels == 2)
    {
        reduce<2>(channels, n, firstSlot);
    }
    else
    {
        reduce<1>(channels, n, firstSlot);
    }
    evaluationCounter = (evaluationCounter + n) % evaluationInterval;
}

// The shelf on the delayed audio, one sample at a time on every channel: from each evaluation sample on with the
// target that evaluation gave, with the shelf's coefficients and history in registers in between.
template <int numChannels> void SibilexerProcessor::reduce(float** channels, int n, int firstSlot)
{
    const int numSlots = (n - 1 + evaluationCounter) / evaluationInterval + 1;
    int slot = firstSlot;
    for (int begin = 0; begin < n;)
    {
        if (slot < numSlots && slot * evaluationInterval - evaluationCounter == begin)
            shelf.setTargetCoefficients(evaluationTargets[static_cast<size_t>(slot++)]);
        // Up to the next evaluation sample.
        const int end = slot < numSlots ? slot * evaluationInterval - evaluationCounter : n;
        if constexpr (numChannels == 2)
        {
            if (avxAvailable.load(std::memory_order_relaxed))
                shelfStereoAvx(shelf, channels[0] + begin, channels[1] + begin, end - begin);
            else
                shelfStereo(shelf, channels[0] + begin, channels[1] + begin, end - begin);
        }
        else
        {
            shelfMono(shelf, channels[0] + begin, end - begin);
        }
        begin = end;
    }
}

void SibilexerProcessor::evaluateReductions(int firstSlot, int numSlots, float& largestReduction)
{
    // In place: the envelope becomes the level in dB, then the reduction in dB.
    float* values = evaluationEnvelopes.data();
    for (int j = firstSlot; j < numSlots; ++j)
    {
        const float envelopeValue = values[j];
        values[j] = envelopeValue == 0.0f ? -200.0f : std::max(20.0f * std::log10(envelopeValue), -200.0f);
    }
    const float threshold = parameters[Threshold].value, strength = parameters[Strength].value;
    const float maxReduction = parameters[MaxReduction].value;
    for (int j = firstSlot; j < numSlots; ++j)
    {
        values[j] = reductionForLevel(values[j], threshold, strength, maxReduction);
        largestReduction = std::max(largestReduction, values[j]);
    }
    for (int j = firstSlot; j < numSlots; ++j)
    {
        // A level far below the threshold (or far above it) gives the same reduction time after time.
        const float r = values[j];
        if (!lastShelfTarget || lastShelfTarget->first != r)
            lastShelfTarget.emplace(r, shelfCoefficients(r));
        evaluationTargets[static_cast<size_t>(j)] = lastShelfTarget->second;
    }
}

} // namespace orvane::dspprocessors

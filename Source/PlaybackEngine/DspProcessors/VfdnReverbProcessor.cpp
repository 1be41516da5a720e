#include "Source/PlaybackEngine/DspProcessors/VfdnReverbProcessor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/IvnDecorrelation.h"
#include "Source/Utils/DSP/RampedGain.h"
#include "Source/Utils/DSP/SampleDelay.h"
#include "Source/Utils/DSP/Signals.h"
#include "assert/QvkAssert.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <immintrin.h>
#define VELMORA_REVERB_SSE 1
#endif

namespace orvane::dspprocessors
{

using orvane::audio::CircularSampleBuffer;
using orvane::audio::ImprovedVelvetNoiseDecorrelation;
using orvane::audio::RampedGain;
using orvane::audio::SampleDelay;
using orvane::audio::Signal;
using orvane::audio::SparseFirFilter;
namespace Biquad = orvane::audio::IirBiquadFilter;

namespace
{

constexpr double twoPi = 6.283185307179586;
constexpr int maxGroups = VfdnReverbProcessor::maxLines / 4;
constexpr float maxPreDelayMs = 500.0f;
constexpr float maxRoomScale = 4.0f;
constexpr float maxModAmpMs = 1.0f;
// The latest early reflection and the span of a velvet-noise decorrelator, for the tail estimate.
constexpr double lastEarlyReflectionSeconds = 0.11;

//==============================================================================
// Four lanes of single-precision floats: one group of four delay lines filtered by one instruction per term.

struct alignas(16) Lanes
{
    float v[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
};

#if VELMORA_REVERB_SSE
struct F4
{
    __m128 v;
};
inline F4 load(const float* p)
{
    return { _mm_load_ps(p) };
}
inline void store(float* p, F4 a)
{
    _mm_store_ps(p, a.v);
}
inline F4 splat(float x)
{
    return { _mm_set1_ps(x) };
}
inline F4 operator+(F4 a, F4 b)
{
    return { _mm_add_ps(a.v, b.v) };
}
inline F4 operator-(F4 a, F4 b)
{
    return { _mm_sub_ps(a.v, b.v) };
}
inline F4 operator*(F4 a, F4 b)
{
    return { _mm_mul_ps(a.v, b.v) };
}
inline F4 loadUnaligned(const float* p)
{
    return { _mm_loadu_ps(p) };
}
inline void storeUnaligned(float* p, F4 a)
{
    _mm_storeu_ps(p, a.v);
}
/** Brings the cache lines of the next 32 samples at p towards the core. */
inline void prefetch(const float* p)
{
    _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + 16), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + 31), _MM_HINT_T0);
}
/** Rows a, b, c, d become columns: afterwards a holds the first element of each, and so on. */
inline void transpose(F4& a, F4& b, F4& c, F4& d)
{
    _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v);
}
#else
struct F4
{
    float v[4];
};
inline F4 load(const float* p)
{
    return { { p[0], p[1], p[2], p[3] } };
}
inline void store(float* p, F4 a)
{
    for (int k = 0; k < 4; ++k)
        p[k] = a.v[k];
}
inline F4 splat(float x)
{
    return { { x, x, x, x } };
}
inline F4 operator+(F4 a, F4 b)
{
    return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } };
}
inline F4 operator-(F4 a, F4 b)
{
    return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } };
}
inline F4 operator*(F4 a, F4 b)
{
    return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } };
}
inline F4 loadUnaligned(const float* p)
{
    return load(p);
}
inline void storeUnaligned(float* p, F4 a)
{
    store(p, a);
}
inline void prefetch(const float*) {}
inline void transpose(F4& a, F4& b, F4& c, F4& d)
{
    F4* rows[4] = { &a, &b, &c, &d };
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            std::swap(rows[i]->v[j], rows[j]->v[i]);
}
#endif

inline F4 load(const Lanes& lanes)
{
    return load(lanes.v);
}
inline void store(Lanes& lanes, F4 a)
{
    store(lanes.v, a);
}

//==============================================================================
// Delay lengths in samples at 44100 Hz and room scale 1: primes, spread so that no two lines share a mode.

constexpr int lengths8[8] = { 839, 947, 1069, 1213, 1373, 1549, 1753, 1979 };
constexpr int lengths12[12] = { 839, 911, 991, 1069, 1163, 1259, 1373, 1487, 1613, 1753, 1901, 2063 };
constexpr int lengths16[16] = { 839,  887,  947,  1009, 1069, 1151, 1213, 1289,
                                1373, 1459, 1549, 1657, 1753, 1861, 1979, 2099 };
constexpr int lengths24[24] = { 839,  877,  911,  947,  991,  1031, 1069, 1117, 1163, 1213, 1259, 1319,
                                1373, 1427, 1487, 1549, 1613, 1693, 1753, 1823, 1901, 1979, 2063, 2143 };

const int* lengthTable(int lines)
{
    switch (lines)
    {
    case 12:
        return lengths12;
    case 16:
        return lengths16;
    case 24:
        return lengths24;
    default:
        return lengths8;
    }
}

/** The longest length line j has in any of the tables. */
int longestLength(int line)
{
    int longest = 0;
    for (int lines : { 8, 12, 16, 24 })
        if (line < lines)
            longest = std::max(longest, lengthTable(lines)[line]);
    return longest;
}

//==============================================================================
// The mixes. Each sign matrix is an orthogonal +-1 (Hadamard) matrix; with its scale the mix is lossless.
// Row i, column j: the sign of v_j in m_i.

constexpr const char* signs8[8] = { "++++++++", "--+--+++", "+--+-+-+", "-+--++-+",
                                    "++----++", "---++-++", "+-+-+--+", "-+++---+" };

constexpr const char* signs12[12] = { "++++++++++++", "+-+--+++--+-", "++-+-+-+---+", "+++-+--++---",
                                      "-+---+-++++-", "+-----++++-+", "-+++--++-+--", "---++++++---",
                                      "+--++--+-++-", "-+--+-++--++", "--++---++-++", "--+-++-+-+-+" };

constexpr const char* signs16[16] = { "++++++++++++++++", "--+++----+++--++", "++++------+-++-+", "--++-++++-+----+",
                                      "+++-++--+-+---+-", "--+-+-++--+-+++-", "+++---++-+++----", "--+--+--++++++--",
                                      "+---++-+--+++--+", "-+--+-+-+-++-+-+", "+-----+-+++-+-++", "-+---+-+-++--+++",
                                      "+--++++--++--+--", "-+-++--++++-+---", "+--+---++-++-++-", "-+-+-++---+++-+-" };

constexpr const char* signs24[24] = {
    "++++++++++++++++++++++++", "++-+--+-+-+-+--+++--++--", "-------+----++-+++++++++", "---+-+++++--+++-+---+--+",
    "+---+++---+-+-+++-++---+", "--+-+---+++-+-+--++-++-+", "+++-+--++----++++----+-+", "-++-+++-----++++-+--+-+-",
    "-++++-++--+-----+-+-+-++", "-+++-+--+---+-+-+-++-++-", "-+-++---+++-++-+---+--++", "+-++--+--+----++---+++++",
    "++-++----+---++-+++++---", "+-+-+-++++--+---++-+--+-", "++++-+-+-+--+--+-++----+", "++---+-++-+---+--+-++-++",
    "---+++-+-++---++++---++-", "+-++++-+--+-++-----+++--", "-++--++--++--+--++-+-+-+", "++----++-++-+++---+--++-",
    "+--++++-+----+---++--+++", "--++--+++-+--+++-+++----", "-+--++++++-----+--++++--", "+-+--+--+++--+-++-+-+-+-"
};

// The 8 and 16 point signs are a Walsh-Hadamard matrix with reordered columns and alternating row signs:
// sign(i, j) = (-1)^i (-1)^popcount(i & column[j]). The mix is then one fast Walsh-Hadamard transform.
constexpr int columns8[8] = { 0, 2, 7, 4, 6, 5, 3, 1 };
constexpr int columns16[16] = { 0, 8, 9, 13, 3, 2, 14, 6, 10, 15, 1, 7, 4, 12, 11, 5 };

constexpr int popcount(int x)
{
    int count = 0;
    for (; x != 0; x &= x - 1)
        ++count;
    return count;
}

template <int N> constexpr bool walshFormMatches(const char* const (&signs)[N], const int (&columns)[N])
{
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
        {
            const bool positive = ((i + popcount(i & columns[j])) % 2) == 0;
            if ((signs[i][j] == '+') != positive)
                return false;
        }
    return true;
}
static_assert(walshFormMatches(signs8, columns8), "the 8-point butterflies give the 8-point signs");
static_assert(walshFormMatches(signs16, columns16), "the 16-point butterflies give the 16-point signs");

// The 12 and 24 point matrices have no butterfly structure: their rows are summed column by column.
template <int N> struct SignTable
{
    bool positive[N][N]; // row i, column j
};

template <int N> constexpr SignTable<N> makeSignTable(const char* const (&signs)[N])
{
    SignTable<N> table {};
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            table.positive[i][j] = signs[i][j] == '+';
    return table;
}

constexpr auto signTable12 = makeSignTable(signs12);
constexpr auto signTable24 = makeSignTable(signs24);

//==============================================================================
// Velvet-noise decorrelation as the network uses it: the taps of one sequence, read from a history in which the
// signal lies contiguously, so that a block is filtered several vectors of samples at a time, the sums in registers.

struct VelvetTaps
{
    int count = 0;
    std::ptrdiff_t offset[ImprovedVelvetNoiseDecorrelation::numTaps] = {};
    float gain[ImprovedVelvetNoiseDecorrelation::numTaps] = {};
};

/** The taps of a decorrelator configured with this sequence, rate and block size. Allocates. */
VelvetTaps makeVelvetTaps(int sequence, double sampleRate, int maxBlockSize)
{
    ImprovedVelvetNoiseDecorrelation decorrelator;
    decorrelator.configure(sequence, sampleRate, maxBlockSize);
    VelvetTaps taps;
    for (const auto& impulse : decorrelator.getImpulses())
        if (taps.count < ImprovedVelvetNoiseDecorrelation::numTaps)
        {
            taps.offset[taps.count] = impulse.offset;
            taps.gain[taps.count] = impulse.gain;
            ++taps.count;
        }
    return taps;
}

/** One sample of x filtered by the taps, in their order: the first tap's product starts the sum, every further
    one is added, so the result is exactly that of a sparse FIR filter that multiplies by the first tap and then
    adds the products of the others. */
inline float velvetOne(const float* x, const VelvetTaps& taps)
{
    float acc = taps.gain[0] * x[-taps.offset[0]];
    for (int t = 1; t < taps.count; ++t)
        acc = acc + x[-taps.offset[t]] * taps.gain[t];
    return acc;
}

/** How a filtered line joins an output tap: it starts the sum, is added to it, or has the sum subtracted from it. */
enum class TapFold
{
    start,
    add,
    subtractSum
};

inline float foldOne(TapFold fold, float sum, float line)
{
    return fold == TapFold::start ? line : fold == TapFold::add ? sum + line : line - sum;
}

/** Channels of samples that lie contiguously: a history of a fixed length before a cursor, then room for a block.
    When a block would not fit, the history moves back to the start (once in several blocks). */
class LinearHistory
{
public:
    /** Allocates. */
    void prepare(int numChannels, int historyLength, int maxBlockSize)
    {
        history = historyLength;
        // Room for two blocks: the history moves at most every other block (a copy of it is cheaper than the
        // cache misses of a larger buffer); 4 samples more for stores four at a time.
        stride = (history + 2 * maxBlockSize + 4 + 15) / 16 * 16;
        channels = numChannels;
        data.assign(static_cast<size_t>(stride) * static_cast<size_t>(channels), 0.0f);
        cursor = history;
    }
    /** Zeros the history of the first numChannels channels. */
    void clear(int numChannels)
    {
        for (int c = 0; c < std::min(numChannels, channels); ++c)
            std::fill(at(c) - history, at(c), 0.0f);
    }
    /** Makes room for a block of n samples at the cursor. */
    void makeRoom(int n)
    {
        if (cursor + n + 4 <= stride)
            return;
        for (int c = 0; c < channels; ++c)
        {
            float* base = data.data() + static_cast<size_t>(c) * static_cast<size_t>(stride);
            std::copy(base + cursor - history, base + cursor, base);
        }
        cursor = history;
    }
    /** Channel c at the cursor: the samples before it are its history. */
    float* at(int c) { return data.data() + static_cast<size_t>(c) * static_cast<size_t>(stride) + cursor; }
    void advance(int n) { cursor += n; }

private:
    std::vector<float> data;
    int history = 0;
    int stride = 0;
    int channels = 0;
    int cursor = 0;
};

//==============================================================================
// A wet filter while no coefficient ramp runs: the direct form I recursion of the toolkit's biquad, in double, both
// channels side by side. Per channel the arithmetic is exactly the toolkit's, term for term. (Running the sections
// one after the other on each sample would overlap their recursions, but needs more registers than there are.)

#if VELMORA_REVERB_SSE
template <bool twoChannels> void biquadLanes(Biquad::DF1Processor<double>& section, float* left, float* right, int n)
{
    const auto& c = section.getTargetCoefficients();
    auto& s0 = section.getState(0);
    auto& s1 = section.getState(1);
    const __m128d b0 = _mm_set1_pd(c.b0), b1 = _mm_set1_pd(c.b1), b2 = _mm_set1_pd(c.b2);
    const __m128d a1 = _mm_set1_pd(c.a1), a2 = _mm_set1_pd(c.a2);
    __m128d x1 = _mm_set_pd(s1.x1, s0.x1), x2 = _mm_set_pd(s1.x2, s0.x2);
    __m128d y1 = _mm_set_pd(s1.y1, s0.y1), y2 = _mm_set_pd(s1.y2, s0.y2);
    for (int i = 0; i < n; ++i)
    {
        const __m128d x = twoChannels ? _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i)))
                                      : _mm_cvtps_pd(_mm_load_ss(left + i));
        __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), _mm_mul_pd(b1, x1));
        y = _mm_add_pd(y, _mm_mul_pd(b2, x2));
        y = _mm_sub_pd(y, _mm_mul_pd(a1, y1));
        y = _mm_sub_pd(y, _mm_mul_pd(a2, y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        const __m128 out = _mm_cvtpd_ps(y);
        _mm_store_ss(left + i, out);
        if (twoChannels)
            _mm_store_ss(right + i, _mm_shuffle_ps(out, out, 1));
    }
    _mm_storel_pd(&s0.x1, x1);
    _mm_storel_pd(&s0.x2, x2);
    _mm_storel_pd(&s0.y1, y1);
    _mm_storel_pd(&s0.y2, y2);
    if (twoChannels)
    {
        _mm_storeh_pd(&s1.x1, x1);
        _mm_storeh_pd(&s1.x2, x2);
        _mm_storeh_pd(&s1.y1, y1);
        _mm_storeh_pd(&s1.y2, y2);
    }
}
#endif

/** A wet filter over the wet channels: both, or with one output channel only the one that reaches it (its state is
    the section's first). */
void runWetFilter(Biquad::DF1Processor<double>& section, float* const* wet, bool stereo, int n)
{
#if VELMORA_REVERB_SSE
    if (!section.isRamping())
    {
        if (stereo)
            biquadLanes<true>(section, wet[0], wet[1], n);
        else
            biquadLanes<false>(section, wet[1], nullptr, n);
        return;
    }
#endif
    if (stereo)
        section.process(wet, 2, n);
    else
        section.process(wet + 1, 1, n);
}

//==============================================================================
struct ModulatedDelayLine
{
    int32_t readOffset = 0;
    float readCoefficient = 0.0f;
    float length = 0.0f;
    CircularSampleBuffer<float> ring;
    float lastOutput = 0.0f;
};

/** Where a line reads for a delay of delaySamples (at least 1.5): the older of two neighbouring samples at
    readOffset from the write position, and the coefficient eta of the first-order all-pass between them,
    y = older + eta (newer - y_prev). While the top damping acts (every preset at the usual rates), eta is the
    fractional part of the read position itself. Where nothing damps the top (FeedbackTop at half the rate or
    above), a coefficient near -1 would put the all-pass's pole next to half the rate, where every change of the
    modulated coefficient leaves a ringing behind that the feedback loop pumps up until the reverb rings longer
    than set, or runs away: there the split is chosen so that eta = (1 - d) / (1 + d) delays the newer sample by
    d in [0.5, 1.5), eta in (-1/5, 1/3] (V. Valimaki, T. Laakso, "Principles of fractional delay filters",
    ICASSP 2000). */
inline void setReadPosition(float delaySamples, bool topUndamped, int32_t& readOffset, float& readCoefficient)
{
    if (!topUndamped)
    {
        const float position = -delaySamples;
        const float whole = std::floor(position);
        readOffset = static_cast<int32_t>(whole);
        readCoefficient = position - whole;
        return;
    }
    const float newerDelay = std::floor(delaySamples - 0.5f);
    const float d = delaySamples - newerDelay;
    readOffset = -static_cast<int32_t>(newerDelay) - 1;
    readCoefficient = (1.0f - d) / (1.0f + d);
}

struct ShelfLanes
{
    Lanes a1, a2, b0, b1, b2;
};

struct ShelfStateLanes
{
    Lanes s1, s2;
};

struct TopDampingLanes
{
    Lanes b0, b1, a1, prevOut, prevIn;
};

float levelFromDb(float db)
{
    return std::pow(10.0f, db * 0.05f);
}

/** A filter frequency kept just below half the rate: at or above it a shelf's poles would reach the unit circle
    (a 5 kHz split at 8 kHz), and a cosine of 2 pi f / fs would fold the frequency back onto a lower one (15 kHz
    damping at 16 kHz lands on 1 kHz). */
double belowHalfTheRate(double hz, double fs)
{
    return std::min(hz, 0.49 * fs);
}

/** The high-shelf section of the Audio EQ Cookbook (R. Bristow-Johnson) with shelf slope 1: gain 1 at 0 Hz and
    ratio at half the sample rate. */
Biquad::Coeffs<double> makeHighShelf(double f0, double ratio, double fs)
{
    const double A = std::sqrt(ratio);
    const double w = twoPi * belowHalfTheRate(f0, fs) / fs;
    const double cw = std::cos(w);
    const double e = A + 1.0;
    const double f = A - 1.0;
    const double k = 2.0 * std::sqrt(A) * std::sin(w) * 0.7071067811865475;
    const double a0 = e - f * cw + k;
    Biquad::Coeffs<double> c;
    c.b0 = A * (e + f * cw + k) / a0;
    c.b1 = -2.0 * A * (f + e * cw) / a0;
    c.b2 = A * (e + f * cw - k) / a0;
    c.a1 = 2.0 * (f - e * cw) / a0;
    c.a2 = (e - f * cw - k) / a0;
    return c;
}

void setLane(Lanes& lanes, int lane, float value)
{
    lanes.v[lane] = value;
}

void setShelfLane(ShelfLanes& shelf, int lane, const Biquad::Coeffs<double>& c, float bScale)
{
    setLane(shelf.a1, lane, static_cast<float>(c.a1));
    setLane(shelf.a2, lane, static_cast<float>(c.a2));
    setLane(shelf.b0, lane, static_cast<float>(c.b0) * bScale);
    setLane(shelf.b1, lane, static_cast<float>(c.b1) * bScale);
    setLane(shelf.b2, lane, static_cast<float>(c.b2) * bScale);
}

Biquad::Coeffs<float> shelfLane(const ShelfLanes& shelf, int lane)
{
    return { shelf.a1.v[lane], shelf.a2.v[lane], shelf.b0.v[lane], shelf.b1.v[lane], shelf.b2.v[lane] };
}

} // namespace

//==============================================================================
struct alignas(64) VfdnState
{
    ShelfLanes lowMidShelf[maxGroups];
    ShelfLanes midHighShelf[maxGroups];
    ShelfStateLanes lowMidShelfState[maxGroups];
    ShelfStateLanes midHighShelfState[maxGroups];
    TopDampingLanes topDamping[maxGroups];
    ModulatedDelayLine lines[VfdnReverbProcessor::maxLines];
    // The decorrelators at the network's inputs (line j: sequence j) and outputs (line j: sequence 32 + j). Every
    // line of one side is fed the same signal, so the inputs keep one history per side; each output one per line,
    // which is also where the network writes the line's output.
    VelvetTaps velvetIn[VfdnReverbProcessor::maxLines];
    VelvetTaps velvetOut[VfdnReverbProcessor::maxLines];
    LinearHistory velvetInHistory;
    LinearHistory lineOutput;
    // The early reflections' decorrelators, left with sequence 31 and right with 63, and their history.
    VelvetTaps velvetEarly[2];
    LinearHistory earlyHistory;
    RampedGain dryGain { 1024.0, 0.0f };
    RampedGain lateGain { 1024.0, 0.0f };
    RampedGain earlyGain { 1024.0, 0.0f };
    Signal<float> lineInput;
    Signal<float> early, scratch, wet;
    float modPhase = 0.0f;
    float modPhaseStep = 0.0f;
    float modSin = 0.0f;
    float modCos = 0.0f;
    float modDepth = 0.0f;
    // (cos, sin) of each line's modulation phase offset; the first numLines entries are used.
    std::array<std::pair<float, float>, VfdnReverbProcessor::maxLines> modOffsets {};
    Biquad::DF1Processor<double> lowCut, highCut, peak;
    SparseFirFilter earlyReflections[2];
    SampleDelay<float, 2> preDelay;
    int32_t modInterval = 32;
    int32_t modCounter = 0;
    // FeedbackTop at or above the limit below half the rate: no top damping, and the lines read as
    // setReadPosition says.
    bool topUndamped = false;
    // Whether the eight-lane kernels run (the processor supports them, and they are allowed).
    bool wide = false;

    VfdnState()
    {
        for (int g = 0; g < maxGroups; ++g)
            for (int lane = 0; lane < 4; ++lane)
            {
                lowMidShelf[g].b0.v[lane] = 1.0f;
                midHighShelf[g].b0.v[lane] = 1.0f;
                topDamping[g].b0.v[lane] = 1.0f;
            }
    }
};

//==============================================================================
// The inner loops, in two copies: four lanes (SSE2, every x86-64 processor) and eight lanes (AVX).

namespace
{
constexpr int maxStretch = 32; // the modulation interval
constexpr int stretchRoom = maxStretch + 4;

namespace four
{
using V = F4;
constexpr int lanesV = 4;
#include "Source/PlaybackEngine/DspProcessors/VfdnReverbKernels.inc"
} // namespace four

#if VELMORA_REVERB_SSE && defined(__GNUC__)
#define VELMORA_REVERB_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx")
namespace eight
{
struct F8
{
    __m256 v;
};
inline F8 splatAs(float x, F8)
{
    return { _mm256_set1_ps(x) };
}
inline F8 loadAs(const float* p, F8)
{
    return { _mm256_load_ps(p) };
}
inline F8 loadUnalignedAs(const float* p, F8)
{
    return { _mm256_loadu_ps(p) };
}
inline void store(float* p, F8 a)
{
    _mm256_store_ps(p, a.v);
}
inline void storeUnaligned(float* p, F8 a)
{
    _mm256_storeu_ps(p, a.v);
}
inline F8 operator+(F8 a, F8 b)
{
    return { _mm256_add_ps(a.v, b.v) };
}
inline F8 operator-(F8 a, F8 b)
{
    return { _mm256_sub_ps(a.v, b.v) };
}
inline F8 operator*(F8 a, F8 b)
{
    return { _mm256_mul_ps(a.v, b.v) };
}
/** Two groups' four lanes as one vector, the first in the low half. */
inline F8 joinGroups(F4 low, F4 high)
{
    return { _mm256_insertf128_ps(_mm256_castps128_ps256(low.v), high.v, 1) };
}
/** Group h (0 or 1) of a vector of two. */
inline F4 part(F8 x, int h)
{
    return { h == 0 ? _mm256_castps256_ps128(x.v) : _mm256_extractf128_ps(x.v, 1) };
}
using V = F8;
constexpr int lanesV = 8;
#include "Source/PlaybackEngine/DspProcessors/VfdnReverbKernels.inc"
} // namespace eight
#pragma GCC pop_options
#endif

/** Runs f with the kernels the state asks for. */
template <typename F> void withKernels(const VfdnState& s, F&& f)
{
#if VELMORA_REVERB_WIDE
    if (s.wide)
    {
        f(eight::Kernels {});
        return;
    }
#endif
    (void)s;
    f(four::Kernels {});
}

std::atomic<bool> wideKernelsAllowed { true };

bool wideKernelsSupported()
{
#if VELMORA_REVERB_WIDE
    if (!wideKernelsAllowed.load(std::memory_order_relaxed))
        return false;
    // Also true only where the operating system keeps the AVX registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}
} // namespace

void VfdnReverbProcessor::allowWideKernels(bool allowed)
{
    wideKernelsAllowed.store(allowed, std::memory_order_relaxed);
}

//==============================================================================
VfdnReverbProcessor::VfdnReverbProcessor() : state(new VfdnState())
{
    defineParameter(Quality, "Quality", { 1.0f, 4.0f }, 3.0f, Stepped);
    defineParameter(VelvetIn, "VelvetIn", { 0.0f, 1.0f }, 1.0f, Toggle);
    defineParameter(VelvetOut, "VelvetOut", { 0.0f, 1.0f }, 0.0f, Toggle);
    defineParameter(DryLevel, "DryLevel", { -60.0f, 20.0f }, 0.0f, 0);
    defineParameter(LateLevel, "LateLevel", { -60.0f, 20.0f }, -20.0f, 0);
    defineParameter(ERDirect, "ERDirect", { -60.0f, 20.0f }, -20.0f, 0);
    defineParameter(ERtoLate, "ERtoLate", { -60.0f, 20.0f }, -20.0f, 0);
    defineParameter(PreDelay, "PreDelay", { 0.0f, maxPreDelayMs }, 0.0f, Cubic);
    defineParameter(Stereo, "Stereo", { 0.0f, 150.0f }, 100.0f, 0);
    defineParameter(ModFreq, "ModFreq", { 0.0f, 10.0f }, 1.0f, Cubic);
    defineParameter(ModAmp, "ModAmp", { 0.0f, maxModAmpMs }, 0.07f, Cubic);
    defineParameter(ModType, "ModType", { 0.0f, 1.0f }, 0.0f, Stepped);
    defineParameter(ReverbTimeMs, "ReverbTimeMs", { 100.0f, 10000.0f }, 2500.0f, Cubic);
    defineParameter(LateRoomScale, "LateRoomScale", { 0.5f, maxRoomScale }, 1.0f, Logarithmic);
    defineParameter(TimeLow, "TimeLow", { 50.0f, 200.0f }, 100.0f, Logarithmic);
    defineParameter(TimeMid, "TimeMid", { 50.0f, 200.0f }, 75.0f, Logarithmic);
    defineParameter(TimeHigh, "TimeHigh", { 50.0f, 200.0f }, 50.0f, Logarithmic);
    defineParameter(FeedbackTop, "FeedbackTop", { 500.0f, 20000.0f }, 15000.0f, Logarithmic);
    defineParameter(LowMidFreq, "LowMidFreq", { 50.0f, 500.0f }, 200.0f, Logarithmic);
    defineParameter(MidHighFreq, "MidHighFreq", { 1000.0f, 10000.0f }, 5000.0f, Logarithmic);
    defineParameter(LowCut, "LowCut", { 10.0f, 25000.0f }, 100.0f, Logarithmic);
    defineParameter(HighCut, "HighCut", { 10.0f, 25000.0f }, 10000.0f, Logarithmic);
    defineParameter(PeakFreq, "PeakFreq", { 10.0f, 25000.0f }, 1000.0f, Logarithmic);
    defineParameter(PeakGain, "PeakGain", { -24.0f, 24.0f }, 0.0f, 0);
    defineParameter(PeakQ, "PeakQ", { 0.05f, 16.0f }, 1.4142135f, Logarithmic);

    for (int index : { DryLevel, LateLevel, ERDirect, ERtoLate, ModAmp, LateRoomScale, ReverbTimeMs, LowCut, HighCut,
                       PeakFreq, Quality, PreDelay, FeedbackTop })
        resendParameter(index);
}

VfdnReverbProcessor::~VfdnReverbProcessor() = default;

float VfdnReverbProcessor::levelGain(int index, float value) const
{
    // The minimum is silence, not -60 dB.
    return value > parameters[static_cast<size_t>(index)].min ? levelFromDb(value) : 0.0f;
}

void VfdnReverbProcessor::parameterChanged(int index, float value)
{
    auto& s = *state;
    const double fs = sampleRate;
    switch (index)
    {
    case Quality:
    {
        const int n = static_cast<int>(value);
        numLines = n == 2 ? 12 : n == 3 ? 16 : n == 4 ? 24 : 8;
        updateDecay();
        updateLines();
        // Another line count is another network: its old tail would not fit it.
        reset();
        break;
    }
    case DryLevel:
        s.dryGain.setTarget(levelGain(index, value));
        break;
    case ERDirect:
        s.earlyGain.setTarget(levelGain(index, value));
        break;
    case LateLevel:
        lateLevelGain = levelGain(index, value);
        s.lateGain.setTarget(lateLevelGain * lateCompensation);
        break;
    case ERtoLate:
        earlyToLateGain = levelGain(index, value);
        break;
    case PreDelay:
    {
        const int d = static_cast<int>(static_cast<double>(value * 0.001f) * fs + 0.5);
        // SampleDelay keeps its audio for an unchanged length, and clears (and if need be grows) for a new one.
        s.preDelay.setDelay(d);
        break;
    }
    case ModFreq:
    case ModAmp:
        updateLines();
        break;
    case ReverbTimeMs:
    case TimeLow:
    case TimeMid:
    case TimeHigh:
    case FeedbackTop:
    case LowMidFreq:
    case MidHighFreq:
        updateDecay();
        break;
    case LateRoomScale:
        updateDecay();
        updateLines();
        break;
    case LowCut:
    {
        // First-order high-pass whose gain at half the sample rate matches the analog prototype's.
        const double c = static_cast<double>(value) / fs;
        const double d = std::exp(-twoPi * c);
        Biquad::Coeffs<double> k;
        k.a1 = -d;
        k.a2 = 0.0;
        k.b0 = std::sqrt(0.25 / (c * c + 0.25)) * (1.0 + d) * 0.5;
        k.b1 = -k.b0;
        k.b2 = 0.0;
        s.lowCut.setTargetCoefficients(k);
        break;
    }
    case HighCut:
    {
        // First-order low-pass: unity gain at 0 Hz, the analog prototype's gain at half the sample rate.
        const double c = static_cast<double>(value) / fs;
        const double d = std::exp(-twoPi * c);
        Biquad::Coeffs<double> k;
        k.a1 = -d;
        k.a2 = 0.0;
        k.b0 = (std::sqrt(c * c / (c * c + 0.25)) * (1.0 + d) - d + 1.0) * 0.5;
        k.b1 = 1.0 - d - k.b0;
        k.b2 = 0.0;
        s.highCut.setTargetCoefficients(k);
        break;
    }
    case PeakFreq:
    case PeakGain:
    case PeakQ:
        s.peak.setTargetCoefficients(Biquad::makePeak(belowHalfTheRate(parameters[PeakFreq].value, fs),
                                                      parameters[PeakQ].value, levelFromDb(parameters[PeakGain].value),
                                                      fs));
        break;
    default:
        break;
    }
}

double VfdnReverbProcessor::topDampingCoefficient(double gainAtTop, double cosTop)
{
    // |H|^2 at the frequency is c^2 2(1 + D) / (1 + (2c - 1)^2 + 2(2c - 1) D); setting it to C^2 and solving for c
    // gives (C sqrt((1 - D^2)(1 - C^2)) - (1 - D) C^2) / (1 - 2C^2 + D), which is 0/0 on the line D = 2C^2 - 1 and
    // loses every digit near it. Multiplying through by the conjugate of the numerator leaves a sum of positive
    // terms, exact everywhere and equal to the limit 0.5 on that line:
    //     c = C sqrt(1 - D) / (sqrt((1 + D)(1 - C^2)) + C sqrt(1 - D)).
    const double C = std::clamp(gainAtTop, 0.0, 1.0);
    const double D = std::clamp(cosTop, -1.0, 1.0);
    const double numerator = C * std::sqrt(1.0 - D);
    const double denominator = std::sqrt((1.0 + D) * (1.0 - C * C)) + numerator;
    double c = denominator > 0.0 ? numerator / denominator : 0.5;
    if (!(c == c))
        c = 0.5;
    // The pole 1 - 2c stays strictly inside the unit circle, also at the edges (FeedbackTop at half the sample
    // rate, or a gain of 0).
    constexpr double margin = 1.0e-6;
    return std::clamp(c, margin, 1.0 - margin);
}

void VfdnReverbProcessor::updateDecay()
{
    auto& s = *state;
    const double fs = sampleRate;
    const int* table = lengthTable(numLines);
    const float scale = static_cast<float>(static_cast<double>(parameters[LateRoomScale].value) * fs / 44100.0);
    const float T = static_cast<float>(static_cast<double>(parameters[ReverbTimeMs].value * 0.001f) * fs);
    // ln(0.001): e^(k L) is the gain that falls by 60 dB over T samples.
    const float k = -6.9077554f / T;

    lateCompensation = 1.0f / std::exp(static_cast<float>(table[0]) * scale * k);
    s.lateGain.setTarget(lateLevelGain * lateCompensation);

    const float lowFactor = 100.0f / parameters[TimeLow].value;
    const float midFactor = 100.0f / parameters[TimeMid].value;
    const float highFactor = 100.0f / parameters[TimeHigh].value;
    // Near half the rate the section tends to a flat one: no damping beyond the shelves.
    const double cosTop = std::cos(twoPi * belowHalfTheRate(parameters[FeedbackTop].value, fs) / fs);
    const bool topUndamped = static_cast<double>(parameters[FeedbackTop].value) >= 0.49 * fs;
    if (topUndamped != s.topUndamped)
    {
        // The lines keep their audio and take the other form of reading at once.
        s.topUndamped = topUndamped;
        for (int j = 0; j < numLines; ++j)
            setReadPosition(s.lines[j].length, topUndamped, s.lines[j].readOffset, s.lines[j].readCoefficient);
    }
    for (int j = 0; j < numLines; ++j)
    {
        const int group = j / 4;
        const int lane = j % 4;
        const float L = static_cast<float>(table[j]) * scale;
        const float gLow = std::exp(L * lowFactor * k);
        const float gMid = std::exp(L * midFactor * k);
        const float gHigh = std::exp(L * highFactor * k);

        // Two shelves in series: gLow at 0 Hz, gMid between the two frequencies, gHigh at the top.
        const float bScale = std::sqrt(gLow);
        setShelfLane(s.lowMidShelf[group], lane, makeHighShelf(parameters[LowMidFreq].value, gMid / gLow, fs), bScale);
        setShelfLane(s.midHighShelf[group], lane, makeHighShelf(parameters[MidHighFreq].value, gHigh / gMid, fs),
                     bScale);

        // Top damping: unity at 0 Hz and sqrt(gHigh) (capped below 1) at FeedbackTop.
        const float C = std::min(std::exp(L * highFactor * k * 0.5f), 0.9999f);
        const float c = static_cast<float>(topDampingCoefficient(C, cosTop));
        setLane(s.topDamping[group].b0, lane, c);
        setLane(s.topDamping[group].b1, lane, c);
        setLane(s.topDamping[group].a1, lane, 2.0f * c - 1.0f);
    }
}

void VfdnReverbProcessor::updateLines()
{
    auto& s = *state;
    const double fs = sampleRate;
    s.modPhase = 0.0f;
    s.modPhaseStep = static_cast<float>(s.modInterval * static_cast<double>(parameters[ModFreq].value) * twoPi / fs);
    const float spacing = static_cast<float>(twoPi / numLines);
    for (int j = 0; j < numLines; ++j)
    {
        const float theta = static_cast<float>(j) * spacing;
        s.modOffsets[static_cast<size_t>(j)] = { std::cos(theta), std::sin(theta) };
    }
    s.modDepth = static_cast<float>(parameters[LateRoomScale].value * parameters[ModAmp].value * 0.001f * fs);

    const int* table = lengthTable(numLines);
    const float scale = static_cast<float>(static_cast<double>(parameters[LateRoomScale].value) * fs / 44100.0);
    for (int j = 0; j < numLines; ++j)
    {
        auto& line = s.lines[j];
        const float L = static_cast<float>(table[j]) * scale;
        const int need = static_cast<int>(2.0f * s.modDepth + L + 16.0f);
        if (L == line.length && line.ring.getAllocatedSize() >= need)
            continue;
        // prepare sized every ring for the longest setting, so this only grows before the first prepare.
        line.ring.ensureSize(need);
        line.length = L;
        setReadPosition(L, s.topUndamped, line.readOffset, line.readCoefficient);
        line.ring.reset();
        line.lastOutput = 0.0f;
    }
}

bool VfdnReverbProcessor::prepare(int numIn, int numOut, double rate, int maxBlock)
{
    if (!isSupportedLayout(numIn, numOut) || !(rate > 0.0) || !std::isfinite(rate) || maxBlock <= 0)
        return false;
    storeFormat(numIn, numOut, rate, maxBlock);
    auto& s = *state;
    s.wide = wideKernelsSupported();

    s.scratch.ensureDimensions(2, maxBlock);
    s.early.ensureDimensions(2, maxBlock);
    s.wet.ensureDimensions(2, maxBlock);
    s.preDelay.reserve(static_cast<int>(maxPreDelayMs * (rate * 0.001) + 0.5));

    for (int j = 0; j < maxLines; ++j)
    {
        s.velvetIn[j] = makeVelvetTaps(j, rate, maxBlock);
        s.velvetOut[j] = makeVelvetTaps(32 + j, rate, maxBlock);
    }
    s.velvetEarly[0] = makeVelvetTaps(31, rate, maxBlock);
    s.velvetEarly[1] = makeVelvetTaps(63, rate, maxBlock);
    const int velvetHistory = static_cast<int>(rate * ImprovedVelvetNoiseDecorrelation::maxDelaySeconds);
    s.velvetInHistory.prepare(2, velvetHistory, maxBlock);
    s.earlyHistory.prepare(2, velvetHistory, maxBlock);
    s.lineOutput.prepare(maxLines, velvetHistory, maxBlock);

    s.lineInput.ensureDimensions(maxLines, maxBlock);

    // Four taps per side, in time order; the right side's come later, so a mono source reaches both sides.
    static constexpr double tapSeconds[2][4] = { { 0.0201, 0.0382, 0.0633, 0.0961 }, { 0.0343, 0.0548, 0.0775, 0.11 } };
    static constexpr float tapGains[4] = { 1.0f, 0.4f, 0.16f, 0.064f };
    for (int side = 0; side < 2; ++side)
    {
        auto& filter = s.earlyReflections[side];
        filter.setup(maxBlock, static_cast<int>(rate * 0.15));
        filter.clearImpulses();
        for (int tap = 0; tap < 4; ++tap)
            filter.appendImpulse(static_cast<int>(rate * tapSeconds[side][tap]), tapGains[tap]);
    }

    // Every ring is sized now for its longest length (any line count, the largest room) and the deepest
    // modulation, so no change of "Quality", "LateRoomScale" or "ModAmp" allocates later, on the audio thread.
    const double deepest = 2.0 * maxRoomScale * maxModAmpMs * 0.001 * rate;
    for (int j = 0; j < maxLines; ++j)
    {
        const double longest = longestLength(j) * maxRoomScale * rate / 44100.0;
        s.lines[j].ring.ensureSize(static_cast<int>(deepest + longest) + 16 + 2);
        s.lines[j].ring.reset();
    }

    const int r = static_cast<int>(rate * 0.02f + 0.5);
    s.lowCut.setRampLength(r);
    s.highCut.setRampLength(r);
    s.peak.setRampLength(r);
    const double gainRamp = std::max(r, 1);
    s.dryGain.setLength(gainRamp);
    s.lateGain.setLength(gainRamp);
    s.earlyGain.setLength(gainRamp);

    updateLines();
    for (int index : { PreDelay, ModFreq, ReverbTimeMs, VelvetIn, LowCut, HighCut, PeakFreq, Quality })
        resendParameter(index);
    prepared = true;
    return true;
}

void VfdnReverbProcessor::reset()
{
    auto& s = *state;
    s.preDelay.clear();
    for (int side = 0; side < 2; ++side)
        s.earlyReflections[side].reset();
    s.earlyHistory.clear(2);
    s.velvetInHistory.clear(2);
    s.lineOutput.clear(numLines);
    for (int j = 0; j < numLines; ++j)
    {
        s.lines[j].ring.reset();
        s.lines[j].lastOutput = 0.0f;
    }
    for (int g = 0; g < numLines / 4; ++g)
    {
        s.lowMidShelfState[g] = {};
        s.midHighShelfState[g] = {};
        s.topDamping[g].prevOut = {};
        s.topDamping[g].prevIn = {};
    }
    s.lowCut.reset();
    s.highCut.reset();
    s.peak.reset();
    s.dryGain.reset();
    s.lateGain.reset();
    s.earlyGain.reset();
}

//==============================================================================
void VfdnReverbProcessor::process(float** channels, int numSamples)
{
    if (!prepared || channels == nullptr || channels[0] == nullptr || numSamples <= 0)
        return;
    if (numInputChannels == 2 && channels[1] == nullptr)
        return;
    float* ptrs[2] = { channels[0], numInputChannels == 2 ? channels[1] : nullptr };
    // The work buffers hold maxBlockSize samples: a longer block runs in parts.
    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const int n = std::min(maxBlockSize, numSamples - start);
        float* part[2] = { ptrs[0] + start, ptrs[1] != nullptr ? ptrs[1] + start : nullptr };
        processBlock(part, n);
    }
}

void VfdnReverbProcessor::processBlock(float* const* channels, int n)
{
    using namespace orvane::audio;
    auto& s = *state;

    s.scratch.ensureDimensions(2, n);
    s.early.ensureDimensions(2, n);
    s.wet.ensureDimensions(2, n);
    float* scratch[2] = { s.scratch.getWritableChannel(0), s.scratch.getWritableChannel(1) };
    float* early[2] = { s.early.getWritableChannel(0), s.early.getWritableChannel(1) };
    float* wet[2] = { s.wet.getWritableChannel(0), s.wet.getWritableChannel(1) };

    const float* in[2] = { channels[0], numInputChannels == 2 ? channels[1] : channels[0] };
    float* out[2] = { channels[0], numOutputChannels == 2 ? channels[1] : channels[0] };

    vectorCopy(in[0], scratch[0], n);
    vectorCopy(in[1], scratch[1], n);
    s.preDelay.processBlock(scratch, 2, n);

    const bool velvet = parameters[VelvetIn].value != 0.0f;
    const bool earlyIdle = !s.earlyGain.isRamping() && s.earlyGain.getTarget() == 0.0f;
    const bool lateIdle = !s.lateGain.isRamping() && s.lateGain.getTarget() == 0.0f;

    bool wetDone = false;
    if (earlyIdle && earlyToLateGain <= 0.0f)
    {
        // The early reflections reach neither the output nor the network.
    }
    else if (earlyIdle && lateIdle)
    {
        vectorZero(wet[0], n);
        vectorZero(wet[1], n);
        wetDone = true;
    }
    else
    {
        // The early reflections feed the network before decorrelation and reach the output after it.
        for (int c = 0; c < 2; ++c)
        {
            s.earlyReflections[c].processBlock(scratch[c], early[c], n);
            vectorAddProductC(early[c], earlyToLateGain, scratch[c], n);
        }
        if (velvet)
            withKernels(s,
                        [&](auto kernels)
                        {
                            using K = decltype(kernels);
                            s.earlyHistory.makeRoom(n);
                            for (int c = 0; c < 2; ++c)
                            {
                                float* history = s.earlyHistory.at(c);
                                vectorCopy(early[c], history, n);
                                K::filter(history, s.velvetEarly[c], early[c], n);
                            }
                            s.earlyHistory.advance(n);
                        });
    }

    if (!wetDone)
    {
        if (lateIdle)
        {
            vectorZero(wet[0], n);
            vectorZero(wet[1], n);
        }
        else
        {
            withKernels(s,
                        [&](auto kernels)
                        {
                            using K = decltype(kernels);
                            // Even lines are fed from the left, odd lines from the right.
                            const float* lineInputs[maxLines] = {};
                            if (velvet)
                            {
                                s.velvetInHistory.makeRoom(n);
                                float* sides[2] = { s.velvetInHistory.at(0), s.velvetInHistory.at(1) };
                                vectorCopy(scratch[0], sides[0], n);
                                vectorCopy(scratch[1], sides[1], n);
                                for (int j = 0; j < numLines; ++j)
                                {
                                    float* dst = s.lineInput.getWritableChannel(j);
                                    K::filter(sides[j % 2], s.velvetIn[j], dst, n);
                                    lineInputs[j] = dst;
                                }
                                s.velvetInHistory.advance(n);
                            }
                            else
                            {
                                for (int j = 0; j < numLines; ++j)
                                    lineInputs[j] = scratch[j % 2];
                            }

                            // The network writes each line's output where the output decorrelators keep their
                            // history; their history moves on only while they run. Without them the network sums
                            // the output taps itself.
                            const bool velvetOut = parameters[VelvetOut].value != 0.0f;
                            s.lineOutput.makeRoom(n);
                            float* lineOutputs[maxLines] = {};
                            for (int j = 0; j < numLines; ++j)
                                lineOutputs[j] = s.lineOutput.at(j);
                            K::network(numLines, s, static_cast<int>(parameters[ModType].value), lineInputs,
                                       lineOutputs, velvetOut ? nullptr : wet, n);
                            if (velvetOut)
                            {
                                // The network has consumed its inputs, so scratch takes L and R.
                                K::outputTaps(numLines, lineOutputs, s.velvetOut, scratch[0], scratch[1], n);
                                s.lineOutput.advance(n);
                                vectorAdd(scratch[0], scratch[1], wet[0], n);
                                vectorSub(scratch[0], scratch[1], wet[1], n);
                            }
                        });
            s.lateGain.apply(wet, wet, 2, n);
        }

        if (!earlyIdle)
        {
            s.earlyGain.apply(early, early, 2, n);
            vectorAdd(wet[0], early[0], wet[0], n);
            vectorAdd(wet[1], early[1], wet[1], n);
        }
    }

    // Width: w = 1 leaves the image as it is (a = 1, b = 0), 0 sums it to mono, above 1 widens it. With one output
    // channel only the right side's result reaches it.
    const bool stereo = numOutputChannels == 2;
    const float w = parameters[Stereo].value * 0.01f;
    const float a = std::sqrt((1.0f + w) * 0.5f);
    const float b0 = (1.0f - w) * 0.5f;
    const float b = std::copysign(std::sqrt(std::fabs(b0)), b0);
    if (a != 1.0f || b != 0.0f)
    {
        vectorCopy(wet[0], scratch[0], n);
        vectorCopy(wet[1], scratch[1], n);
        if (stereo)
        {
            vectorMulC(scratch[0], a, wet[0], n);
            vectorAddProductC(scratch[1], b, wet[0], n);
        }
        vectorMulC(scratch[1], a, wet[1], n);
        vectorAddProductC(scratch[0], b, wet[1], n);
    }

    if (parameters[PeakGain].value != 0.0f)
        runWetFilter(s.peak, wet, stereo, n);
    if (parameters[LowCut].value > parameters[LowCut].min)
        runWetFilter(s.lowCut, wet, stereo, n);
    if (parameters[HighCut].value < parameters[HighCut].max)
        runWetFilter(s.highCut, wet, stereo, n);

    // Dry path from the untouched input. With one output channel the right side's sum is the one that stays.
    if (stereo)
    {
        s.dryGain.apply(in, scratch, 2, n);
        vectorAdd(scratch[0], wet[0], out[0], n);
        vectorAdd(scratch[1], wet[1], out[1], n);
    }
    else
    {
        s.dryGain.apply(in + 1, scratch + 1, 1, n);
        vectorAdd(scratch[1], wet[1], out[0], n);
    }
}

//==============================================================================
void VfdnReverbProcessor::mix(int lines, const float* v, float* m)
{
    alignas(16) float in[maxLines] = {};
    alignas(16) float result[maxLines] = {};
    const int count = lines == 12 || lines == 16 || lines == 24 ? lines : 8;
    std::copy(v, v + count, in);
    switch (count)
    {
    case 24:
        four::mixLines<24>(in, result);
        break;
    case 16:
        four::mixLines<16>(in, result);
        break;
    case 12:
        four::mixLines<12>(in, result);
        break;
    default:
        four::mixLines<8>(in, result);
        break;
    }
    std::copy(result, result + count, m);
}

float VfdnReverbProcessor::getLateGainTarget() const
{
    return state->lateGain.getTarget();
}

float VfdnReverbProcessor::getModDepthSamples() const
{
    return state->modDepth;
}

float VfdnReverbProcessor::getModPhaseStep() const
{
    return state->modPhaseStep;
}

int VfdnReverbProcessor::getPreDelaySamples() const
{
    return state->preDelay.getDelay();
}

const SparseFirFilter& VfdnReverbProcessor::getEarlyReflections(int side) const
{
    return state->earlyReflections[side == 0 ? 0 : 1];
}

VfdnReverbProcessor::LineInfo VfdnReverbProcessor::getLineInfo(int line) const
{
    LineInfo info;
    if (line < 0 || line >= maxLines)
        return info;
    const auto& s = *state;
    const int group = line / 4;
    const int lane = line % 4;
    info.lengthSamples = s.lines[line].length;
    info.ringSize = s.lines[line].ring.getAllocatedSize();
    info.topB0 = s.topDamping[group].b0.v[lane];
    info.topB1 = s.topDamping[group].b1.v[lane];
    info.topA1 = s.topDamping[group].a1.v[lane];
    info.lowMidShelf = shelfLane(s.lowMidShelf[group], lane);
    info.midHighShelf = shelfLane(s.midHighShelf[group], lane);
    return info;
}

void VfdnReverbProcessor::getProcessingInfo(ProcessingInfoStruct* info) const
{
    QVK_CHECK(info != nullptr);
    if (info == nullptr)
        return;
    info->latencySamples = 0;
    info->tempoSynced = false;
    info->historySamples = 0;

    const auto& s = *state;
    // From the levels being reached: a path ramping down to silence falls silent within the 20 ms ramp.
    const bool lateOn = s.lateGain.getTarget() != 0.0f;
    const bool earlyOn = s.earlyGain.getTarget() != 0.0f;
    if (!lateOn && !earlyOn)
    {
        info->tailSeconds = 0.0;
        return;
    }
    const double fs = sampleRate;
    const double velvetSpan = ImprovedVelvetNoiseDecorrelation::maxDelaySeconds;
    const bool velvetIn = parameters[VelvetIn].value != 0.0f;
    double wetTail = 0.0;
    if (earlyOn)
        wetTail = lastEarlyReflectionSeconds + (velvetIn ? velvetSpan : 0.0);
    if (lateOn)
    {
        const float longestFactor =
            std::max({ parameters[TimeLow].value, parameters[TimeMid].value, parameters[TimeHigh].value }) * 0.01f;
        const double decay = parameters[ReverbTimeMs].value * 0.001 * longestFactor;
        const double longestLine =
            (lengthTable(numLines)[numLines - 1] * parameters[LateRoomScale].value / 44100.0) + s.modDepth / fs;
        const double feed = (earlyToLateGain > 0.0f ? lastEarlyReflectionSeconds : 0.0) + (velvetIn ? velvetSpan : 0.0);
        const double read = parameters[VelvetOut].value != 0.0f ? velvetSpan : 0.0;
        wetTail = std::max(wetTail, feed + longestLine + decay + read);
    }
    // The wet filters ring on: a first-order section with pole e^(-2 pi f / fs) (the low and the high cut) falls
    // 60 dB in ln(1000) / (2 pi f) seconds, the peak's pole pair in ln(1000) q sqrt(G) / (pi f).
    constexpr double ln1000 = 6.907755278982137;
    if (parameters[LowCut].value > parameters[LowCut].min)
        wetTail += ln1000 / (twoPi * parameters[LowCut].value);
    if (parameters[HighCut].value < parameters[HighCut].max)
        wetTail += ln1000 / (twoPi * parameters[HighCut].value);
    if (parameters[PeakGain].value != 0.0f)
        wetTail += ln1000 * parameters[PeakQ].value * std::sqrt(levelFromDb(parameters[PeakGain].value)) /
                   (0.5 * twoPi * belowHalfTheRate(parameters[PeakFreq].value, fs));
    info->tailSeconds = s.preDelay.getDelay() / fs + wetTail;
}

} // namespace orvane::dspprocessors

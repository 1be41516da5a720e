#include "Source/Utils/DSP/TimeAndPitch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/MagnitudeSort.h"
#include "Source/Utils/DSP/PhaseHeap.h"
#include "Source/Utils/DSP/RealFft.h"
#include "Source/Utils/DSP/Signals.h"
#include "Source/Utils/DSP/SimdTypes.h"
#include "Source/Utils/DSP/VectorPrimitives.h"
#include "assert/QvkAssert.h"

namespace orvane::audio
{

namespace
{

constexpr float twoPi = 6.2831855f;
constexpr int frameSize = 4096;
// How far a unit-factor hop turns the synthesis phases towards the analysis phases on the way back to the
// pass-through, in radians per hop: an offset of half a turn is gone after 48 hops (half a second at 48 kHz);
// overlapping frames differ by at most 3.75 degrees a hop, which costs the overlap-add no measurable level, and
// the partials move by at most 1 Hz meanwhile.
constexpr float unitFactorPhasePull = twoPi / 96.0f;
// Offsets are at most half a turn, so they meet within 49 hops; where the propagation keeps handing a bin other
// offsets (noise whose peaks move), the pass-through takes over after this many anyway.
constexpr int unitFactorMaxPullHops = 64;
// A partial: a peak whose power stands this far (22 dB) above the floor of the bins around it, the lower quartile
// of their powers, in bands of 32 bins from bin 24 up and one of 16 below it (from bin 8, where a pink spectrum
// falls by no more than 5 dB across a band). Noise of any colour leaves no such peak: its bins' powers vary as an
// exponential distribution does, so a bin lies 22 dB above the lower quartile (0.29 of the mean) with a chance of
// e^-43, and still of e^-17 at the foot of the lowest band of pink noise. A voice's harmonics, and a note that
// glides within a frame, stand far above the floor between them, at least from 82 Hz on at 48 kHz (harmonics 7
// bins apart); so does a sine below bin 8, whose main lobe reaches into it.
constexpr float partialProminence = 150.0f;

// x - 2 pi k with k = trunc(x / 2 pi + 0.5), one less when that argument is negative: the phase difference
// nearest to zero. The argument stays far inside the integer range (phases and bin advances of one hop), so the
// truncation is a plain conversion; a value that is not finite leaves x as it is.
inline float wrap(float x)
{
    const float a = x * (1.0f / twoPi) + 0.5f;
    if (!(std::fabs(a) < 2.0e9f))
        return x;
    // Without a branch: the sign of a phase difference is anybody's guess.
    const int k = static_cast<int>(a) - static_cast<int>(a < 0.0f);
    return x - twoPi * static_cast<float>(k);
}

// Scalar forms of the vector helpers, so that one generic kernel serves both.
inline float abs(float v)
{
    return std::fabs(v);
}
inline float min(float a, float b)
{
    return a < b ? a : b;
}
inline float max(float a, float b)
{
    return a > b ? a : b;
}
inline float sqrt(float v)
{
    return std::sqrt(v);
}
inline float rint(float v)
{
    return std::nearbyint(v);
}
inline float flipSignBy(float v, float s)
{
    return std::signbit(s) ? -v : v;
}
inline float withSignOf(float v, float s)
{
    return std::copysign(std::fabs(v), s);
}

using simd::abs;
using simd::flipSignBy;
using simd::max;
using simd::min;
using simd::rint;
using simd::sqrt;
using simd::withSignOf;

// Magnitude and a polynomial arctangent (max error 2.03e-4 rad on [0, 1]), folded into the four quadrants by
// sign bits instead of branches.
template <typename T> inline void magnitudePhase(T re, T im, T& mag, T& phase)
{
    mag = sqrt(re * re + im * im);
    const T a = abs(re);
    const T b = abs(im) + 1e-10f;
    const T h = min(a, b) / max(a, b);
    const T h2 = h * h;
    const T t = h + h * h2 * (-0.32762277f + h2 * (0.15931422f - 0.046496473f * h2));
    const T folded = flipSignBy(flipSignBy(t - 0.7853982f, a - b) - 0.7853982f, re) + 1.5707964f;
    phase = withSignOf(folded, im);
}

// A parabolic sine with one correction step (max error about 0.001) and the cosine's magnitude from it.
template <typename T> inline void spectrumFromPolar(T mag, T p, T& re, T& im)
{
    T y = 1.2732395f * p - 0.40528473f * p * abs(p);
    y = 0.22401f * (y * abs(y) - y) + y;
    im = mag * y;
    const T c = sqrt(max(T(0.0f), 1.0f - y * y));
    re = mag * withSignOf(c, 1.5707964f - abs(p));
}

// The cosine of a phase in [-pi, pi] from the parabolic sine above.
template <typename T> inline T cosineOf(T p)
{
    T y = 1.2732395f * p - 0.40528473f * p * abs(p);
    y = 0.22401f * (y * abs(y) - y) + y;
    return withSignOf(sqrt(max(T(0.0f), 1.0f - y * y)), 1.5707964f - abs(p));
}

// The packed entries of n bins (phase_heap_entry(i, min(magnitude[i] x scale, 1))) four at a time and without a
// report per entry: answers whether every scaled magnitude lay in [0, 1]. NaN packs as 0 and a negative magnitude
// as 0, as the entry does; the scaled magnitude never exceeds 1.
bool packEntries(const float* magnitude, float scale, phase_heap_entry* entries, int n)
{
    const __m128 scale4 = _mm_set1_ps(scale);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 full = _mm_set1_ps(65535.0f);
    __m128i bins = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i four = _mm_set1_epi32(4);
    int outOfRange = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // min(1, x) as std::min(x, 1) takes it: a NaN stays NaN.
        const __m128 m = _mm_min_ps(one, _mm_mul_ps(_mm_loadu_ps(magnitude + i), scale4));
        outOfRange |= _mm_movemask_ps(_mm_cmpge_ps(m, zero)) ^ 0xF;
        // Truncation gives 65535 at 1 and a negative number or 0x80000000 (NaN) at or below 0: kept only above 0.
        const __m128i key = _mm_cvttps_epi32(_mm_mul_ps(m, full));
        const __m128i positive = _mm_and_si128(key, _mm_castps_si128(_mm_cmpgt_ps(m, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(entries + i), _mm_or_si128(_mm_slli_epi32(positive, 16), bins));
        bins = _mm_add_epi32(bins, four);
    }
    for (; i < n; ++i)
    {
        const float m = std::min(magnitude[i] * scale, 1.0f);
        outOfRange |= !(m >= 0.0f);
        const std::uint32_t key = m > 0.0f ? static_cast<std::uint32_t>(static_cast<int>(m * 65535.0f)) : 0u;
        entries[i].value = (key << 16) | static_cast<std::uint32_t>(i);
    }
    return outOfRange == 0;
}

// A host or a plug-in upstream gone wrong can send samples that are not finite, or finite but far beyond any
// signal (1e30): squared in a frame's magnitudes they overflow, and every frame that holds one comes out NaN. The
// resampler takes the first as silence and holds the others at the ceiling.
void holdWithinCeiling(float* samples, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float v = samples[i];
        samples[i] = std::fabs(v) <= std::numeric_limits<float>::max()
                         ? std::clamp(v, -TimeAndPitch::inputCeiling, TimeAndPitch::inputCeiling)
                         : 0.0f;
    }
}

// Turns a synthesis phase towards the analysis phase by at most the pull, noting the offset met.
inline float pulledTowards(float synthesis, float analysis, float pull, float& largestOffset)
{
    const float offset = wrap(synthesis - analysis);
    largestOffset = std::max(largestOffset, std::fabs(offset));
    return synthesis - std::clamp(offset, -pull, pull);
}

// The Lagrange polynomial through six samples s0 .. s5 at unit spacing, evaluated at x between s2 and s3, for one
// value or four.
template <typename T> inline T lagrange(T s0, T s1, T s2, T s3, T s4, T s5, T x)
{
    const T c1 = T(0.05f) * s0 - T(0.5f) * s1 - T(0.33333334f) * s2 + s3 - T(0.25f) * s4 + T(0.033333335f) * s5;
    const T c2 = T(0.6666667f) * (s1 + s3) - T(1.25f) * s2 - T(0.041666668f) * (s0 + s4);
    const T c3 = T(0.41666666f) * s2 - T(0.5833333f) * s3 + T(0.29166666f) * s4 - T(0.041666668f) * (s0 + s1 + s5);
    const T c4 = T(0.25f) * s2 - T(0.16666667f) * (s1 + s3) + T(0.041666668f) * (s0 + s4);
    const T c5 = T(0.041666668f) * (s1 - s4) + T(0.008333334f) * (s5 - s0) + T(0.083333336f) * (s3 - s2);
    const T x2 = x * x;
    return ((c5 * x + c4) * x2 + (c3 * x + c2)) * x2 + (c1 * x + s2);
}

// frame x window with its halves swapped (the frame centre on sample 0), in one pass: what a product and then a
// swap of halves give.
void windowAndShift(float* frame, const float* window, int n)
{
    const int half = n / 2;
    float* __restrict lo = frame;
    float* __restrict hi = frame + half;
    const float* wLo = window;
    const float* wHi = window + half;
    for (int i = 0; i < half; ++i)
    {
        const float a = lo[i] * wLo[i];
        const float b = hi[i] * wHi[i];
        lo[i] = b;
        hi[i] = a;
    }
}

// The inverse transform's frame scaled by 1 / n, its halves swapped back and windowed, in one pass; with two
// channels mid and side become left and right on the way, as scaling, converting, swapping and windowing in turn
// would give.
void scaleShiftAndWindow(float* first, float* second, const float* window, int n)
{
    const float scale = 1.0f / static_cast<float>(n);
    const int half = n / 2;
    const float* wLo = window;
    const float* wHi = window + half;
    if (second == nullptr)
    {
        float* __restrict lo = first;
        float* __restrict hi = first + half;
        for (int i = 0; i < half; ++i)
        {
            const float a = hi[i] * scale * wLo[i];
            const float b = lo[i] * scale * wHi[i];
            lo[i] = a;
            hi[i] = b;
        }
        return;
    }
    float* __restrict midLo = first;
    float* __restrict midHi = first + half;
    float* __restrict sideLo = second;
    float* __restrict sideHi = second + half;
    for (int i = 0; i < half; ++i)
    {
        const float mLo = midLo[i] * scale, sLo = sideLo[i] * scale;
        const float mHi = midHi[i] * scale, sHi = sideHi[i] * scale;
        midLo[i] = (mHi + sHi) * wLo[i];
        sideLo[i] = (mHi - sHi) * wLo[i];
        midHi[i] = (mLo + sLo) * wHi[i];
        sideHi[i] = (mLo - sLo) * wHi[i];
    }
}

// wrap() on four values at once, to the last bit.
inline __m128 wrap4(__m128 x)
{
    const __m128 a = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.0f / twoPi)), _mm_set1_ps(0.5f));
    const __m128 finite = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), a), _mm_set1_ps(2.0e9f));
    // Truncation, less 1 where the argument is negative (the comparison's all-ones mask is -1).
    const __m128i k = _mm_add_epi32(_mm_cvttps_epi32(a), _mm_castps_si128(_mm_cmplt_ps(a, _mm_setzero_ps())));
    const __m128 wrapped = _mm_sub_ps(x, _mm_mul_ps(_mm_set1_ps(twoPi), _mm_cvtepi32_ps(k)));
    return _mm_or_ps(_mm_and_ps(finite, wrapped), _mm_andnot_ps(finite, x));
}

// The stretched phase steps of one channel for a hop, four bins at a time: along time, wrap(phase - lastPhase -
// j wI) r for bin j; across frequency, wrap(phase[j + 1] - phase[j]) r between bins j and j + 1. The updates of
// the propagation then only add them, in the order the scalar forms would.
void phaseSteps(const float* phase, const float* lastPhase, int n, float wI, float r, float* alongTime,
                float* acrossFrequency)
{
    const __m128 wI4 = _mm_set1_ps(wI);
    const __m128 r4 = _mm_set1_ps(r);
    __m128i bins = _mm_setr_epi32(0, 1, 2, 3);
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        const __m128 p = _mm_loadu_ps(phase + j);
        const __m128 u = _mm_sub_ps(_mm_sub_ps(p, _mm_loadu_ps(lastPhase + j)), _mm_mul_ps(_mm_cvtepi32_ps(bins), wI4));
        _mm_storeu_ps(alongTime + j, _mm_mul_ps(wrap4(u), r4));
        bins = _mm_add_epi32(bins, _mm_set1_epi32(4));
    }
    for (; j < n; ++j)
        alongTime[j] = wrap(phase[j] - lastPhase[j] - static_cast<float>(j) * wI) * r;
    j = 0;
    for (; j + 5 <= n; j += 4)
        _mm_storeu_ps(acrossFrequency + j,
                      _mm_mul_ps(wrap4(_mm_sub_ps(_mm_loadu_ps(phase + j + 1), _mm_loadu_ps(phase + j))), r4));
    for (; j + 1 < n; ++j)
        acrossFrequency[j] = wrap(phase[j + 1] - phase[j]) * r;
}

// The two updates of the phase propagation on one or two channels (the stereo forms apply each to mid and side),
// over the phases of one hop.
template <int numChannels> struct PhaseUpdates
{
    const float* phase[2] = {};
    float* sumPhase[2] = {};
    const float* alongTimeSteps[2] = {}; ///< from phaseSteps
    const float* acrossFrequencySteps[2] = {};
    float wO = 0.0f;            ///< the phase advance of bin 1 over the synthesis hop
    float pull = 0.0f;          ///< the turn towards the analysis phases of a unit-factor hop; 0 otherwise
    float largestOffset = 0.0f; ///< the largest offset the pull met

    // The phase-vocoder update along time: the bin's measured phase advance over the analysis hop, stretched by r
    // and added to its synthesis phase.
    void alongTime(int bin)
    {
        const float jwO = static_cast<float>(bin) * wO;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float v = alongTimeSteps[ch][bin] + sumPhase[ch][bin] + jwO;
            sumPhase[ch][bin] = pull > 0.0f ? pulledTowards(v, phase[ch][bin], pull, largestOffset) : v;
        }
    }

    // The updates along frequency: the neighbour's synthesis phase plus the stretched phase difference between
    // the two bins of this frame.
    void up(int from)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            sumPhase[ch][from + 1] = acrossFrequencySteps[ch][from] + sumPhase[ch][from];
    }
    void down(int from)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            sumPhase[ch][from - 1] = sumPhase[ch][from] - acrossFrequencySteps[ch][from - 1];
    }
};

// Phase-gradient heap integration over a frame's prepared entries: the bins at or below the tolerance and the
// lowest bins take the update along time; the others are reached in the order of the list (the previous frame's
// bins, strongest first) merged with the queue of bins already reached (this frame's magnitudes, strongest first,
// ties going to the list): a list bin not yet reached takes the update along time, a bin leaving the queue hands
// its phase on to its neighbours not yet reached.
template <int numChannels>
void integrateFromStrongest(PhaseUpdates<numChannels>& u, const float* magnitude, float tol, int lowBins, int numBins,
                            const phase_heap_entry* list, int listSize, const phase_heap_entry* current,
                            phase_heap_entry* openEntries, std::uint16_t* done, BinPriorityQueue& ranking)
{
    int open = 0;
    for (int j = 0; j < numBins; ++j)
    {
        if (magnitude[j] <= tol || j < lowBins)
        {
            u.alongTime(j);
            done[j] = 1;
        }
        else
        {
            done[j] = 0;
            openEntries[open++] = current[j];
        }
    }

    // Only open bins are ever queued: they alone are ranked. The queue's floor (0) is never popped.
    ranking.rankEntries(openEntries, open);
    auto queue = ranking.queue();
    std::uint32_t top = 0;
    int cursor = 0;
    while (open > 0 && cursor < listSize)
    {
        const std::uint32_t next = list[cursor].value;
        if (next < top)
        {
            queue.pop();
            const int k = static_cast<int>(top & 0x7FFFu);
            if (k + 1 < numBins && !done[k + 1])
            {
                u.up(k);
                queue.push(k + 1);
                done[k + 1] = 1;
                --open;
            }
            if (k > 0 && !done[k - 1])
            {
                u.down(k);
                queue.push(k - 1);
                done[k - 1] = 1;
                --open;
            }
            top = queue.top().value;
        }
        else
        {
            ++cursor;
            const int b = static_cast<int>(next & 0x7FFFu);
            if (!done[b])
            {
                u.alongTime(b);
                queue.push(b);
                done[b] = 1;
                --open;
                top = queue.top().value;
            }
        }
    }
}

// Peak locking's updates: every peak along time, the bins of its region, up to the valley between two peaks,
// across frequency from it.
template <int numChannels>
void lockToPeaks(PhaseUpdates<numChannels>& u, const std::vector<int>& peaks, const std::vector<int>& valleys,
                 int numBins)
{
    for (int peak : peaks)
        u.alongTime(peak);

    for (int k = peaks.front(); k > 0; --k)
        u.down(k);
    for (size_t i = 1; i < peaks.size(); ++i)
    {
        const int p = peaks[i - 1];
        const int q = peaks[i];
        const int v = std::clamp(valleys[i], p, q - 1);
        for (int k = p; k < v; ++k)
            u.up(k);
        for (int k = q; k > v + 1; --k)
            u.down(k);
    }
    for (int k = peaks.back(); k < numBins - 1; ++k)
        u.up(k);
}

// Whether the magnitudes of one channel hold a partial (see partialProminence).
bool holdsAPartial(const float* magnitude, int numBins)
{
    float power[32];
    for (int from = 8; from + 4 < numBins;)
    {
        const int to = std::min(from < 24 ? 24 : from + 32, numBins);
        float peak = 0.0f;
        for (int k = from; k < to; ++k)
        {
            power[k - from] = magnitude[k] * magnitude[k];
            peak = std::max(peak, power[k - from]);
        }
        const int quartile = (to - from) / 4;
        std::nth_element(power, power + quartile, power + (to - from));
        if (peak > partialProminence * power[quartile] && peak > 0.0f)
            return true;
        from = to;
    }
    return false;
}

} // namespace

//==============================================================================
namespace time_and_pitch
{

void _fft_shift(float* samples, int n)
{
    QVK_CHECK((n & 1) == 0);
    if ((n & 1) != 0 || n <= 0)
        return;
    simd::perform_parallel_simd_aligned(samples, samples + n / 2, n / 2,
                                        [](auto& a, auto& b)
                                        {
                                            const auto t = a;
                                            a = b;
                                            b = t;
                                        });
}

void _lr_to_ms(float* left, float* right, int n)
{
    simd::perform_parallel_simd_aligned(left, right, n,
                                        [](auto& l, auto& r)
                                        {
                                            const auto mid = (l + r) * 0.5f;
                                            const auto side = (l - r) * 0.5f;
                                            l = mid;
                                            r = side;
                                        });
}

void _ms_to_lr(float* mid, float* side, int n)
{
    simd::perform_parallel_simd_aligned(mid, side, n,
                                        [](auto& m, auto& s)
                                        {
                                            const auto l = m + s;
                                            const auto r = m - s;
                                            m = l;
                                            s = r;
                                        });
}

void _spectrum_to_magnitude_phase(const std::complex<float>* interleaved_spectrum, float* mag, float* phase, int n)
{
    QVK_CHECK(simd::is_aligned(mag, 16) && simd::is_aligned(phase, 16) && simd::is_aligned(interleaved_spectrum, 16));
    const float* bins = reinterpret_cast<const float*>(interleaved_spectrum);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 lo = _mm_loadu_ps(bins + 2 * i);
        const __m128 hi = _mm_loadu_ps(bins + 2 * i + 4);
        const simd::float_x4 re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const simd::float_x4 im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        simd::float_x4 m, p;
        magnitudePhase(re, im, m, p);
        m.store(mag + i);
        p.store(phase + i);
    }
    for (; i < n; ++i)
        magnitudePhase(bins[2 * i], bins[2 * i + 1], mag[i], phase[i]);
}

void _magnitude_phase_to_spectrum(const float* mag, const float* phase, std::complex<float>* interleaved_spectrum,
                                  int n)
{
    QVK_CHECK(simd::is_aligned(mag, 16) && simd::is_aligned(phase, 16) && simd::is_aligned(interleaved_spectrum, 16));
    float* bins = reinterpret_cast<float*>(interleaved_spectrum);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        simd::float_x4 re, im;
        spectrumFromPolar(simd::float_x4::load(mag + i), simd::float_x4::load(phase + i), re, im);
        _mm_storeu_ps(bins + 2 * i, _mm_unpacklo_ps(re.s, im.s));
        _mm_storeu_ps(bins + 2 * i + 4, _mm_unpackhi_ps(re.s, im.s));
    }
    for (; i < n; ++i)
        spectrumFromPolar(mag[i], phase[i], bins[2 * i], bins[2 * i + 1]);
}

void _wrap_phases(float* phase, int n)
{
    simd::perform_parallel_simd_aligned(phase, n, [](auto& v) { v = v - 6.2831855f * rint(v * 0.15915494f); });
}

} // namespace time_and_pitch

using namespace time_and_pitch;

//==============================================================================
struct TimeAndPitch::Impl
{
    RealFft fft;
    CircularSampleBuffer<float> inResampleInputBuffer[2];
    CircularSampleBuffer<float> inCircularBuffer[2];
    CircularSampleBuffer<float> outCircularBuffer[2];
    CircularSampleBuffer<float> normalisationBuffer;
    Signal<float> frame;
    ComplexSignal32 spectrum;
    Signal<float> magnitude, phase, lastPhase, sumPhase;
    Signal<float> window;
    Signal<float> windowSquared;
    Signal<float> phaseDelta;     ///< plain mode's phase advances; the propagations' steps along time
    Signal<float> frequencySteps; ///< the propagations' steps across frequency
    Settings settings;
    double hopIn = 512.0;
    double hopInFraction = 0.0;
    double hopOutCurrent = 0.0;
    double hopOutNext = 512.0;
    double hopOutFraction = 0.0;
    // The output's timing against the input: the input time the resampled samples since the last hop cover, and
    // how far the synthesis hops so far ran ahead of the input time they stand for.
    double inputTimeSinceHop = 0.0;
    double synthesisTimingError = 0.0;
    // The phase propagation's entries: the previous frame's bins in the order they are visited, and every bin's
    // entry for this frame and the previous one; the queue of bins reached; which bins have their phase.
    std::vector<phase_heap_entry> prevFrameEntries;
    std::vector<phase_heap_entry> currentEntries;
    std::vector<phase_heap_entry> previousEntries;
    std::vector<phase_heap_entry> weakEntries;
    std::vector<phase_heap_entry> openEntries;
    BinPriorityQueue binQueue;
    // Not bytes: a byte store may alias anything, and the propagation loop would reload its pointers after each.
    std::vector<std::uint16_t> binDone;
    Signal<float> prevMagnitude;
    std::vector<int> peaks, peakValleys;

    // The hand-over between the phase vocoder and the pass-through at unit factor. The pass-through adds the
    // windowed input itself, whose phases are the analysis phases; the vocoder's frames carry synthesis phases
    // that have drifted from them while the factor was not 1. synthesisInPhase: the newest frame's synthesis
    // phases equal its analysis phases, so a unit-factor hop may pass the input through. analysisStale: a
    // pass-through hop ran since the last analysis, so the phases and magnitudes kept describe an older frame.
    bool synthesisInPhase = true;
    bool analysisStale = false;
    int resampledSinceHop = 0;
    int unitFactorVocoderHops = 0;
    // The pull of the synthesis phases towards the analysis phases in this hop (0 unless at unit factor), and the
    // largest offset between them that it met.
    float phasePull = 0.0f;
    float largestPhaseOffset = 0.0f;
    // With passUnpitched. The factor asked for, held at 1 while the newest frame looked at holds sound but no
    // partial (from the next call on), and whether it is held now; silence is not held, so that a note that
    // starts from it is shifted from its first frame on. Whether frameUnpitched tells of the pass-through's
    // newest frame: there frames are looked at only once a factor other than 1 is asked for, and then at each
    // hop while it is held.
    double requestedFactor = 1.0;
    bool holdingAtUnit = false;
    bool frameUnpitched = false;
    bool pitchKnown = false;
    // The vocoder's unit-factor frames in a row that held no partial: once they fill the overlap the
    // pass-through takes over.
    int quietUnitFactorHops = 0;
    // Where the vocoder's frames still in the overlap and the input's own that follow them weigh alike, their sum
    // loses up to 3 dB, as they are not in phase. The window weights of the vocoder's frames (added as the
    // normalisation's are), the output samples they reach, the output samples until its last frame has been
    // read, and the correlation of its synthesis spectrum with the input's at the hand-over let the output gain
    // keep the sum's power.
    CircularSampleBuffer<float> vocoderWeights;
    int vocoderWeightsAhead = 0;
    Signal<float> vocoderShares;
    int handOverRemaining = 0;
    float handOverCorrelation = 1.0f;

    // Work buffers of one call: the resampler's input history, the resampled samples not yet in the ring and the
    // normalisation gains of a retrieved block.
    Signal<float> history;
    Signal<float> resampled;
    Signal<float> normalisationGains;
};

TimeAndPitch::TimeAndPitch(int channels) : d(std::make_unique<Impl>())
{
    QVK_CHECK(channels == 1 || channels == 2);
    numChannels = channels == 2 ? 2 : 1;
}

TimeAndPitch::~TimeAndPitch() = default;

const TimeAndPitch::Settings& TimeAndPitch::getSettings() const
{
    return d->settings;
}

int TimeAndPitch::getOutputRingSize() const
{
    return d->outCircularBuffer[0].getAllocatedSize();
}

int TimeAndPitch::getLatencySamples() const
{
    const int overlap = std::max(d->settings.overlap, 1);
    return fftSize - fftSize / overlap + 4;
}

void TimeAndPitch::setup(int maxBlockSize)
{
    QVK_CHECK(maxBlockSize > 0);
    _maxBlockSize = std::max(maxBlockSize, 1);
    fftSize = frameSize;
    numBins = fftSize / 2 + 1;
    d->frame.ensureDimensions(numChannels, fftSize);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        d->inResampleInputBuffer[ch].ensureSize(_maxBlockSize + 6);
        // A frame and the hop before it: the frame of the previous hop is analysed again when the vocoder takes
        // over from the pass-through.
        d->inCircularBuffer[ch].ensureSize(2 * fftSize);
        d->outCircularBuffer[ch].ensureSize(fftSize + 2 * _maxBlockSize);
    }
    d->normalisationBuffer.ensureSize(fftSize + 2 * _maxBlockSize);
    d->vocoderWeights.ensureSize(fftSize + 2 * _maxBlockSize);

    d->spectrum.ensureDimensions(numChannels, numBins);
    for (auto* s : { &d->magnitude, &d->phase, &d->lastPhase, &d->sumPhase, &d->phaseDelta, &d->frequencySteps })
        s->ensureDimensions(numChannels, numBins);
    d->prevMagnitude.ensureDimensions(1, numBins);
    d->prevFrameEntries.resize(static_cast<size_t>(numBins));
    d->currentEntries.resize(static_cast<size_t>(numBins));
    d->previousEntries.resize(static_cast<size_t>(numBins));
    d->weakEntries.resize(static_cast<size_t>(numBins));
    d->openEntries.resize(static_cast<size_t>(numBins));
    d->binQueue.reserve(numBins);
    d->binDone.resize(static_cast<size_t>(numBins));
    d->peaks.reserve(static_cast<size_t>(numBins));
    d->peakValleys.reserve(static_cast<size_t>(numBins));

    d->history.ensureDimensions(numChannels, _maxBlockSize + 6);
    // The most resampled samples one call can make: a block at the smallest factor, plus the fractional start.
    d->resampled.ensureDimensions(numChannels, static_cast<int>(_maxBlockSize / minPitchFactor) + 2);
    d->normalisationGains.ensureDimensions(1, _maxBlockSize);
    d->vocoderShares.ensureDimensions(1, _maxBlockSize);

    binPhaseStep = 2.0 * M_PI / fftSize;
    d->window.ensureDimensions(1, fftSize);
    d->windowSquared.ensureDimensions(1, fftSize);
    float* window = d->window.getWritableChannel(0);
    float* windowSquared = d->windowSquared.getWritableChannel(0);
    for (int j = 0; j < fftSize; ++j)
    {
        // Periodic Hann: the cosine's argument formed in double from the index and the size as floats.
        const double argument =
            2.0 * M_PI * static_cast<double>(static_cast<float>(j)) / static_cast<double>(static_cast<float>(fftSize));
        window[j] = 0.5f - 0.5f * static_cast<float>(std::cos(static_cast<float>(argument)));
        windowSquared[j] = window[j] * window[j];
    }

    // One transform plans the FFT here rather than on the audio thread.
    d->frame.clear();
    d->fft.forward(d->frame, d->spectrum);
    d->fft.inverse(d->spectrum, d->frame);
    reset();
}

void TimeAndPitch::reset()
{
    hopCounter = 0;
    _availableOutputSamples = 0;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        d->inResampleInputBuffer[ch].reset();
        d->inCircularBuffer[ch].reset();
        d->outCircularBuffer[ch].reset();
    }
    d->normalisationBuffer.reset();
    d->vocoderWeights.reset();
    d->vocoderWeightsAhead = 0;
    d->handOverRemaining = 0;
    d->quietUnitFactorHops = 0;
    d->frameUnpitched = false;
    d->pitchKnown = false;
    d->lastPhase.clear();
    d->sumPhase.clear();
    outWriteOffset = 0;
    d->hopInFraction = 0.0;
    d->hopOutFraction = 0.0;
    d->hopOutCurrent = 0.0;
    d->inputTimeSinceHop = 0.0;
    d->synthesisTimingError = 0.0;
    resamplePosition = 0.0;
    d->prevMagnitude.clear();
    d->synthesisInPhase = true;
    d->analysisStale = false;
    d->resampledSinceHop = 0;
    d->unitFactorVocoderHops = 0;
}

void TimeAndPitch::setSettings(const Settings& newSettings)
{
    const bool needsReset =
        newSettings.phaseMode != d->settings.phaseMode || newSettings.normalise != d->settings.normalise;
    d->settings = newSettings;
    if (needsReset)
        reset();
}

void TimeAndPitch::setPitchFactor(double factor)
{
    // Zero or a negative factor would never move the resampler forward, and NaN would stop it for good.
    QVK_CHECK(std::isfinite(factor) && factor > 0.0);
    if (!(std::isfinite(factor) && factor > 0.0))
        return;
    factor = std::clamp(factor, minPitchFactor, maxPitchFactor);
    d->requestedFactor = factor;
    _apply_requested_factor();
}

// The factor asked for, or 1 while it is held.
void TimeAndPitch::_apply_requested_factor()
{
    const double factor = d->requestedFactor;
    if (d->settings.passUnpitched && d->synthesisInPhase && factor != 1.0 && !d->pitchKnown &&
        d->frame.getNumOfDataPoints() == fftSize)
    {
        // Leaving the pass-through for a shift: does its newest frame hold a partial?
        _read_frame(0);
        const bool sounding = _frame_sounds_in_first_half();
        _analyse_frame();
        d->frameUnpitched = sounding && !_frame_holds_partials();
        d->pitchKnown = true;
    }
    // A shift starts only from a frame that holds a partial (or silence); once it runs, it follows the factor.
    const bool hold = d->settings.passUnpitched && pitchFactor == 1.0 && d->frameUnpitched && factor != 1.0;
    // Leaving a held pass-through the synthesis hop is taken at once: a frame passed through must not hold input
    // resampled at another factor.
    const bool leavingHold = d->holdingAtUnit && !hold;
    d->holdingAtUnit = hold;
    _apply_factor(hold ? 1.0 : factor, leavingHold);
}

// The resampling step and the two hops for a factor. Leaving a held pass-through, the synthesis hop is taken at
// once: a frame passed through must not hold input resampled at another factor.
void TimeAndPitch::_apply_factor(double factor, bool synthesisHopAtOnce)
{
    const auto& settings = d->settings;
    const double overlap = std::max(settings.overlap, 1);
    pitchFactor = resampleStep = factor;
    effectiveOverlap = overlap;
    double synthesisOverlap = overlap;
    if (factor > 1.0 || !settings.keepInputHopBelowUnity)
        effectiveOverlap = overlap * factor;
    else
        synthesisOverlap = overlap / factor;

    d->hopIn = fftSize / effectiveOverlap;
    if (settings.keepInputHopBelowUnity)
    {
        d->hopOutNext = fftSize / synthesisOverlap;
        if (d->hopOutCurrent == 0.0 || synthesisHopAtOnce)
            d->hopOutCurrent = d->hopOutNext;
    }
    else
    {
        d->hopOutCurrent = fftSize / synthesisOverlap;
    }
}

double TimeAndPitch::getPitchFactor() const
{
    return d->requestedFactor;
}

//==============================================================================
void TimeAndPitch::feedAudio(const float* const* input, int numSamples)
{
    QVK_CHECK(numSamples <= _maxBlockSize);
    const int n = std::clamp(numSamples, 0, _maxBlockSize);
    if (input == nullptr || d->frame.getNumOfDataPoints() != fftSize)
        return;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (input[ch] != nullptr)
            d->inResampleInputBuffer[ch].writeBlock(0, n, input[ch]);
        else
            d->inResampleInputBuffer[ch].clearBlock(0, n);
        d->inResampleInputBuffer[ch].advance(n);
    }
    resamplePosition -= n;

    // The newest frame looked at decides whether the factor asked for is held at 1 for this call.
    if (d->settings.passUnpitched)
        _apply_requested_factor();
    if (d->hopOutCurrent == 0.0)
        d->hopOutCurrent = d->hopOutNext;
    const int outHop = static_cast<int>(d->hopOutCurrent + d->hopOutFraction);
    d->hopOutFraction += d->hopOutCurrent - outHop;
    const int inHop = std::max(static_cast<int>(d->hopIn + d->hopInFraction), 1);
    d->hopInFraction += d->hopIn - inHop;

    if (!(resamplePosition < 0.0))
        return;

    // The interpolator reads offsets i - 6 .. i - 1 with i from -n on: the last n + 6 input samples.
    const int historyLength = n + 6;
    const float* history[2] = {};
    float* resampled[2] = {};
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* h = d->history.getWritableChannel(ch);
        d->inResampleInputBuffer[ch].readBlock(-historyLength, historyLength, h);
        holdWithinCeiling(h, historyLength);
        history[ch] = h;
        resampled[ch] = d->resampled.getWritableChannel(ch);
    }

    // Every resampled sample of this call first (they do not depend on the hops), then the hops that fall due
    // among them.
    const double start = resamplePosition;
    const int capacity = d->resampled.getNumOfDataPoints();
    long k = 0;
    while (start + static_cast<double>(k) * resampleStep < 0.0)
    {
        const int count = resample(history, historyLength, start, k, capacity, resampled);
        k += count;
        for (int done = 0; done < count;)
        {
            // A hop falls due once the counter reaches the hop; when the hop shrank below a counter that was
            // already past it, the hop runs at once and the counter keeps only its remainder.
            const int chunk = std::min(std::max(inHop - hopCounter, 1), count - done);
            for (int ch = 0; ch < numChannels; ++ch)
            {
                d->inCircularBuffer[ch].writeBlock(0, chunk, resampled[ch] + done);
                d->inCircularBuffer[ch].advance(chunk);
            }
            for (int c = 0; c < chunk; ++c)
                d->inputTimeSinceHop += resampleStep;
            d->resampledSinceHop += chunk;
            hopCounter += chunk;
            done += chunk;
            if (hopCounter >= inHop)
            {
                hopCounter = (hopCounter - inHop) % inHop;
                _process_hop(inHop, synthesisHop(outHop));
                d->resampledSinceHop = 0;
            }
        }
    }
    resamplePosition = start + static_cast<double>(k) * resampleStep;
}

// The resampled samples from position start + k step on while it stays below 0, at most `capacity`, per channel
// into out; answers how many. Each is the Lagrange polynomial through the six input samples around its position,
// evaluated between the third and the fourth, four positions at a time where four more remain.
int TimeAndPitch::resample(const float* const* history, int historyLength, double start, long k, int capacity,
                           float* const* out) const
{
    auto positionAt = [&](long m) { return start + static_cast<double>(m) * resampleStep; };
    int count = 0;
    for (; count + 4 <= capacity && positionAt(k + count + 3) < 0.0; count += 4)
    {
        int base[4];
        float fraction[4];
        for (int lane = 0; lane < 4; ++lane)
        {
            const double p = positionAt(k + count + lane);
            const double whole = std::floor(p);
            base[lane] = static_cast<int>(whole) - 6 + historyLength;
            fraction[lane] = static_cast<float>(p - whole);
        }
        const __m128 x = _mm_loadu_ps(fraction);
        const __m128 onSample = _mm_cmpeq_ps(x, _mm_setzero_ps());
        // Near unit factor four positions mostly lie one sample apart: each tap is then four neighbours; at unit
        // factor they fall on the samples themselves, which pass as they are.
        const bool consecutive = base[1] == base[0] + 1 && base[2] == base[0] + 2 && base[3] == base[0] + 3;
        const bool allOnSamples = _mm_movemask_ps(onSample) == 0xF;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* h = history[ch];
            auto tap = [h, &base, consecutive](int t)
            {
                return simd::float_x4(
                    consecutive ? _mm_loadu_ps(h + base[0] + t)
                                : _mm_setr_ps(h[base[0] + t], h[base[1] + t], h[base[2] + t], h[base[3] + t]));
            };
            const simd::float_x4 s2 = tap(2);
            if (allOnSamples)
            {
                s2.store(out[ch] + count);
                continue;
            }
            const simd::float_x4 polynomial = lagrange(tap(0), tap(1), s2, tap(3), tap(4), tap(5), simd::float_x4(x));
            _mm_storeu_ps(out[ch] + count,
                          _mm_or_ps(_mm_and_ps(onSample, s2.s), _mm_andnot_ps(onSample, polynomial.s)));
        }
    }
    for (; count < capacity && positionAt(k + count) < 0.0; ++count)
    {
        const double p = positionAt(k + count);
        const double whole = std::floor(p);
        const int base = static_cast<int>(whole) - 6 + historyLength;
        const float x = static_cast<float>(p - whole);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* s = history[ch] + base;
            out[ch][count] = x != 0.0f ? lagrange(s[0], s[1], s[2], s[3], s[4], s[5], x) : s[2];
        }
    }
    return count;
}

void TimeAndPitch::retrieveAudio(float* const* output, int numSamples)
{
    QVK_CHECK(numSamples <= _maxBlockSize);
    if (output == nullptr || numSamples <= 0)
        return;
    const int n = std::min(numSamples, _maxBlockSize);
    if (numSamples > n)
        for (int ch = 0; ch < numChannels; ++ch)
            if (output[ch] != nullptr)
                vectorZero(output[ch] + n, numSamples - n);
    if (d->frame.getNumOfDataPoints() != fftSize)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            if (output[ch] != nullptr)
                vectorZero(output[ch], n);
        return;
    }

    float* gains = d->normalisationGains.getWritableChannel(0);
    const bool normalise = d->settings.normalise;
    if (normalise)
    {
        // w / (w^2 + 1/16): 1 / 1.0625 in steady state, and soft where few frames have been added yet.
        d->normalisationBuffer.readBlock(0, n, gains);
        if (d->handOverRemaining > 0)
        {
            // Where the vocoder's frames (weight a) and the input's (weight b = w - a) overlap after a hand-over,
            // their sum has the power a^2 + b^2 + 2abC of the unit-weight input, C their correlation: the gain
            // makes it w^2, as frames in phase sum. Where one kind of frame alone is left it is 1.
            float* shares = d->vocoderShares.getWritableChannel(0);
            d->vocoderWeights.readBlock(0, n, shares);
            const float c = std::clamp(d->handOverCorrelation, 0.0f, 1.0f);
            const int overlapping = std::min(n, d->handOverRemaining);
            for (int k = 0; k < overlapping; ++k)
            {
                const float w = gains[k];
                const float a = shares[k];
                const float b = w - a;
                float evenPower = 1.0f;
                if (a > 0.0f && b > 0.0f)
                    evenPower = w / std::sqrt(a * a + b * b + 2.0f * a * b * c);
                gains[k] = w / (w * w + 0.0625f) * evenPower;
            }
            for (int k = overlapping; k < n; ++k)
                gains[k] = gains[k] / (gains[k] * gains[k] + 0.0625f);
            d->handOverRemaining = std::max(d->handOverRemaining - n, 0);
        }
        else
        {
            for (int k = 0; k < n; ++k)
                gains[k] = gains[k] / (gains[k] * gains[k] + 0.0625f);
        }
    }
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& ring = d->outCircularBuffer[ch];
        if (output[ch] != nullptr)
        {
            ring.readAndClearBlock(0, n, output[ch]);
            if (normalise)
                vectorMul(output[ch], gains, output[ch], n);
        }
        else
        {
            ring.clearBlock(0, n);
        }
        ring.advance(n);
    }
    d->normalisationBuffer.clearBlock(0, n);
    d->normalisationBuffer.advance(n);
    if (d->vocoderWeightsAhead > 0)
        d->vocoderWeights.clearBlock(0, std::min(n, d->vocoderWeightsAhead));
    d->vocoderWeights.advance(n);
    d->vocoderWeightsAhead = std::max(d->vocoderWeightsAhead - n, 0);

    outWriteOffset -= n;
    _availableOutputSamples -= n;
    if (d->settings.keepInputHopBelowUnity)
        d->hopOutCurrent = d->hopOutNext;
}

// The synthesis hops are drawn once per call from the current factor, so when the factor or the hop that falls
// due changes from call to call their sum can run away from the input time the frames stand for: the output
// slowly moves later or earlier until frames wrap around the ring. Within a few samples of the input time the
// planned hop is kept as it is; beyond that it is lengthened or shortened to come back.
int TimeAndPitch::synthesisHop(int plannedHop)
{
    int hop = plannedHop;
    const double error = d->synthesisTimingError + hop - d->inputTimeSinceHop;
    if (error > synthesisTimingTolerance)
        hop -= static_cast<int>(std::ceil(error - synthesisTimingTolerance));
    else if (error < -synthesisTimingTolerance)
        hop += static_cast<int>(std::ceil(-synthesisTimingTolerance - error));
    hop = std::max(hop, 1);
    d->synthesisTimingError += hop - d->inputTimeSinceHop;
    d->inputTimeSinceHop = 0.0;
    return hop;
}

double TimeAndPitch::getSynthesisTimingError() const
{
    return d->synthesisTimingError;
}

bool TimeAndPitch::isPassingInputThrough() const
{
    return d->synthesisInPhase;
}

//==============================================================================
// The newest frame of resampled input, or the one `back` samples before it.
void TimeAndPitch::_read_frame(int back)
{
    for (int ch = 0; ch < numChannels; ++ch)
        d->inCircularBuffer[ch].readBlock(-fftSize - back, fftSize, d->frame.getWritableChannel(ch));
}

// Magnitudes and phases of the frame (mid and side for two channels), centred on sample 0.
void TimeAndPitch::_analyse_frame()
{
    const int n = fftSize;
    if (numChannels == 2)
        _lr_to_ms(d->frame.getWritableChannel(0), d->frame.getWritableChannel(1), n);
    for (int ch = 0; ch < numChannels; ++ch)
        windowAndShift(d->frame.getWritableChannel(ch), d->window[0], n);

    d->fft.forward(d->frame, d->spectrum);
    if (d->settings.fastMath)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            _spectrum_to_magnitude_phase(d->spectrum[ch], d->magnitude.getWritableChannel(ch),
                                         d->phase.getWritableChannel(ch), numBins);
    }
    else
    {
        d->spectrum.getMagnitudeSignal(d->magnitude);
        d->spectrum.getPhaseSignal(d->phase);
    }
}

// The vocoder takes over from the pass-through. The frames in the overlap are the windowed input, as a vocoder at
// unit factor whose synthesis phases equal the analysis phases would have made them: the frame of the previous
// hop is analysed again and taken as the vocoder's previous frame, so that the first new frame continues those
// frames' phases instead of ones left from before the pass-through.
void TimeAndPitch::_resume_from_previous_frame()
{
    d->analysisStale = false;
    if (fftSize + d->resampledSinceHop > d->inCircularBuffer[0].getAllocatedSize())
        return;
    _read_frame(d->resampledSinceHop);
    _analyse_frame();
    for (int ch = 0; ch < numChannels; ++ch)
    {
        vectorCopy(d->phase[ch], d->lastPhase.getWritableChannel(ch), numBins);
        vectorCopy(d->phase[ch], d->sumPhase.getWritableChannel(ch), numBins);
    }
    vectorCopy(d->magnitude[0], d->prevMagnitude.getWritableChannel(0), numBins);
    primitives::throwIfError(primitives::maximum(d->magnitude[0], numBins, &prevMaxMagnitude));
}

void TimeAndPitch::_process_hop(int inHop, int outHop)
{
    auto& s = d->settings;
    const int n = fftSize;
    const bool unitFactor = d->hopOutCurrent == d->hopIn;
    bool vocoderFrame = false;

    if (unitFactor && d->synthesisInPhase)
    {
        // While a factor other than 1 is held, each frame is looked at for a partial before it passes.
        if (d->holdingAtUnit)
        {
            _read_frame(0);
            const bool sounding = _frame_sounds_in_first_half();
            _analyse_frame();
            d->frameUnpitched = sounding && !_frame_holds_partials();
            d->pitchKnown = true;
        }
        // Unit factor, and the frames in the overlap are the input's own: the stretch is 1, so the frame passes
        // with the squared window and no transform.
        _pass_frame_through();
    }
    else
    {
        if (d->analysisStale)
            _resume_from_previous_frame();
        _read_frame(0);
        const bool sounding = s.passUnpitched && _frame_sounds_in_first_half();
        _analyse_frame();

        // At unit factor after a shift the vocoder goes on, turning its phases back to the input's a little each
        // hop (the propagation across frequency hands each region's turn on to all its bins, so a partial turns
        // as one); the pass-through takes over once they meet, so the overlapping frames never cancel.
        d->phasePull = unitFactor ? unitFactorPhasePull : 0.0f;
        d->largestPhaseOffset = 0.0f;
        switch (s.phaseMode)
        {
        case 0:
            _propagate_plain(inHop, outHop);
            break;
        case 1:
            _propagate_heap(static_cast<float>(inHop), static_cast<float>(outHop));
            break;
        case 2:
            _propagate_peaks(static_cast<float>(inHop), static_cast<float>(outHop));
            break;
        default:
            break;
        }
        d->phasePull = 0.0f;
        // Without a partial the frame has nothing to line up, be it noise or silence; noise is not shifted.
        const bool partialFree = s.passUnpitched && !_frame_holds_partials();
        d->frameUnpitched = partialFree && sounding;
        bool handOver = false;
        if (unitFactor)
        {
            ++d->unitFactorVocoderHops;
            d->synthesisInPhase =
                d->largestPhaseOffset <= unitFactorPhasePull || d->unitFactorVocoderHops >= unitFactorMaxPullHops;
            // Where none of the vocoder's frames in the overlap holds a partial (noise, silence), nothing's phases
            // need lining up, and noise keeps handing its bins other phases, so they would never meet: once they
            // are all unit-factor frames (and the frames to pass through hold input of one time base, none of it
            // resampled at another factor), the pass-through takes over, and the output gain keeps the power while
            // the vocoder's frames fade out.
            d->quietUnitFactorHops = partialFree ? d->quietUnitFactorHops + 1 : 0;
            handOver = !d->synthesisInPhase && d->quietUnitFactorHops * outHop >= n;
            if (handOver)
            {
                d->handOverCorrelation = _synthesis_correlation();
                d->handOverRemaining = outWriteOffset + n;
                d->synthesisInPhase = true;
            }
            // Back in the pass-through, its frames are not looked at until a shift is asked for.
            if (d->synthesisInPhase)
                d->pitchKnown = false;
        }
        else
        {
            d->synthesisInPhase = false;
            d->unitFactorVocoderHops = 0;
            d->quietUnitFactorHops = 0;
        }

        if (handOver)
        {
            _pass_frame_through();
        }
        else
        {
            vocoderFrame = true;
            for (int ch = 0; ch < numChannels; ++ch)
                _wrap_phases(d->sumPhase.getWritableChannel(ch), numBins);

            if (s.fastMath)
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    _magnitude_phase_to_spectrum(d->magnitude[ch], d->sumPhase[ch], d->spectrum.getWritableChannel(ch),
                                                 numBins);
            }
            else
            {
                d->spectrum.fromPolar(d->magnitude, d->sumPhase);
            }
            d->fft.inverseOverwritingInput(d->spectrum, d->frame);
            scaleShiftAndWindow(d->frame.getWritableChannel(0),
                                numChannels == 2 ? d->frame.getWritableChannel(1) : nullptr, d->window[0], n);
        }
    }

    // The overlapped squared windows sum to fftSize / outHop x 3/8; this gain makes that 1.
    const float gain = static_cast<float>((8.0 / 3.0) / effectiveOverlap * pitchFactor);
    // A hop that falls due in the middle of a call lands up to a hop before the output already read: the head of
    // the frame would be added to slots that come round again one ring later, as a faint echo. It is left out;
    // its squared window is left out of the normalisation as well, so the level stays right.
    const int skipped = std::clamp(-outWriteOffset, 0, n);
    for (int ch = 0; ch < numChannels; ++ch)
        d->outCircularBuffer[ch].writeAddBlockWithGain(outWriteOffset + skipped, n - skipped, d->frame[ch] + skipped,
                                                       gain);
    if (s.normalise)
    {
        d->normalisationBuffer.writeAddBlockWithGain(outWriteOffset + skipped, n - skipped,
                                                     d->windowSquared[0] + skipped, gain);
        // A hand-over follows only a frame's worth of quiet unit-factor hops: only their frames can be in the
        // overlap then.
        if (vocoderFrame && d->quietUnitFactorHops > 0)
        {
            d->vocoderWeights.writeAddBlockWithGain(outWriteOffset + skipped, n - skipped,
                                                    d->windowSquared[0] + skipped, gain);
            d->vocoderWeightsAhead = std::max(d->vocoderWeightsAhead, outWriteOffset + n);
        }
    }

    outWriteOffset += outHop;
    _availableOutputSamples += outHop;
    QVK_CHECK(_availableOutputSamples <= d->outCircularBuffer[0].getAllocatedSize());
}

// The newest frame of the input, with the squared window: what a unit-factor vocoder whose synthesis phases are
// the analysis phases would make of it.
void TimeAndPitch::_pass_frame_through()
{
    _read_frame(0);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* frame = d->frame.getWritableChannel(ch);
        vectorMul(frame, d->windowSquared[0], frame, fftSize);
    }
    d->analysisStale = true;
}

// Whether the newest frame, as read and not yet analysed, sounds in its first half. A sound that starts from
// silence later than that is not noise to hold but the start of whatever it is, and a note's first samples at the
// frame's end may not yet stand out: 1000 of them stand 13 to 32 dB out of the floor, from 110 Hz to 880 Hz, 2000
// of them 25 to 40 dB.
bool TimeAndPitch::_frame_sounds_in_first_half() const
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* frame = d->frame[ch];
        for (int j = 0; j < fftSize / 2; ++j)
            if (frame[j] != 0.0f)
                return true;
    }
    return false;
}

bool TimeAndPitch::_frame_holds_partials() const
{
    for (int ch = 0; ch < numChannels; ++ch)
        if (holdsAPartial(d->magnitude[ch], numBins))
            return true;
    return false;
}

// The correlation of the vocoder's frame of this hop with the input's frame: the power-weighted mean cosine of the
// offsets between synthesis and analysis phases, the cosine from the parabolic sine (within about 0.001). 1 where
// they are in phase, about 0 where noise left them anywhere.
float TimeAndPitch::_synthesis_correlation() const
{
    simd::float_x4 inPhase4(0.0f), power4(0.0f);
    float inPhase = 0.0f, power = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* magnitude = d->magnitude[ch];
        const float* phase = d->phase[ch];
        const float* sumPhase = d->sumPhase[ch];
        int j = 0;
        for (; j + 4 <= numBins; j += 4)
        {
            const simd::float_x4 m = simd::float_x4::load(magnitude + j);
            const simd::float_x4 offset = wrap4(_mm_sub_ps(_mm_loadu_ps(sumPhase + j), _mm_loadu_ps(phase + j)));
            inPhase4 += m * m * cosineOf(offset);
            power4 += m * m;
        }
        for (; j < numBins; ++j)
        {
            inPhase += magnitude[j] * magnitude[j] * cosineOf(wrap(sumPhase[j] - phase[j]));
            power += magnitude[j] * magnitude[j];
        }
    }
    float lanes[4], powers[4];
    inPhase4.store(lanes);
    power4.store(powers);
    inPhase += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    power += (powers[0] + powers[1]) + (powers[2] + powers[3]);
    return power > 0.0f ? inPhase / power : 1.0f;
}

//==============================================================================
void TimeAndPitch::_propagate_plain(int inHop, int outHop)
{
    const float inverseInHop = 1.0f / static_cast<float>(inHop);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* phase = d->phase[ch];
        float* lastPhase = d->lastPhase.getWritableChannel(ch);
        float* delta = d->phaseDelta.getWritableChannel(ch);
        for (int j = 0; j < numBins; ++j)
        {
            const float w = static_cast<float>(j * binPhaseStep);
            const float u = phase[j] - lastPhase[j] - w * static_cast<float>(inHop);
            delta[j] = wrap(u) * inverseInHop + w;
        }
        vectorCopy(phase, lastPhase, numBins);
        float* sumPhase = d->sumPhase.getWritableChannel(ch);
        vectorAddProductC(delta, static_cast<float>(outHop), sumPhase, numBins);
        if (d->phasePull > 0.0f)
            for (int j = 0; j < numBins; ++j)
                sumPhase[j] = pulledTowards(sumPhase[j], phase[j], d->phasePull, d->largestPhaseOffset);
    }
}

// Runs the propagation step with the phase updates of this hop on the engine's channels, and keeps the largest
// offset a unit-factor pull met.
template <int channels, typename Step> void TimeAndPitch::_with_phase_updates(float wI, float wO, float r, Step&& step)
{
    PhaseUpdates<channels> updates;
    for (int ch = 0; ch < channels; ++ch)
    {
        float* alongTime = d->phaseDelta.getWritableChannel(ch);
        float* acrossFrequency = d->frequencySteps.getWritableChannel(ch);
        phaseSteps(d->phase[ch], d->lastPhase[ch], numBins, wI, r, alongTime, acrossFrequency);
        updates.phase[ch] = d->phase[ch];
        updates.sumPhase[ch] = d->sumPhase.getWritableChannel(ch);
        updates.alongTimeSteps[ch] = alongTime;
        updates.acrossFrequencySteps[ch] = acrossFrequency;
    }
    updates.wO = wO;
    updates.pull = d->phasePull;
    updates.largestOffset = d->largestPhaseOffset;
    step(updates);
    d->largestPhaseOffset = updates.largestOffset;
}

// Phase-gradient heap integration (after Prusa and Holighaus): bins with energy are visited strongest first;
// the first of a region takes the time-direction update, and its weaker neighbours inherit a phase integrated
// across frequency, which keeps the partials' vertical phase coherence. The order of the previous frame's bins
// decides which region starts where.
void TimeAndPitch::_propagate_heap(float inHop, float outHop)
{
    const auto& s = d->settings;
    const float r = outHop / inHop;
    const float step = static_cast<float>(binPhaseStep);
    const float wI = step * inHop;
    const float wO = step * outHop;

    const float* magnitude = d->magnitude[0];
    float* prevMagnitude = d->prevMagnitude.getWritableChannel(0);
    float curMax = 0.0f;
    primitives::throwIfError(primitives::maximum(magnitude, numBins, &curMax));

    const float e = std::max(prevMaxMagnitude, curMax);
    prevMaxMagnitude = curMax;
    const float tol = e * s.tolerance;
    const float c = e > 0.0f ? 1.0f / e : 0.0f;

    // Every bin's entry for this frame and for the previous one, magnitudes scaled to [0, 1].
    phase_heap_entry* current = d->currentEntries.data();
    phase_heap_entry* previous = d->previousEntries.data();
    const bool scaledMagnitudesInUnitRange =
        packEntries(magnitude, c, current, numBins) & packEntries(prevMagnitude, c, previous, numBins);
    QVK_CHECK(scaledMagnitudesInUnitRange);

    // The previous frame's bins above the tolerance, strongest first, then the others in bin order: every bin once.
    phase_heap_entry* list = d->prevFrameEntries.data();
    phase_heap_entry* weak = d->weakEntries.data();
    int listSize = 0, weakSize = 0;
    for (int i = 0; i < numBins; ++i)
    {
        const bool above = prevMagnitude[i] > tol;
        list[listSize] = previous[i];
        weak[weakSize] = previous[i];
        listSize += above;
        weakSize += !above;
    }
    if (listSize >= 2)
        sortByDescendingMagnitude(list, list + listSize);
    std::copy(weak, weak + weakSize, list + listSize);
    listSize += weakSize;

    vectorCopy(magnitude, prevMagnitude, numBins);

    const int lowBins = static_cast<int>(static_cast<float>(fftSize) * s.lowBinFraction);
    auto integrate = [&](auto& updates)
    {
        integrateFromStrongest(updates, magnitude, tol, lowBins, numBins, list, listSize, current,
                               d->openEntries.data(), d->binDone.data(), d->binQueue);
    };
    if (numChannels == 2)
        _with_phase_updates<2>(wI, wO, r, integrate);
    else
        _with_phase_updates<1>(wI, wO, r, integrate);

    for (int ch = 0; ch < numChannels; ++ch)
        vectorCopy(d->phase[ch], d->lastPhase.getWritableChannel(ch), numBins);
}

// Peak locking (after Laroche and Dolson): every spectral peak takes the time-direction update and the bins of
// its region, up to the valley between two peaks, follow it across frequency.
void TimeAndPitch::_propagate_peaks(float inHop, float outHop)
{
    const float r = outHop / inHop;
    const float step = static_cast<float>(binPhaseStep);
    const float wI = step * inHop;
    const float wO = step * outHop;
    const float* cur = d->magnitude[0];
    float* prev = d->prevMagnitude.getWritableChannel(0);
    auto& peaks = d->peaks;
    auto& valleys = d->peakValleys;
    peaks.clear();
    valleys.clear();

    int valleyBin = 0;
    float valleyValue = cur[0];
    if (!(cur[1] > prev[0]))
    {
        peaks.push_back(0);
        valleys.push_back(0);
    }
    for (int i = 1; i <= numBins - 2; ++i)
    {
        if (prev[i] >= cur[i - 1] && prev[i] >= cur[i + 1])
        {
            peaks.push_back(i);
            valleys.push_back(valleyBin);
            valleyBin = i;
            valleyValue = cur[i];
        }
        else if (cur[i] < valleyValue)
        {
            valleyBin = i;
            valleyValue = cur[i];
        }
    }
    if (!(cur[numBins - 2] >= prev[numBins - 1]))
    {
        peaks.push_back(numBins - 1);
        valleys.push_back(valleyBin);
    }
    if (peaks.empty())
    {
        int loudest = 0;
        float largest = 0.0f;
        primitives::throwIfError(primitives::maximumWithIndex(prev, numBins, &largest, &loudest));
        peaks.push_back(loudest);
        valleys.push_back(loudest);
    }

    auto lock = [&](auto& updates) { lockToPeaks(updates, peaks, valleys, numBins); };
    if (numChannels == 2)
        _with_phase_updates<2>(wI, wO, r, lock);
    else
        _with_phase_updates<1>(wI, wO, r, lock);

    vectorCopy(cur, prev, numBins);
    for (int ch = 0; ch < numChannels; ++ch)
        vectorCopy(d->phase[ch], d->lastPhase.getWritableChannel(ch), numBins);
}

} // namespace orvane::audio

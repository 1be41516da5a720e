#include "core/reference/TimeAndPitch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/MagnitudeSort.h"
#include "Source/Utils/DSP/PhaseHeap.h"
#include "Source/Utils/DSP/RealFft.h"
#include "Source/Utils/DSP/Signals.h"
#include "Source/Utils/DSP/SimdTypes.h"
#include "Source/Utils/DSP/VectorPrimitives.h"
#include "assert/QvkAssert.h"

namespace orvane::reference
{

using namespace orvane::audio;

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

// x - 2 pi k with k = trunc(x / 2 pi + 0.5), one less when that argument is negative: the phase difference
// nearest to zero. The argument stays far inside the integer range (phases and bin advances of one hop), so the
// truncation is a plain conversion; a value that is not finite leaves x as it is.
inline float wrap(float x)
{
    const float a = x * (1.0f / twoPi) + 0.5f;
    if (!(std::fabs(a) < 2.0e9f))
        return x;
    int k = static_cast<int>(a);
    if (a < 0.0f)
        k -= 1;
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
    Signal<float> phaseDelta;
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
    std::vector<phase_heap_entry> prevFrameEntries;
    PhaseHeap heap;
    Signal<float> prevMagnitude;
    Signal<float> magnitudeScratch;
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

    // Work buffers of one call: the resampler's input history, the resampled samples not yet in the ring and the
    // normalisation gains of a retrieved block.
    Signal<float> history;
    Signal<float> resampled;
    Signal<float> normalisationGains;

    // Channel pointers of the phase signals for the propagation loops, fetched at the start of each hop.
    const float* phasePtr[2] = {};
    const float* lastPhasePtr[2] = {};
    float* sumPhasePtr[2] = {};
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

    d->spectrum.ensureDimensions(numChannels, numBins);
    for (auto* s : { &d->magnitude, &d->phase, &d->lastPhase, &d->sumPhase, &d->phaseDelta })
        s->ensureDimensions(numChannels, numBins);
    d->prevMagnitude.ensureDimensions(1, numBins);
    d->magnitudeScratch.ensureDimensions(1, numBins);
    d->prevFrameEntries.reserve(static_cast<size_t>(numBins));
    // Every bin can be pushed once, and the floor entry stays in: numBins + 1, whatever the low-bin setting.
    d->heap.reserve(numBins + 1);
    d->peaks.reserve(static_cast<size_t>(numBins));
    d->peakValleys.reserve(static_cast<size_t>(numBins));

    d->history.ensureDimensions(numChannels, _maxBlockSize + 6);
    // The most resampled samples one call can make: a block at the smallest factor, plus the fractional start.
    d->resampled.ensureDimensions(numChannels, static_cast<int>(_maxBlockSize / minPitchFactor) + 2);
    d->normalisationGains.ensureDimensions(1, _maxBlockSize);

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
        if (d->hopOutCurrent == 0.0)
            d->hopOutCurrent = d->hopOutNext;
    }
    else
    {
        d->hopOutCurrent = fftSize / synthesisOverlap;
    }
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
        history[ch] = h;
        resampled[ch] = d->resampled.getWritableChannel(ch);
    }

    int pending = 0; // resampled samples not yet written to the analysis ring
    auto flush = [&]
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            d->inCircularBuffer[ch].writeBlock(0, pending, resampled[ch]);
            d->inCircularBuffer[ch].advance(pending);
        }
        pending = 0;
    };

    const double start = resamplePosition;
    const int capacity = d->resampled.getNumOfDataPoints();
    double p = start;
    for (long k = 0; p < 0.0; p = start + static_cast<double>(++k) * resampleStep)
    {
        const double whole = std::floor(p);
        const int i = static_cast<int>(whole);
        const float x = static_cast<float>(p - whole);
        const int base = i - 6 + historyLength;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* s = history[ch] + base;
            float value = s[2];
            if (x != 0.0f)
            {
                // The Lagrange polynomial through the six points, evaluated between s2 and s3.
                const float c1 =
                    0.05f * s[0] - 0.5f * s[1] - 0.33333334f * s[2] + s[3] - 0.25f * s[4] + 0.033333335f * s[5];
                const float c2 = 0.6666667f * (s[1] + s[3]) - 1.25f * s[2] - 0.041666668f * (s[0] + s[4]);
                const float c3 =
                    0.41666666f * s[2] - 0.5833333f * s[3] + 0.29166666f * s[4] - 0.041666668f * (s[0] + s[1] + s[5]);
                const float c4 = 0.25f * s[2] - 0.16666667f * (s[1] + s[3]) + 0.041666668f * (s[0] + s[4]);
                const float c5 =
                    0.041666668f * (s[1] - s[4]) + 0.008333334f * (s[5] - s[0]) + 0.083333336f * (s[3] - s[2]);
                const float x2 = x * x;
                value = ((c5 * x + c4) * x2 + (c3 * x + c2)) * x2 + (c1 * x + s[2]);
            }
            resampled[ch][pending] = value;
        }
        if (++pending == capacity)
            flush();
        d->inputTimeSinceHop += resampleStep;
        ++d->resampledSinceHop;

        // A hop falls due once the counter reaches the hop; when the hop shrank below a counter that was already
        // past it, the hop runs at once and the counter keeps only its remainder.
        if (++hopCounter >= inHop)
        {
            hopCounter = (hopCounter - inHop) % inHop;
            flush();
            _process_hop(inHop, synthesisHop(outHop));
            d->resampledSinceHop = 0;
        }
    }
    flush();
    resamplePosition = p;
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
        for (int k = 0; k < n; ++k)
            gains[k] = gains[k] / (gains[k] * gains[k] + 0.0625f);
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
    {
        float* frame = d->frame.getWritableChannel(ch);
        vectorMul(frame, d->window[0], frame, n);
        _fft_shift(frame, n);
    }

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

    if (unitFactor && d->synthesisInPhase)
    {
        // Unit factor, and the frames in the overlap are the input's own: the stretch is 1, so the frame passes
        // with the squared window and no transform.
        _read_frame(0);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* frame = d->frame.getWritableChannel(ch);
            vectorMul(frame, d->windowSquared[0], frame, n);
        }
        d->analysisStale = true;
    }
    else
    {
        if (d->analysisStale)
            _resume_from_previous_frame();
        _read_frame(0);
        _analyse_frame();

        for (int ch = 0; ch < numChannels; ++ch)
        {
            d->phasePtr[ch] = d->phase[ch];
            d->lastPhasePtr[ch] = d->lastPhase[ch];
            d->sumPhasePtr[ch] = d->sumPhase.getWritableChannel(ch);
        }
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
        if (unitFactor)
        {
            ++d->unitFactorVocoderHops;
            d->synthesisInPhase =
                d->largestPhaseOffset <= unitFactorPhasePull || d->unitFactorVocoderHops >= unitFactorMaxPullHops;
        }
        else
        {
            d->synthesisInPhase = false;
            d->unitFactorVocoderHops = 0;
        }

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
        d->fft.inverse(d->spectrum, d->frame);

        for (int ch = 0; ch < numChannels; ++ch)
            vectorMulC(d->frame[ch], 1.0f / static_cast<float>(n), d->frame.getWritableChannel(ch), n);
        if (numChannels == 2)
            _ms_to_lr(d->frame.getWritableChannel(0), d->frame.getWritableChannel(1), n);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            float* frame = d->frame.getWritableChannel(ch);
            _fft_shift(frame, n);
            vectorMul(frame, d->window[0], frame, n);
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
        d->normalisationBuffer.writeAddBlockWithGain(outWriteOffset + skipped, n - skipped,
                                                     d->windowSquared[0] + skipped, gain);

    outWriteOffset += outHop;
    _availableOutputSamples += outHop;
    QVK_CHECK(_availableOutputSamples <= d->outCircularBuffer[0].getAllocatedSize());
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
                sumPhase[j] = _pull_towards(sumPhase[j], phase[j]);
    }
}

// Turns a synthesis phase towards the analysis phase by at most the pull of this hop, noting the offset met.
inline float TimeAndPitch::_pull_towards(float synthesis, float analysis)
{
    const float offset = wrap(synthesis - analysis);
    d->largestPhaseOffset = std::max(d->largestPhaseOffset, std::fabs(offset));
    return synthesis - std::clamp(offset, -d->phasePull, d->phasePull);
}

// The phase-vocoder update along time: the bin's measured phase advance over the analysis hop, stretched by r
// and added to its synthesis phase.
inline void TimeAndPitch::_time_direction_update(int bin, float wI, float wO, float r)
{
    const float j = static_cast<float>(bin);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float u = d->phasePtr[ch][bin] - d->lastPhasePtr[ch][bin] - j * wI;
        const float v = wrap(u) * r + d->sumPhasePtr[ch][bin] + j * wO;
        d->sumPhasePtr[ch][bin] = d->phasePull > 0.0f ? _pull_towards(v, d->phasePtr[ch][bin]) : v;
    }
}

// The update along frequency: the neighbour's synthesis phase plus the stretched phase difference between the
// two bins of this frame.
inline void TimeAndPitch::_frequency_step(int from, int to, float r)
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* phase = d->phasePtr[ch];
        float* sumPhase = d->sumPhasePtr[ch];
        if (to > from)
            sumPhase[to] = wrap(phase[to] - phase[from]) * r + sumPhase[from];
        else
            sumPhase[to] = sumPhase[from] - wrap(phase[from] - phase[to]) * r;
    }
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

    float* scratch = d->magnitudeScratch.getWritableChannel(0);
    float* prevMagnitude = d->prevMagnitude.getWritableChannel(0);
    vectorCopy(d->magnitude[0], scratch, numBins);
    float curMax = 0.0f;
    primitives::throwIfError(primitives::maximum(scratch, numBins, &curMax));

    const float e = std::max(prevMaxMagnitude, curMax);
    prevMaxMagnitude = curMax;
    const float tol = e * s.tolerance;
    const float c = e > 0.0f ? 1.0f / e : 0.0f;
    // Scaled magnitudes lie in [0, 1]; x * (1 / x) may round a hair above 1, which packs as 1 anyway.
    auto scaled = [c](float magnitude) { return std::min(magnitude * c, 1.0f); };

    auto& list = d->prevFrameEntries;
    list.clear();
    for (int i = 0; i < numBins; ++i)
        if (prevMagnitude[i] > tol)
            list.emplace_back(i, scaled(prevMagnitude[i]));
    if (list.size() >= 2)
        sortByDescendingMagnitude(list.data(), list.data() + list.size());
    for (int i = 0; i < numBins; ++i)
        if (!(prevMagnitude[i] > tol))
            list.emplace_back(i, scaled(prevMagnitude[i]));

    vectorCopy(scratch, prevMagnitude, numBins);

    constexpr float done = -1.0f;
    const int lowBins = static_cast<int>(static_cast<float>(fftSize) * s.lowBinFraction);
    int open = 0;
    for (int j = 0; j < numBins; ++j)
    {
        if (scratch[j] <= tol || j < lowBins)
        {
            _time_direction_update(j, wI, wO, r);
            scratch[j] = done;
        }
        else
        {
            ++open;
        }
    }

    auto& heap = d->heap;
    heap.clear();
    heap.push(phase_heap_entry()); // the floor: compares below every list entry, never popped
    size_t cursor = 0;
    while (open > 0 && cursor < list.size())
    {
        const phase_heap_entry next = list[cursor];
        const phase_heap_entry top = heap.top();
        if (next < top)
        {
            heap.pop();
            const int k = top.getBin();
            if (k + 1 < numBins && scratch[k + 1] != done)
            {
                _frequency_step(k, k + 1, r);
                heap.push(phase_heap_entry(k + 1, scaled(scratch[k + 1])));
                scratch[k + 1] = done;
                --open;
            }
            if (k > 0 && scratch[k - 1] != done)
            {
                _frequency_step(k, k - 1, r);
                heap.push(phase_heap_entry(k - 1, scaled(scratch[k - 1])));
                scratch[k - 1] = done;
                --open;
            }
        }
        else
        {
            ++cursor;
            const int b = next.getBin();
            if (scratch[b] != done)
            {
                _time_direction_update(b, wI, wO, r);
                heap.push(phase_heap_entry(b, scaled(scratch[b])));
                scratch[b] = done;
                --open;
            }
        }
    }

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

    for (int peak : peaks)
        _time_direction_update(peak, wI, wO, r);

    for (int k = peaks.front(); k > 0; --k)
        _frequency_step(k, k - 1, r);
    for (size_t i = 1; i < peaks.size(); ++i)
    {
        const int p = peaks[i - 1];
        const int q = peaks[i];
        const int v = std::clamp(valleys[i], p, q - 1);
        for (int k = p; k < v; ++k)
            _frequency_step(k, k + 1, r);
        for (int k = q; k > v + 1; --k)
            _frequency_step(k, k - 1, r);
    }
    for (int k = peaks.back(); k < numBins - 1; ++k)
        _frequency_step(k, k + 1, r);

    vectorCopy(cur, prev, numBins);
    for (int ch = 0; ch < numChannels; ++ch)
        vectorCopy(d->phase[ch], d->lastPhase.getWritableChannel(ch), numBins);
}

} // namespace orvane::reference

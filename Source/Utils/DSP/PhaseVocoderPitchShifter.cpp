#include "Source/Utils/DSP/PhaseVocoderPitchShifter.h"

#include "Source/Utils/DSP/VectorPrimitives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::audio
{

namespace
{

constexpr double twoPi = 6.283185307179586;
// 2 pi / 1024: the phase advance of bin 1 per sample of a 1024-sample frame.
constexpr double binPhasePerSample = 0.006135923151542565;
constexpr float inverseTwoPiF = 0.15915494f;
constexpr float twoPiF = 6.2831855f;

// Wraps a phase into about [-pi, pi]; std::round takes halves away from zero.
inline float wrapPhase(float p)
{
    return p - std::round(p * inverseTwoPiF) * twoPiF;
}

// A host or a plug-in upstream gone wrong can send samples that are not finite, or finite but far beyond any
// signal (1e30): squared in a frame's magnitudes they overflow, and every frame that holds one comes out NaN. The
// frame takes the first as silence and holds the others at the ceiling.
void holdWithinCeiling(float* samples, int n)
{
    constexpr float ceiling = PhaseVocoderPitchShifter::inputCeiling;
    for (int i = 0; i < n; ++i)
    {
        const float v = samples[i];
        samples[i] = std::fabs(v) <= std::numeric_limits<float>::max() ? std::clamp(v, -ceiling, ceiling) : 0.0f;
    }
}

inline std::uint32_t bitsOf(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// The true frequency of each bin from its phase deviation d, as (d wrapped into [-pi, pi] x overlap / 2 pi + i) x
// binFrequency in Hz, rounded step by step as written; the wrap subtracts std::round(d / 2 pi) turns, halves away
// from zero.
void trueFrequencies(const float* deviation, float overlapOverTwoPi, double binFrequency, float* frequency, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 one = _mm_set1_ps(1.0f);
    // From 2^23 on every float is whole; below it truncation through an integer is exact.
    const __m128 whole = _mm_set1_ps(8388608.0f);
    const __m128d hertzPerBin = _mm_set1_pd(binFrequency);
    __m128 index = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 d = _mm_loadu_ps(deviation + i);
        const __m128 turns = _mm_mul_ps(d, _mm_set1_ps(inverseTwoPiF));
        const __m128 size = _mm_andnot_ps(signBit, turns);
        const __m128 fractional = _mm_cmplt_ps(size, whole);
        const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_and_ps(size, fractional)));
        const __m128 roundedUp =
            _mm_add_ps(truncated, _mm_and_ps(_mm_cmpge_ps(_mm_sub_ps(size, truncated), half), one));
        const __m128 rounded = _mm_or_ps(_mm_and_ps(fractional, _mm_or_ps(roundedUp, _mm_and_ps(turns, signBit))),
                                         _mm_andnot_ps(fractional, turns));
        const __m128 wrapped = _mm_sub_ps(d, _mm_mul_ps(rounded, _mm_set1_ps(twoPiF)));
        const __m128 bins = _mm_add_ps(_mm_mul_ps(wrapped, _mm_set1_ps(overlapOverTwoPi)), index);
        const __m128d low = _mm_mul_pd(_mm_cvtps_pd(bins), hertzPerBin);
        const __m128d high = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(bins, bins)), hertzPerBin);
        _mm_storeu_ps(frequency + i, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
        index = _mm_add_ps(index, _mm_set1_ps(4.0f));
    }
#endif
    for (; i < n; ++i)
    {
        const float d = deviation[i];
        const float wrapped = d - std::round(d * inverseTwoPiF) * twoPiF;
        frequency[i] =
            static_cast<float>(static_cast<double>(wrapped * overlapOverTwoPi + static_cast<float>(i)) * binFrequency);
    }
}

// Advances the running synthesis phases by each bin's frequency, factor x frequency[i], over one hop. For a bin with
// frequency 0 the deviation term and the expected advance cancel.
void advancePhases(const float* __restrict frequency, float factor, double phaseAdvance, float inverseBinFrequency,
                   float twoPiOverOverlap, float* __restrict running, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float deviation =
            (factor * frequency[i] * inverseBinFrequency - static_cast<float>(i)) * twoPiOverOverlap;
        running[i] =
            static_cast<float>(static_cast<double>(running[i]) + static_cast<double>(deviation) + i * phaseAdvance);
    }
}

// The deviation of each bin's phase from its expected advance, d = (phase - last) - i x phaseAdvance, rounded as
// the plain computation rounds it (the difference in single precision, the subtraction in double, the result to a
// float), from intervals that hold the phases. Every step rounds monotonically, so the two ends of the intervals
// bound d; where both bounds give the same float, that float is d. Other bins are marked for an exact computation.
void boundDeviations(const float* __restrict phaseLow, const float* __restrict phaseHigh,
                     const float* __restrict lastLow, const float* __restrict lastHigh, double phaseAdvance,
                     float* __restrict deviation, std::int32_t* __restrict unresolved, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const double expected = i * phaseAdvance;
        const auto low = static_cast<float>(static_cast<double>(phaseLow[i] - lastHigh[i]) - expected);
        const auto high = static_cast<float>(static_cast<double>(phaseHigh[i] - lastLow[i]) - expected);
        deviation[i] = low;
        unresolved[i] |= bitsOf(low) != bitsOf(high) ? 1 : 0;
    }
}

// An interval of floats around atan2(im, re) of every bin that holds what std::atan2 gives for it, without calling
// it; bins whose angle is better left to std::atan2 (a part below 1e-15 or above 1e15 in size or not finite, bins
// past the last group of four, or every bin where SSE2 is missing) are marked instead.
//
// The angle is computed in double precision. With q = min(|re|, |im|) / max(|re|, |im|) in [0, 1] and c the nearest
// multiple of 1/32 to it (chosen from q in single precision), atan q = atan c + atan t with
// t = (q - c) / (1 + q c), |t| <= 1/64, and atan t = t (1 - t^2/3 + t^4/5) to 1e-12 of t. atanOfSteps holds
// atan(k/32) for k = 0 to 32. Then the octant and the quadrant: pi/2 - a when |im| > |re|, pi - a when re < 0,
// negated when im < 0. The interval holds every float within 1.5 units in the last place of that angle: glibc's
// atan2f is within 1.48 of them of the true angle (measured over 10^8 arguments of every magnitude).
void boundPhases(const float* bins, const double* atanOfSteps, float* low, float* high, std::int32_t* unresolved, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128d signBitDouble = _mm_set1_pd(-0.0);
    const __m128 zero = _mm_setzero_ps();
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d halfPi = _mm_set1_pd(1.57079632679489661923);
    const __m128d pi = _mm_set1_pd(3.14159265358979323846);
    const __m128d step = _mm_set1_pd(1.0 / 32.0);
    const __m128i one32 = _mm_set1_epi32(1);
    const __m128i two32 = _mm_set1_epi32(2);
    const __m128i mantissaBits = _mm_set1_epi32(0x007fffff);

    // The angle of two bins, from the smaller and the larger part, c and atan c, and the octant and quadrant masks.
    // pi/2 - a and pi - a are folded into the base and the sign of t.
    const auto angleOf =
        [&](__m128d smaller, __m128d larger, __m128d c, __m128d atanC, __m128d steep, __m128d negativeRe)
    {
        const __m128d t =
            _mm_div_pd(_mm_sub_pd(smaller, _mm_mul_pd(c, larger)), _mm_add_pd(larger, _mm_mul_pd(c, smaller)));
        const __m128d u = _mm_mul_pd(t, t);
        const __m128d series =
            _mm_add_pd(one, _mm_mul_pd(u, _mm_add_pd(_mm_set1_pd(-1.0 / 3.0), _mm_mul_pd(u, _mm_set1_pd(1.0 / 5.0)))));
        const __m128d octant = _mm_or_pd(_mm_and_pd(steep, _mm_sub_pd(halfPi, atanC)), _mm_andnot_pd(steep, atanC));
        const __m128d base =
            _mm_or_pd(_mm_and_pd(negativeRe, _mm_sub_pd(pi, octant)), _mm_andnot_pd(negativeRe, octant));
        const __m128d sign = _mm_and_pd(_mm_xor_pd(steep, negativeRe), signBitDouble);
        const __m128d angle = _mm_add_pd(base, _mm_mul_pd(_mm_xor_pd(t, sign), series));
        const __m128 nearest = _mm_cvtpd_ps(angle);
        return std::make_pair(nearest, _mm_cmpge_pd(angle, _mm_cvtps_pd(nearest)));
    };

    alignas(16) std::int32_t steps[4];
    for (; i + 4 <= n; i += 4)
    {
        const __m128 first = _mm_loadu_ps(bins + 2 * i);
        const __m128 second = _mm_loadu_ps(bins + 2 * i + 4);
        const __m128 re = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 absRe = _mm_andnot_ps(signBit, re);
        const __m128 absIm = _mm_andnot_ps(signBit, im);
        // The operand order makes a NaN in either part reach larger or smaller, which then fail the test below.
        const __m128 larger = _mm_max_ps(absIm, absRe);
        const __m128 smaller = _mm_min_ps(absRe, absIm);
        const __m128 steep = _mm_cmpgt_ps(absIm, absRe);
        const __m128 negativeRe = _mm_cmplt_ps(re, zero);
        // Parts from 1e-15 to 1e15 keep the angle a normal float of at least 1e-30 (quadrants and octants aside).
        const __m128 ordinary =
            _mm_and_ps(_mm_cmpge_ps(smaller, _mm_set1_ps(1e-15f)), _mm_cmple_ps(larger, _mm_set1_ps(1e15f)));

        // The nearest of the 33 steps; other lanes take step 0.
        const __m128 q = _mm_and_ps(_mm_div_ps(smaller, larger), ordinary);
        const __m128i k = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(q, _mm_set1_ps(32.0f)), _mm_set1_ps(0.5f)));
        _mm_store_si128(reinterpret_cast<__m128i*>(steps), k);
        const __m128d cLow = _mm_mul_pd(_mm_cvtepi32_pd(k), step);
        const __m128d cHigh = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(k, _MM_SHUFFLE(1, 0, 3, 2))), step);
        const __m128d atanLow = _mm_loadh_pd(_mm_load_sd(atanOfSteps + steps[0]), atanOfSteps + steps[1]);
        const __m128d atanHigh = _mm_loadh_pd(_mm_load_sd(atanOfSteps + steps[2]), atanOfSteps + steps[3]);

        const auto [nearestLow, aboveLow] = angleOf(_mm_cvtps_pd(smaller), _mm_cvtps_pd(larger), cLow, atanLow,
                                                    _mm_castps_pd(_mm_unpacklo_ps(steep, steep)),
                                                    _mm_castps_pd(_mm_unpacklo_ps(negativeRe, negativeRe)));
        const auto [nearestHigh, aboveHigh] = angleOf(
            _mm_cvtps_pd(_mm_movehl_ps(smaller, smaller)), _mm_cvtps_pd(_mm_movehl_ps(larger, larger)), cHigh, atanHigh,
            _mm_castps_pd(_mm_unpackhi_ps(steep, steep)), _mm_castps_pd(_mm_unpackhi_ps(negativeRe, negativeRe)));

        // The floats around the nearest, by steps of the bit pattern (of the angle's magnitude): one below and two
        // above when the angle lies above the nearest float, two below and one above otherwise, and two more below
        // at the bottom of a binade, where the steps halve.
        const __m128i bits =
            _mm_andnot_si128(_mm_castps_si128(signBit), _mm_castps_si128(_mm_movelh_ps(nearestLow, nearestHigh)));
        const __m128i above = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castpd_ps(aboveLow), _mm_castpd_ps(aboveHigh), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i bottom = _mm_cmplt_epi32(_mm_and_si128(bits, mantissaBits), two32);
        const __m128i stepsDown = _mm_sub_epi32(_mm_add_epi32(two32, above), _mm_add_epi32(bottom, bottom));
        const __m128i stepsUp = _mm_sub_epi32(one32, above);
        const __m128 lowMagnitude = _mm_castsi128_ps(_mm_sub_epi32(bits, stepsDown));
        const __m128 highMagnitude = _mm_castsi128_ps(_mm_add_epi32(bits, stepsUp));
        // A negative angle (im < 0) is the mirror image: its low end is minus the high magnitude.
        const __m128 negative = _mm_cmplt_ps(im, zero);
        const __m128 sign = _mm_and_ps(negative, signBit);
        const __m128 lowEnd = _mm_or_ps(_mm_and_ps(negative, highMagnitude), _mm_andnot_ps(negative, lowMagnitude));
        const __m128 highEnd = _mm_or_ps(_mm_and_ps(negative, lowMagnitude), _mm_andnot_ps(negative, highMagnitude));
        _mm_storeu_ps(low + i, _mm_or_ps(lowEnd, sign));
        _mm_storeu_ps(high + i, _mm_or_ps(highEnd, sign));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(unresolved + i),
                         _mm_andnot_si128(_mm_castps_si128(ordinary), one32));
    }
#else
    (void)atanOfSteps;
#endif
    for (; i < n; ++i)
    {
        low[i] = high[i] = 0.0f;
        unresolved[i] = 1;
    }
}

// magnitude x (cos phase, sin phase) for every bin. The phase is reduced by multiples of pi/2 in double precision
// (the running phases reach about 10^5), then sine and cosine of the remainder come from their Taylor series on
// [-pi/4, pi/4] in single precision, exact to a few 1e-8. The results only reach the output, never the state, so
// this accuracy is ample. Bins past the last group of four (and every bin where SSE2 is missing) take std::cos and
// std::sin.
void polarToBins(const float* magnitude, const float* phase, float scale, float* bins, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128d twoOverPi = _mm_set1_pd(0.63661977236758134308);
    const __m128d halfPi = _mm_set1_pd(1.57079632679489661923);
    // Adding 1.5 x 2^52 rounds to a whole number and leaves it in the low 32 bits, two's complement.
    const __m128d roundingShift = _mm_set1_pd(6755399441055744.0);
    const __m128i one32 = _mm_set1_epi32(1);
    const __m128i two32 = _mm_set1_epi32(2);
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps(phase + i);
        const __m128d xLow = _mm_cvtps_pd(x);
        const __m128d xHigh = _mm_cvtps_pd(_mm_movehl_ps(x, x));
        const __m128d shiftedLow = _mm_add_pd(_mm_mul_pd(xLow, twoOverPi), roundingShift);
        const __m128d shiftedHigh = _mm_add_pd(_mm_mul_pd(xHigh, twoOverPi), roundingShift);
        const __m128d rLow = _mm_sub_pd(xLow, _mm_mul_pd(_mm_sub_pd(shiftedLow, roundingShift), halfPi));
        const __m128d rHigh = _mm_sub_pd(xHigh, _mm_mul_pd(_mm_sub_pd(shiftedHigh, roundingShift), halfPi));
        const __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(rLow), _mm_cvtpd_ps(rHigh));
        const __m128i quadrant =
            _mm_unpacklo_epi64(_mm_shuffle_epi32(_mm_castpd_si128(shiftedLow), _MM_SHUFFLE(3, 1, 2, 0)),
                               _mm_shuffle_epi32(_mm_castpd_si128(shiftedHigh), _MM_SHUFFLE(3, 1, 2, 0)));

        const __m128 r2 = _mm_mul_ps(r, r);
        __m128 s = _mm_set1_ps(1.0f / 362880.0f);
        for (const float k : { -1.0f / 5040.0f, 1.0f / 120.0f, -1.0f / 6.0f })
            s = _mm_add_ps(_mm_mul_ps(s, r2), _mm_set1_ps(k));
        s = _mm_mul_ps(r, _mm_add_ps(_mm_mul_ps(s, r2), one));
        __m128 c = _mm_set1_ps(-1.0f / 3628800.0f);
        for (const float k : { 1.0f / 40320.0f, -1.0f / 720.0f, 1.0f / 24.0f, -0.5f })
            c = _mm_add_ps(_mm_mul_ps(c, r2), _mm_set1_ps(k));
        c = _mm_add_ps(_mm_mul_ps(c, r2), one);

        // sin(r + q pi/2) and cos(r + q pi/2): odd q swaps the two; q = 2, 3 (mod 4) negate the sine, q = 1, 2
        // the cosine.
        const __m128 odd = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(quadrant, one32), one32));
        const __m128 sinPart = _mm_or_ps(_mm_and_ps(odd, c), _mm_andnot_ps(odd, s));
        const __m128 cosPart = _mm_or_ps(_mm_and_ps(odd, s), _mm_andnot_ps(odd, c));
        const __m128 sine = _mm_xor_ps(sinPart, _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(quadrant, two32), 30)));
        const __m128 cosine = _mm_xor_ps(
            cosPart, _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(quadrant, one32), two32), 30)));

        const __m128 m = _mm_mul_ps(_mm_loadu_ps(magnitude + i), _mm_set1_ps(scale));
        const __m128 re = _mm_mul_ps(m, cosine);
        const __m128 im = _mm_mul_ps(m, sine);
        _mm_storeu_ps(bins + 2 * i, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(bins + 2 * i + 4, _mm_unpackhi_ps(re, im));
    }
#endif
    for (; i < n; ++i)
    {
        bins[2 * i] = magnitude[i] * scale * std::cos(phase[i]);
        bins[2 * i + 1] = magnitude[i] * scale * std::sin(phase[i]);
    }
}

} // namespace

void PhaseVocoderPitchShifter::prepare(double sampleRate)
{
    frameSize = 1024;
    numBins = frameSize / 2 + 1;
    overlap = 4;
    hopSize = frameSize / overlap;

    frame.ensureDimensions(1, frameSize);
    window.ensureDimensions(1, frameSize);
    inputBuffer.ensureSize(frameSize);
    outputBuffer.ensureSize(frameSize);
    for (Signal<float>* s : { &synthMagnitude, &synthFrequency, &phaseLow, &phaseHigh, &lastPhaseLow, &lastPhaseHigh,
                              &deviation, &sumPhase })
        s->ensureDimensions(1, numBins);
    // One slot past the top bin stays 0: the source of the targets no bin moves to.
    for (Signal<float>* s : { &magnitude, &frequency })
    {
        s->ensureDimensions(1, numBins + 1);
        s->clear();
    }
    for (ComplexSignal32* s : { &analysisSpectra[0], &analysisSpectra[1], &synthesisSpectrum })
        s->ensureDimensions(1, numBins);
    unresolved.resize(static_cast<size_t>(numBins));
    for (std::vector<std::int32_t>* v : { &openBins, &firstSource, &lastSource, &extraTargets, &extraSources })
        v->resize(static_cast<size_t>(numBins));
    numExtraSources = 0;
    binTargetFactor = 0.0f;

    wrapStart = 0;
    binFrequency = sampleRate * 0.0009765625;
    wrapChunkSize = std::max(1, hopSize / 64);
    phaseAdvance = hopSize * binPhasePerSample;
    for (size_t k = 0; k < atanOfSteps.size(); ++k)
        atanOfSteps[k] = std::atan(static_cast<double>(k) / 32.0);

    // Periodic Hann window: divided by N, not N - 1, so that the overlapped squares sum to a constant.
    float* w = window.getWritableChannel(0);
    for (int i = 0; i < frameSize; ++i)
    {
        const auto argument = static_cast<float>(twoPi * static_cast<double>(static_cast<float>(i)) /
                                                 static_cast<double>(static_cast<float>(frameSize)));
        w[i] = 0.5f - 0.5f * std::cos(argument);
    }

    // The transform plans here, never on the audio thread.
    frame.clear();
    fft.forward(frame, analysisSpectra[0]);
    prepared = fft.getSize() == frameSize;
}

void PhaseVocoderPitchShifter::reset()
{
    lastPhaseLow.clear();
    lastPhaseHigh.clear();
    sumPhase.clear();
    hopPosition = 0;
    inputBuffer.reset();
    outputBuffer.reset();
}

void PhaseVocoderPitchShifter::process(float pitchFactor, const float* input, float* output, int numSamples)
{
    if (numSamples < 1 || input == nullptr || output == nullptr)
        return;
    if (!prepared)
    {
        vectorZero(output, numSamples);
        return;
    }

    // Chunks end at hop boundaries, so any split of the stream into calls gives the same output.
    int done = 0;
    while (done < numSamples)
    {
        const int n = std::min(numSamples - done, hopSize - hopPosition);
        // The input is stored before the output is read, so input and output may share a buffer.
        inputBuffer.writeBlock(0, n, input + done);
        inputBuffer.advance(n);
        outputBuffer.readBlock(hopPosition - hopSize, n, output + done);
        hopPosition += n;
        done += n;
        if (hopPosition == hopSize)
        {
            runHop(pitchFactor);
            hopPosition = 0;
        }
    }
}

void PhaseVocoderPitchShifter::runHop(float pitchFactor)
{
    inputBuffer.readBlock(-frameSize, frameSize, frame.getWritableChannel(0));
    holdWithinCeiling(frame.getWritableChannel(0), frameSize);
    frame *= window;

    analyse();
    synthesise(moveBins(pitchFactor));

    // The first three quarters overlap earlier frames; the last quarter lands on slots no earlier frame reached,
    // so writing it replaces whatever the ring held there.
    const float* f = frame[0];
    outputBuffer.writeAddBlock(0, frameSize - hopSize, f);
    outputBuffer.writeBlock(frameSize - hopSize, hopSize, f + frameSize - hopSize);
    outputBuffer.advance(hopSize);
}

void PhaseVocoderPitchShifter::analyse()
{
    ComplexSignal32& spectrum = analysisSpectra[currentSpectrum];
    fft.forward(frame, spectrum);
    primitives::throwIfError(primitives::magnitude(spectrum[0], magnitude.getWritableChannel(0), numBins));

    // The phases feed the running synthesis phases, whose rounding carries forward for ever, so the frequencies
    // must come out exactly as from std::atan2 of every bin. The phases are estimated for all bins at once; the
    // few bins whose deviation the estimate leaves open take std::atan2 itself.
    const std::complex<float>* bins = spectrum[0];
    float* low = phaseLow.getWritableChannel(0);
    float* high = phaseHigh.getWritableChannel(0);
    boundPhases(reinterpret_cast<const float*>(bins), atanOfSteps.data(), low, high, unresolved.data(), numBins);
    boundDeviations(low, high, lastPhaseLow[0], lastPhaseHigh[0], phaseAdvance, deviation.getWritableChannel(0),
                    unresolved.data(), numBins);
    resolvePhases(bins, analysisSpectra[1 - currentSpectrum][0]);

    trueFrequencies(deviation[0], static_cast<float>(overlap / twoPi), binFrequency, frequency.getWritableChannel(0),
                    numBins);

    // This frame's phases become the last ones.
    std::swap(phaseLow, lastPhaseLow);
    std::swap(phaseHigh, lastPhaseHigh);
    currentSpectrum = 1 - currentSpectrum;
}

void PhaseVocoderPitchShifter::resolvePhases(const std::complex<float>* bins, const std::complex<float>* previousBins)
{
    float* low = phaseLow.getWritableChannel(0);
    float* high = phaseHigh.getWritableChannel(0);
    const float* lastLow = lastPhaseLow[0];
    const float* lastHigh = lastPhaseHigh[0];
    float* d = deviation.getWritableChannel(0);
    std::int32_t* open = openBins.data();

    // The open bins are listed first (without a branch per bin, as they come at random), then each takes its exact
    // phase. That may settle the deviation with the last phase still an interval; the bins it does not settle take
    // the exact last phase too, that of the previous frame's bin.
    int numOpen = 0;
    for (int i = 0; i < numBins; ++i)
    {
        open[numOpen] = i;
        numOpen += unresolved[static_cast<size_t>(i)];
    }
    int numStillOpen = 0;
    for (int j = 0; j < numOpen; ++j)
    {
        const int i = open[j];
        const float phase = std::atan2(bins[i].imag(), bins[i].real());
        low[i] = high[i] = phase;
        const auto fromLastHigh = static_cast<float>(static_cast<double>(phase - lastHigh[i]) - i * phaseAdvance);
        const auto fromLastLow = static_cast<float>(static_cast<double>(phase - lastLow[i]) - i * phaseAdvance);
        d[i] = fromLastHigh;
        open[numStillOpen] = i;
        numStillOpen += bitsOf(fromLastHigh) != bitsOf(fromLastLow) ? 1 : 0;
    }
    for (int j = 0; j < numStillOpen; ++j)
    {
        const int i = open[j];
        const float last = std::atan2(previousBins[i].imag(), previousBins[i].real());
        d[i] = static_cast<float>(static_cast<double>(low[i] - last) - i * phaseAdvance);
    }
}

void PhaseVocoderPitchShifter::updateBinTargets(float factor)
{
    // Source bin i moves to the bin nearest to i x factor, up to the first source that falls past the top. The
    // targets rise with i, so the sources of each target are a run of consecutive bins: its first and last, or the
    // zero slot past the top bin for a target no source reaches, and every further source of a run as an extra.
    const auto limit = static_cast<float>(numBins);
    std::fill(firstSource.begin(), firstSource.end(), numBins);
    std::fill(lastSource.begin(), lastSource.end(), numBins);
    numExtraSources = 0;
    for (int i = 0; i < numBins; ++i)
    {
        const float target = static_cast<float>(i) * factor + 0.5f;
        if (!(target < limit))
            break;
        const auto k = static_cast<size_t>(target);
        if (firstSource[k] == numBins)
        {
            firstSource[k] = i;
        }
        else
        {
            extraTargets[static_cast<size_t>(numExtraSources)] = static_cast<std::int32_t>(k);
            extraSources[static_cast<size_t>(numExtraSources)] = i;
            ++numExtraSources;
        }
        lastSource[k] = i;
    }
    binsStayPut = true;
    for (int k = 0; k < numBins; ++k)
        binsStayPut =
            binsStayPut && firstSource[static_cast<size_t>(k)] == k && lastSource[static_cast<size_t>(k)] == k;
    binTargetFactor = factor;
}

PhaseVocoderPitchShifter::MovedBins PhaseVocoderPitchShifter::moveBins(float pitchFactor)
{
    // Only a positive, finite factor moves bins; anything else would index outside the arrays (a negative
    // target) or convert a NaN or an overflow to an integer. Above numBins only bin 0 maps inside, exactly as
    // for any larger factor, and the bound keeps its frequency finite.
    if (!(pitchFactor > 0.0f) || !std::isfinite(pitchFactor))
    {
        synthMagnitude.clear();
        synthFrequency.clear();
        return { synthMagnitude[0], synthFrequency[0], 1.0f };
    }
    const auto factor = std::min(pitchFactor, static_cast<float>(numBins));
    if (factor != binTargetFactor)
        updateBinTargets(factor);

    // Within about 1.7 cents of 1 even the top bin moves by less than half a bin: every bin keeps its place and
    // only its frequency scales.
    const float* m = magnitude[0];
    const float* f = frequency[0];
    if (binsStayPut)
        return { m, f, factor };

    // The sources of a target add their magnitudes in bin order, and the last one sets the frequency; a target
    // without sources reads the zero slot, magnitude 0 and frequency 0. Multiplying by 1 later changes nothing.
    float* targetMagnitude = synthMagnitude.getWritableChannel(0);
    float* targetFrequency = synthFrequency.getWritableChannel(0);
    const std::int32_t* first = firstSource.data();
    const std::int32_t* last = lastSource.data();
    for (int k = 0; k < numBins; ++k)
    {
        targetMagnitude[k] = m[first[k]];
        targetFrequency[k] = factor * f[last[k]];
    }
    for (int j = 0; j < numExtraSources; ++j)
        targetMagnitude[extraTargets[static_cast<size_t>(j)]] += m[extraSources[static_cast<size_t>(j)]];
    return { targetMagnitude, targetFrequency, 1.0f };
}

void PhaseVocoderPitchShifter::synthesise(const MovedBins& moved)
{
    float* running = sumPhase.getWritableChannel(0);
    advancePhases(moved.frequency, moved.frequencyFactor, phaseAdvance, static_cast<float>(1.0 / binFrequency),
                  static_cast<float>(twoPi / overlap), running, numBins);

    // Wrapping a few bins per hop, in turn, is enough to keep the running phases from losing precision.
    const int end = std::min(wrapStart + wrapChunkSize, numBins);
    for (int k = wrapStart; k < end; ++k)
        running[k] = wrapPhase(running[k]);
    wrapStart = end < numBins ? end : 0;

    // The inverse transform's 1 / frameSize and the overlap gain 4 / overlap, both powers of two, scale the bins
    // instead of the frame: the same products.
    const float scale = 4.0f / static_cast<float>(overlap) / static_cast<float>(frameSize);
    polarToBins(moved.magnitude, running, scale, reinterpret_cast<float*>(synthesisSpectrum.getWritableChannel(0)),
                numBins);
    fft.inverse(synthesisSpectrum, frame);
    frame *= window;
}

} // namespace orvane::audio

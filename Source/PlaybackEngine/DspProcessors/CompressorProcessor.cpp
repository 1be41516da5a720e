#include "Source/PlaybackEngine/DspProcessors/CompressorProcessor.h"

#include <algorithm>
#include <cmath>

#include "Source/Utils/DSP/FastDecibels.h"
#include "assert/QvkAssert.h"

namespace orvane::dspprocessors
{

namespace biquad = orvane::audio::IirBiquadFilter;

//==============================================================================
PolyphaseHalfband2x::PolyphaseHalfband2x()
{
    static constexpr double coefficientsA[5] = { 0.02366831419883467, 0.18989476227180174, 0.43157318062118555,
                                                 0.6632020224193995, 0.860015542499582 };
    static constexpr double coefficientsB[5] = { 0.09056555904993387, 0.3078575723749043, 0.5516782402507934,
                                                 0.7652146863779808, 0.9524772837866754 };
    for (size_t i = 0; i < 5; ++i)
    {
        branchA[i].c = coefficientsA[i];
        branchB[i].c = coefficientsB[i];
    }
}

void PolyphaseHalfband2x::reset()
{
    for (auto& section : branchA)
        section.s = 0.0;
    for (auto& section : branchB)
        section.s = 0.0;
    delay = 0.0;
}

void PolyphaseHalfband2x::upsample(const float* input, float* output, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const double x = input[i];
        output[2 * i] = static_cast<float>(runBranch(branchA, x));
        output[2 * i + 1] = static_cast<float>(runBranch(branchB, x));
    }
}

void PolyphaseHalfband2x::downsample(const float* input, float* output, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const double a = runBranch(branchA, input[2 * i]);
        const double b = runBranch(branchB, input[2 * i + 1]);
        output[i] = static_cast<float>(0.5 * (a + delay));
        delay = b;
    }
}

//==============================================================================
static constexpr float ratioMaximum = 100.0f;

/** The slope of the compression curve above the knee: 1 / Ratio, 0 (limiting) at the maximum. */
static float slopeFor(float ratio)
{
    return ratio >= ratioMaximum ? 0.0f : 1.0f / ratio;
}
static constexpr float lookAheadMaximumMs = 40.0f;
static constexpr float rmsWindowMaximumMs = 80.0f;
static constexpr float sideChainLowMinimum = 10.0f;
static constexpr float sideChainHighMaximum = 25000.0f;
static constexpr int maxOversamplingFactor = 2;

// How long the side chain takes to forget where it started: its two sections share their poles, so it rings like
// t·|p|^t with p the slower pole, below -60 dB (t·|p|^t < 1e-3 with t in time constants) from 9.23 time constants
// on; the longest, at edges of 10 Hz and just below 25 kHz, about 0.1 s.
static int sideChainSettleSamples(const biquad::Coeffs<double>& c, int longest)
{
    const double discriminant = c.a1 * c.a1 - 4.0 * c.a2;
    const double radius = discriminant < 0.0 ? std::sqrt(c.a2) : 0.5 * (std::abs(c.a1) + std::sqrt(discriminant));
    if (!(radius > 0.0))
        return 0;
    if (!(radius < 1.0))
        return longest;
    return static_cast<int>(std::min(std::ceil(9.23 / -std::log(radius)), static_cast<double>(longest)));
}
static constexpr double sideChainLongestSettleSeconds = 0.1;
// The same for the half-band resamplers: an impulse through them falls below -60 dB after 172 samples.
static constexpr int resamplerSettleSamples = 256;
CompressorProcessor::CompressorProcessor()
{
    defineParameter(GainReduction, "GainReduction", { 0.0f, 60.0f }, 0.0f, ReadOut | Square);
    defineParameter(InputGain, "InputGain", { -40.0f, 40.0f }, 0.0f, 0);
    defineParameter(OutputGain, "OutputGain", { -40.0f, 40.0f }, 0.0f, 0);
    defineParameter(Attack, "Attack", { 0.0f, 200.0f }, 10.0f, Square);
    defineParameter(Release, "Release", { 0.0f, 5000.0f }, 100.0f, Quartic);
    defineParameter(Ratio, "Ratio", { 1.0f, ratioMaximum }, 4.0f, Logarithmic);
    defineParameter(Threshold, "Threshold", { -60.0f, 20.0f }, -40.0f, 0);
    defineParameter(Softknee, "Softknee", { 0.0f, 40.0f }, 6.0f, Square);
    defineParameter(SCLowCut, "SCLowCut", { sideChainLowMinimum, sideChainHighMaximum }, 10.0f, Logarithmic);
    defineParameter(SCHighCut, "SCHighCut", { sideChainLowMinimum, sideChainHighMaximum }, 25000.0f, Logarithmic);
    defineParameter(RmsWindowMs, "RmsWindowMs", { 0.0f, rmsWindowMaximumMs }, 0.0f, 0);
    defineParameter(LookAhead, "LookAhead", { 0.0f, lookAheadMaximumMs }, 0.0f, 0);
    defineParameter(Oversample, "Oversample", { 0.0f, 1.0f }, 0.0f, Toggle);

    for (auto& upsampler : upsamplers)
        upsampler = std::make_unique<PolyphaseHalfband2x>();
    for (auto& downsampler : downsamplers)
        downsampler = std::make_unique<PolyphaseHalfband2x>();

    for (int index : { InputGain, Oversample, Attack, Release, SCLowCut, SCHighCut, Oversample })
        resendParameter(index);
    reset();
}

CompressorProcessor::~CompressorProcessor() = default;

int CompressorProcessor::lookaheadSamples(float ms, double rate)
{
    return static_cast<int>(static_cast<double>(ms * 0.001f) * rate + 0.5);
}

// One-pole coefficient for a time constant at the working rate; 0 ms follows at once.
double CompressorProcessor::timeCoefficient(float ms) const
{
    const double samples = static_cast<double>(ms * 0.001f) * sampleRate * oversamplingFactor;
    if (!(samples > 0.0))
        return 0.0;
    return std::exp(-1.0 / samples);
}

void CompressorProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case InputGain:
        inputGain.setTarget(std::pow(10.0f, 0.05f * value));
        break;
    case Attack:
        attackCoeff = static_cast<float>(timeCoefficient(value));
        break;
    case Release:
        releaseCoeff = static_cast<float>(timeCoefficient(value));
        break;
    case SCLowCut:
    case SCHighCut:
        updateSideChain();
        break;
    case Oversample:
        oversamplingFactor = value > 0.0f ? 2 : 1;
        updateTimings();
        break;
    default:
        // The curve (threshold, ratio, knee, output gain), the RMS window and the look-ahead are read by process
        // itself.
        break;
    }
}

void CompressorProcessor::updateTimings()
{
    for (int index : { Attack, Release, SCLowCut, SCHighCut })
        resendParameter(index);
    const int n = static_cast<int>(oversamplingFactor * sampleRate * 0.05);
    for (auto& section : sideChain)
        section.setRampLength(n);
    // A move of the curve under way keeps how far it has come.
    const int length = std::max(static_cast<int>(oversamplingFactor * sampleRate * curveTransitionSeconds), 1);
    const bool moving = transitionPosition < transitionLength;
    transitionPosition =
        moving ? static_cast<int>(static_cast<double>(transitionPosition) * length / transitionLength) : length;
    transitionLength = length;
}

// Band-pass between the two edges: the poles of a resonator at their geometric mean with Q = f0 / bandwidth, and
// zeros that give 0 at DC and the analog band-pass gain at the Nyquist frequency.
void CompressorProcessor::updateSideChain()
{
    const double fLow = parameters[SCLowCut].value;
    const double fHigh = parameters[SCHighCut].value;
    biquad::Coeffs<double> coeffs;
    if (fLow <= sideChainLowMinimum && fHigh >= sideChainHighMaximum)
    {
        coeffs = {};
    }
    else if (fLow == fHigh)
    {
        coeffs = { 0.0, 0.0, 0.0, 0.0, 0.0 };
    }
    else
    {
        const double f0 = std::sqrt(fLow * fHigh);
        const double q = f0 / std::fabs(fLow - fHigh);
        const double fn = std::min(f0 / (oversamplingFactor * sampleRate), 0.5);
        const double w = 2.0 * M_PI * fn;
        const double zeta = 0.5 / q;
        const double r = std::exp(-zeta * w);
        const double a1 = zeta <= 1.0 ? -2.0 * r * std::cos(w * std::sqrt(1.0 - zeta * zeta))
                                      : -2.0 * r * std::cosh(w * std::sqrt(zeta * zeta - 1.0));
        const double a2 = r * r;
        const double f = 2.0 * fn;
        const double nyquistGain =
            (1.0 - a1 + a2) * (f / q) / std::sqrt((1.0 - f * f) * (1.0 - f * f) + f * f / (q * q));
        const double dc = (1.0 + a1 + a2) / (w * q);
        const double b0 = (2.0 * dc + nyquistGain) / 4.0;
        coeffs = { a1, a2, b0, -nyquistGain / 2.0, -b0 + nyquistGain / 2.0 };
    }
    for (auto& section : sideChain)
        section.setTargetCoefficients(coeffs);
}

void CompressorProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    QVK_CHECK(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = lookaheadSamples(parameters[LookAhead].value, sampleRate);
    processingInfoStruct->tempoSynced = false;
    // The gain only scales the (delayed) input, so silence in is silence out once the look-ahead has passed;
    // oversampled, the two half-band resamplers ring on: an impulse through both falls below -60 dB after 172
    // samples at the base rate (measured).
    constexpr double resamplerRingSamples = 172.0;
    processingInfoStruct->tailSeconds = oversamplingFactor > 1 ? resamplerRingSamples / sampleRate : 0.0;
    processingInfoStruct->historySamples = historySamplesWanted();
}

// What the detector needs to have heard to be where a running one is: the side chain, the RMS window and the
// resamplers settled, the audio through the look-ahead, and the envelope 1 % from wherever it started (4.6 of its
// slower time constant; the two branches of the recursion each shrink a difference of starts by their own
// coefficient, so the slower one bounds how fast it is forgotten), at most the quarter of a second a host keeps.
int CompressorProcessor::historySamplesWanted() const
{
    const double workingRate = sampleRate * oversamplingFactor;
    const double slowerMs = std::max(parameters[Attack].value, parameters[Release].value);
    const double forget = 4.6 * slowerMs * 0.001 * workingRate;
    const double settle = std::max<double>(rmsWindowSamples(), sideChainSettleLength()) +
                          (oversamplingFactor > 1 ? resamplerSettleSamples : 0);
    const double lookahead = lookaheadSamples(parameters[LookAhead].value, sampleRate);
    const double wanted = (forget + settle) / oversamplingFactor + lookahead;
    const double most = ProcessingInfoStruct::historyMaximumSeconds * sampleRate;
    return static_cast<int>(std::ceil(std::min(wanted, most)));
}

bool CompressorProcessor::prepare(int numIn, int numOut, double rate, int maxBlock)
{
    // A rate that is not a positive number would reach the integer conversions of the buffer sizes and times.
    if (!isSupportedLayout(numIn, numOut) || !(rate > 0.0) || !std::isfinite(rate))
        return false;
    storeFormat(numIn, numOut, rate, maxBlock);

    // The line must be longer than the longest delay in working samples: a delay equal to its size would read
    // the sample just written and lose the look-ahead.
    const int longestDelay = maxOversamplingFactor * lookaheadSamples(lookAheadMaximumMs, rate);
    for (auto& line : lookaheadLines)
        line.ensureSize(std::max(2 * static_cast<int>(rate * static_cast<double>(0.04f)), longestDelay + 1));
    // The longest RMS window at the oversampled rate, so that changing the window while running never allocates.
    rmsDetector.reserve(
        static_cast<int>(static_cast<double>(rmsWindowMaximumMs * 0.001f) * maxOversamplingFactor * rate));

    const int workingBlock = maxOversamplingFactor * std::max(maxBlock, 0);
    detector.ensureDimensions(1, workingBlock);
    work.ensureDimensions(2, workingBlock);
    transitionGains.ensureDimensions(1, workingBlock);
    // The most history the detector asks for, at the oversampled rate; the looks' levels and scratch, twice that
    // (which also holds a first block's up-sampled mirror).
    const int pastRoom =
        maxOversamplingFactor * static_cast<int>(std::ceil(ProcessingInfoStruct::historyMaximumSeconds * rate));
    history.ensureDimensions(1, pastRoom);
    warmUpLevels.ensureDimensions(1, 2 * pastRoom);
    lookRms.reserve(static_cast<int>(static_cast<double>(rmsWindowMaximumMs * 0.001f) * maxOversamplingFactor * rate));

    inputGain.setLength(std::max(static_cast<int>(rate * 0.05), 1));
    resendParameter(InputGain);
    updateTimings();
    return true;
}

void CompressorProcessor::reset()
{
    envelope = 0.0f;
    warmingUp = true;
    warmUpStarted = false;
    historyLength = 0;
    nextLook = 0;
    lastLook = 0;
    settledGuess = 0.0f;
    glideLength = 0;
    glidePosition = 0;
    for (auto& section : sideChain)
        section.reset();
    for (auto& upsampler : upsamplers)
        upsampler->reset();
    for (auto& downsampler : downsamplers)
        downsampler->reset();
    for (auto& line : lookaheadLines)
        line.reset();
    inputGain.reset();
    // The curve starts where the parameters put it: gliding there from no compression would let the make-up gain
    // through uncompressed for the length of the move.
    curveFrom = curveTo = curveFromParameters();
    curveNextPending = false;
    transitionPosition = transitionLength;
}

//==============================================================================
// The per-sample gain computer runs as vector loops over a whole block, with the level and gain conversions of
// FastDecibels.h instead of the C library's scalar log10f and powf, which cost more than all the rest of the
// compressor together. This file is compiled with -fno-trapping-math, which lets the compiler turn the selects
// below into vector blends; the values computed are the same.

// The gain computer on a block: envelope levels in, gains out (in place), with the threshold and slope of
// each sample (Curve::at) or of the whole block. Answers the largest reduction in dB (0 or more).
template <typename Curve>
static float computeGains(float* levelsToGains, const Curve& curve, float knee, int numSamples)
{
    // With no knee the knee branch is never selected; 0 then keeps its value finite.
    const float kneeScale = knee > 0.0f ? 0.25f / knee : 0.0f;
    // The block becomes its reductions first, then its gains.
    float* reductions = levelsToGains;
    for (int i = 0; i < numSamples; ++i)
    {
        float level = orvane::audio::fastGainToDecibels(levelsToGains[i]);
        level = level > -200.0f ? level : -200.0f;
        const float threshold = curve.threshold(i);
        const float slope = curve.slope(i);
        const float overshoot = level - threshold + knee;
        const float inKnee = level + (slope - 1.0f) * kneeScale * overshoot * overshoot;
        const float above = threshold + (level - threshold) * slope;
        float out = level >= threshold + knee ? above : inKnee;
        out = level < threshold - knee ? level : out;
        reductions[i] = level - out;
    }

    // Four running maxima break the dependency of one long chain.
    float largest[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
        for (int j = 0; j < 4; ++j)
            largest[j] = reductions[i + j] > largest[j] ? reductions[i + j] : largest[j];
    for (; i < numSamples; ++i)
        largest[0] = reductions[i] > largest[0] ? reductions[i] : largest[0];

    for (int k = 0; k < numSamples; ++k)
        levelsToGains[k] = orvane::audio::fastDecibelsToGain(-reductions[k]);
    return std::max(std::max(largest[0], largest[1]), std::max(largest[2], largest[3]));
}

// Threshold and slope of one curve: one value for the block.
struct SteadyCurve
{
    float thresholdDb, slopeValue;
    float threshold(int) const { return thresholdDb; }
    float slope(int) const { return slopeValue; }
};

// The envelope recursion x + (e - x)·k, with k the attack coefficient while x rises above e and the release
// coefficient otherwise, without a branch on that comparison: the two candidates differ by (e - x)·(ka - kr),
// so when attack is the faster time (ka <= kr) the step is the larger of the two, and otherwise the smaller.
// Each candidate is computed exactly as the single recursion would be. On noise this replaces a branch that
// mispredicts about every other sample.
struct EnvelopeStep
{
    float attack, release;
    bool attackFaster;

    EnvelopeStep(float attackCoeff, float releaseCoeff)
        : attack(attackCoeff), release(releaseCoeff), attackFaster(attackCoeff <= releaseCoeff)
    {
    }

    template <bool AttackFaster> float next(float envelope, float x) const
    {
        const float rising = x + (envelope - x) * attack;
        const float falling = x + (envelope - x) * release;
        if constexpr (AttackFaster)
            return std::max(rising, falling);
        else
            return std::min(rising, falling);
    }
};

// Runs body(step) with the step specialised for the order of the two times.
template <typename Body> static void withEnvelopeStep(float attackCoeff, float releaseCoeff, Body&& body)
{
    const EnvelopeStep step(attackCoeff, releaseCoeff);
    if (step.attackFaster)
        body([&step](float e, float x) { return step.next<true>(e, x); });
    else
        body([&step](float e, float x) { return step.next<false>(e, x); });
}

void CompressorProcessor::followEnvelope(float* detected, int numSamples)
{
    withEnvelopeStep(attackCoeff, releaseCoeff,
                     [&](auto step)
                     {
                         float e = envelope;
                         for (int i = 0; i < numSamples; ++i)
                         {
                             e = step(e, std::fabs(detected[i]));
                             detected[i] = e;
                         }
                         envelope = e;
                     });
}

// One direct-form-I step with the feedback of the last output added last, so that the recursion waits for one
// multiply and one add per sample.
static inline double sideChainStep(biquad::DF1Processor<double>::State& s, const biquad::Coeffs<double>& c, double x)
{
    const double y = (c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a2 * s.y2) - c.a1 * s.y1;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// Both side-chain sections on one detector sample, rounded between them as the sections' own process does.
static inline float sideChainPair(biquad::DF1Processor<double>::State& first, const biquad::Coeffs<double>& c1,
                                  biquad::DF1Processor<double>::State& second, const biquad::Coeffs<double>& c2,
                                  float x)
{
    const float band = static_cast<float>(sideChainStep(first, c1, static_cast<double>(x)));
    return static_cast<float>(sideChainStep(second, c2, static_cast<double>(band)));
}

int CompressorProcessor::sideChainSettleLength() const
{
    const auto c = sideChain[0].getTargetCoefficients();
    const biquad::Coeffs<double> passThrough {};
    if (c.a1 == passThrough.a1 && c.a2 == passThrough.a2 && c.b0 == passThrough.b0 && c.b1 == passThrough.b1 &&
        c.b2 == passThrough.b2)
        return 0;
    return sideChainSettleSamples(c, static_cast<int>(sideChainLongestSettleSeconds * oversamplingFactor * sampleRate));
}

int CompressorProcessor::rmsWindowSamples() const
{
    return static_cast<int>(static_cast<double>(parameters[RmsWindowMs].value * 0.001f) * oversamplingFactor *
                            sampleRate);
}

//==============================================================================
// The curve: threshold, slope and knee as the parameters give them, and the output gain as the make-up.
CompressorProcessor::Curve CompressorProcessor::curveFromParameters() const
{
    Curve c;
    c.thresholdDb = parameters[Threshold].value;
    c.slope = slopeFor(parameters[Ratio].value);
    c.knee = parameters[Softknee].value * 0.5f;
    c.makeUp = std::pow(10.0f, 0.05f * parameters[OutputGain].value);
    return c;
}

// A curve that the parameters have moved starts a move from the curve in use; one that moves again meanwhile is
// taken up when the move has arrived, the latest of them only.
void CompressorProcessor::followCurveParameters()
{
    const Curve target = curveFromParameters();
    if (transitionPosition >= transitionLength)
    {
        curveNextPending = false;
        if (target != curveTo)
        {
            curveFrom = curveTo;
            curveTo = target;
            transitionPosition = 0;
        }
        return;
    }
    curveNextPending = target != curveTo;
    curveNext = target;
}

// The gains of the block from its envelope levels (in place), make-up included. While the curve moves, the gain is
// the old curve's and the new one's mixed, in proportion to how far the move has come: never louder than the
// louder of the two, never quieter than the quieter. Answers the largest reduction in dB.
float CompressorProcessor::computeBlockGains(float* levels, int m)
{
    float reduction = 0.0f;
    int position = 0;
    while (position < m)
    {
        if (transitionPosition >= transitionLength)
        {
            if (curveNextPending)
            {
                curveNextPending = false;
                curveFrom = curveTo;
                curveTo = curveNext;
                transitionPosition = 0;
                continue;
            }
            float* gains = levels + position;
            const int n = m - position;
            reduction = std::max(
                reduction, computeGains(gains, SteadyCurve { curveTo.thresholdDb, curveTo.slope }, curveTo.knee, n));
            if (curveTo.makeUp != 1.0f)
                orvane::audio::vectorMulC(gains, curveTo.makeUp, gains, n);
            break;
        }
        const int n = std::min(m - position, transitionLength - transitionPosition);
        float* gainsFrom = levels + position;
        float* gainsTo = transitionGains.getWritableChannel(0);
        std::copy(gainsFrom, gainsFrom + n, gainsTo);
        const float reductionFrom =
            computeGains(gainsFrom, SteadyCurve { curveFrom.thresholdDb, curveFrom.slope }, curveFrom.knee, n);
        const float reductionTo =
            computeGains(gainsTo, SteadyCurve { curveTo.thresholdDb, curveTo.slope }, curveTo.knee, n);
        const float from = curveFrom.makeUp, to = curveTo.makeUp;
        const double inverseLength = 1.0 / transitionLength;
        for (int i = 0; i < n; ++i)
        {
            const auto f = static_cast<float>((transitionPosition + i) * inverseLength);
            gainsFrom[i] = (1.0f - f) * gainsFrom[i] * from + f * gainsTo[i] * to;
        }
        reduction = std::max({ reduction, reductionFrom, reductionTo });
        transitionPosition += n;
        position += n;
    }
    return reduction;
}

//==============================================================================
// Warming up after a reset. A processor that starts in the middle of a signal knows nothing of what came before,
// and every guess at its detector's state (silence, or a level followed at once) is wrong by as much as the
// signal's peaks are from its running envelope. Instead it takes what it has heard since the reset as the whole of
// its past and puts the detector where it would be after that past had gone on for ever: the side chain and the
// RMS window run over the past until they forget where they started, and the envelope is set to the fixed point
// of its recursion over one period of it.
//
// It looks first at the whole first block and starts there; then, at the start of a block, each time what it has
// heard since the reset (that block included) has grown by a quarter, and once more when it has heard the history
// it asks for, it looks again at all of it, brings the envelope that past gives at the reset up to the block's
// start, and glides there from the envelope in use, by at most about 3 % of gain a sample: the gain never steps.
// The blocks set only how much of the signal each look has heard; a history heard before the chain is (its output
// thrown away) gives the last look up to a quarter of a second of the signal to go on.

// The past a stretch of signal stands in for: the stretch mirrored at its first and at its last sample, period
// after period. In time order one period is x[0], x[1], ..., x[n-1], x[n-2], ..., x[1], so it joins the stretch at
// x[0] without a jump and the filters it warms meet x[0] as after a continuous signal.
static int mirroredLength(int n)
{
    return n <= 2 ? n : 2 * (n - 1);
}

static float mirroredAt(const float* x, int n, int i)
{
    return i < n ? x[i] : x[2 * (n - 1) - i];
}

// The envelope e at the end of one period of levels after which a further period ends on e again: the state a
// detector that has followed these levels for ever is in. The map from a period's first envelope to its last is
// increasing with a slope below 1 (the product of the coefficients used), so Newton's method inside the bracket
// [0, the largest level] finds its one fixed point in a few passes, however long the times are; a guess near it
// (the last look's) saves a pass or two.
static float settledEnvelope(const float* levels, int period, float attackCoeff, float releaseCoeff, float guess)
{
    float largest = 0.0f;
    for (int i = 0; i < period; ++i)
        largest = std::max(largest, levels[i]);
    if (!(largest > 0.0f) || !std::isfinite(largest))
        return 0.0f;

    // One period from e: where it ends, and the slope of that end against e.
    const auto periodFrom = [&](double start, double& slope)
    {
        float e = static_cast<float>(start);
        double product = 1.0;
        for (int i = 0; i < period; ++i)
        {
            const float x = levels[i];
            const float k = x > e ? attackCoeff : releaseCoeff;
            e = x + (e - x) * k;
            product *= k;
        }
        // Underflowing on for the rest of a long period would only slow the loop.
        slope = product < 1e-30 ? 0.0 : product;
        return static_cast<double>(e);
    };

    double low = 0.0, high = largest, slope = 0.0;
    double e = guess > 0.0f && guess < largest ? static_cast<double>(guess) : periodFrom(0.0, slope);
    constexpr int maxPasses = 32;
    for (int pass = 0; pass < maxPasses; ++pass)
    {
        const double end = periodFrom(e, slope);
        const double excess = end - e;
        if (std::abs(excess) <= 1e-6 * e)
        {
            e = end;
            break;
        }
        if (excess > 0.0)
            low = e;
        else
            high = e;
        double next = slope < 1.0 ? e + excess / (1.0 - slope) : 0.5 * (low + high);
        if (!(next > low && next < high))
            next = 0.5 * (low + high);
        e = next;
    }
    return std::isfinite(e) ? static_cast<float>(e) : 0.0f;
}

// A glide moves the envelope in use by at most this much per sample at the plug-in rate (about 2.9 % of gain, and
// the gain by as much or less), and takes at least the shortest glide's length.
static constexpr float glideDbPerSample = 0.25f;
static constexpr int shortestGlide = 8;

// Oversampled, the up-samplers carry the audio as well as the detector: they run over the mirrored past of each
// channel's first look, so that neither starts from silence. Their output is thrown away.
void CompressorProcessor::warmUpResamplers(float** channels, int numSamples)
{
    const int period = mirroredLength(numSamples);
    if (period > history.getNumOfDataPoints() || 2 * period > warmUpLevels.getNumOfDataPoints())
        return;
    float* past = history.getWritableChannel(0);
    float* upsampled = warmUpLevels.getWritableChannel(0);
    for (int c = 0; c < numOutputChannels; ++c)
    {
        for (int i = 0; i < period; ++i)
            past[i] = mirroredAt(channels[c], numSamples, i);
        for (int fed = 0; fed < resamplerSettleSamples; fed += period)
            upsamplers[c]->upsample(past, upsampled, period);
    }
}

// A look at a past of n samples: the detector (the RMS window, the side chain from the states given) runs over the
// past mirrored, period after period, until its window and filters have forgotten where they started and once more;
// the envelope is the one the last period's levels settle it at. That period ends where the past begins, so the
// window and the side chain are left as before its first sample, and the envelope answered is the one there.
float CompressorProcessor::lookAt(const float* past, int n, orvane::audio::SlidingRms& rms,
                                  biquad::DF1Processor<double>::State& first,
                                  biquad::DF1Processor<double>::State& second)
{
    first = {};
    second = {};
    const int period = mirroredLength(n);
    if (n <= 0 || period > warmUpLevels.getNumOfDataPoints())
        return envelope;
    const int window = rmsWindowSamples();
    const int settle = std::max(window, sideChainSettleLength());
    const int periods = 1 + (settle + period - 1) / period;
    if (window > 0)
        rms.setDurationSamples(window);
    const auto c1 = sideChain[0].getTargetCoefficients();
    const auto c2 = sideChain[1].getTargetCoefficients();
    float* levels = warmUpLevels.getWritableChannel(0);
    for (int p = 0; p < periods; ++p)
    {
        for (int i = 0; i < period; ++i)
            levels[i] = mirroredAt(past, n, i);
        if (window > 0)
            rms.process(levels, period);
        for (int i = 0; i < period; ++i)
            levels[i] = std::fabs(sideChainPair(first, c1, second, c2, levels[i]));
    }
    return settledEnvelope(levels, period, attackCoeff, releaseCoeff, settledGuess);
}

// The first look: the first block is the whole past. The running detector's own window and side chain start where
// the look found them at the block's first sample, and its envelope where that past settles it.
void CompressorProcessor::startWarmUp(const float* detected, int n)
{
    warmUpStarted = true;
    warmUpFactor = oversamplingFactor;
    lastLook = std::min(historySamplesWanted() * oversamplingFactor, history.getNumOfDataPoints());
    settledGuess = lookAt(detected, n, rmsDetector, sideChain[0].getState(0), sideChain[1].getState(0));
    envelope = settledGuess;
    nextLook = nextLookAfter(n);
}

// Looks again once what it has heard has grown by a quarter (by 64 samples at least, at the plug-in rate) and once
// it has heard the history asked for: a few dozen looks at most however short the blocks, their passes over the
// past adding up to a few times the longest.
int CompressorProcessor::nextLookAfter(int n) const
{
    const int next = n + std::max(lookGrowthSamples * oversamplingFactor, n / 4);
    if (next < lastLook)
        return next;
    return n < lastLook ? lastLook : 0;
}

// A look at all the samples heard since the reset (the block about to run included): the envelope they settle on
// at the reset, brought up to the block's start (the first now of them) through them, and a glide from the
// envelope in use to it.
void CompressorProcessor::lookAgain(int heard, int now)
{
    const float* past = history.getWritableChannel(0);
    biquad::DF1Processor<double>::State first, second;
    settledGuess = lookAt(past, heard, lookRms, first, second);
    // That is the detector at the reset; the samples before this block bring it to now.
    float* levels = warmUpLevels.getWritableChannel(0);
    std::copy(past, past + now, levels);
    if (rmsWindowSamples() > 0)
        lookRms.process(levels, now);
    const auto c1 = sideChain[0].getTargetCoefficients();
    const auto c2 = sideChain[1].getTargetCoefficients();
    float found = settledGuess;
    withEnvelopeStep(attackCoeff, releaseCoeff,
                     [&](auto step)
                     {
                         for (int i = 0; i < now; ++i)
                             found = step(found, std::fabs(sideChainPair(first, c1, second, c2, levels[i])));
                     });

    // Below the knee every level gets the same gain: the glide covers only the part of the way that is heard.
    const float floorDb = std::min(curveFrom.thresholdDb - curveFrom.knee, curveTo.thresholdDb - curveTo.knee);
    const auto heardDb = [floorDb](float e) { return std::max(orvane::audio::fastGainToDecibels(e), floorDb); };
    float inUse = envelope;
    if (glideLength > 0)
    {
        const float b = static_cast<float>(glidePosition) / static_cast<float>(glideLength);
        inUse = orvane::audio::fastDecibelsToGain(heardDb(envelope) + b * (heardDb(glideTo) - heardDb(envelope)));
    }
    envelope = inUse;
    glideTo = found;
    glidePosition = 0;
    const float distanceDb = std::abs(heardDb(found) - heardDb(inUse));
    glideLength =
        std::isfinite(distanceDb)
            ? oversamplingFactor * std::max(shortestGlide, static_cast<int>(std::ceil(distanceDb / glideDbPerSample)))
            : oversamplingFactor * shortestGlide;
    glideFloorDb = floorDb;
    nextLook = nextLookAfter(heard);
}

// The running detector on one stretch of the warm-up: the window, the side chain, then the envelope, or the two
// envelopes of a glide and the mix of them in use.
void CompressorProcessor::detectSegment(float* detected, int n)
{
    const int window = rmsWindowSamples();
    if (window > 0)
    {
        rmsDetector.setDurationSamples(window);
        rmsDetector.process(detected, n);
    }
    if (!sideChain[0].isRamping() && !sideChain[1].isRamping())
    {
        auto first = sideChain[0].getState(0);
        auto second = sideChain[1].getState(0);
        const auto c1 = sideChain[0].getTargetCoefficients();
        const auto c2 = sideChain[1].getTargetCoefficients();
        for (int i = 0; i < n; ++i)
            detected[i] = sideChainPair(first, c1, second, c2, detected[i]);
        sideChain[0].getState(0) = first;
        sideChain[1].getState(0) = second;
    }
    else
    {
        float* detectorChannels[1] = { detected };
        sideChain[0].process(detectorChannels, 1, n);
        sideChain[1].process(detectorChannels, 1, n);
    }

    int i = 0;
    if (glideLength > 0)
    {
        const float floorDb = glideFloorDb;
        const auto heardDb = [floorDb](float e) { return std::max(orvane::audio::fastGainToDecibels(e), floorDb); };
        withEnvelopeStep(attackCoeff, releaseCoeff,
                         [&](auto step)
                         {
                             float from = envelope, to = glideTo;
                             for (; i < n && glidePosition < glideLength; ++i)
                             {
                                 const float x = std::fabs(detected[i]);
                                 from = step(from, x);
                                 to = step(to, x);
                                 ++glidePosition;
                                 const float b = static_cast<float>(glidePosition) / static_cast<float>(glideLength);
                                 detected[i] = glidePosition == glideLength
                                                   ? to
                                                   : orvane::audio::fastDecibelsToGain(
                                                         heardDb(from) + b * (heardDb(to) - heardDb(from)));
                             }
                             envelope = from;
                             glideTo = to;
                         });
        if (glidePosition >= glideLength)
        {
            envelope = glideTo;
            glideLength = 0;
        }
    }
    if (i < n)
        followEnvelope(detected + i, n - i);
}

// While warming up, each block is kept as part of the past (as far as the history asked for reaches), a look is
// taken where one is due, and the detector runs on, gliding where a look has moved it.
void CompressorProcessor::detectWhileWarmingUp(float* detected, int m)
{
    const int room = nextLook > 0 || !warmUpStarted ? history.getNumOfDataPoints() - historyLength : 0;
    const int kept = std::max(std::min(m, room), 0);
    std::copy(detected, detected + kept, history.getWritableChannel(0) + historyLength);
    const int heard = historyLength + kept;
    if (!warmUpStarted)
        startWarmUp(detected, kept);
    else if (nextLook > 0 && heard >= nextLook)
        lookAgain(heard, historyLength);
    historyLength = heard;
    detectSegment(detected, m);
    if (nextLook == 0 && glideLength == 0)
        warmingUp = false;
}

// The running detector: the window over the block, then the two side-chain sections and the envelope in one loop
// (their three recursions overlap). While a section glides to new coefficients, the sections run on their own
// first.
void CompressorProcessor::detectRunning(float* detected, int m)
{
    const int window = rmsWindowSamples();
    if (window > 0)
    {
        rmsDetector.setDurationSamples(window);
        rmsDetector.process(detected, m);
    }
    if (!sideChain[0].isRamping() && !sideChain[1].isRamping())
    {
        auto first = sideChain[0].getState(0);
        auto second = sideChain[1].getState(0);
        const auto c1 = sideChain[0].getTargetCoefficients();
        const auto c2 = sideChain[1].getTargetCoefficients();
        withEnvelopeStep(attackCoeff, releaseCoeff,
                         [&](auto step)
                         {
                             float e = envelope;
                             for (int i = 0; i < m; ++i)
                             {
                                 const float y = sideChainPair(first, c1, second, c2, detected[i]);
                                 e = step(e, std::fabs(y));
                                 detected[i] = e;
                             }
                             envelope = e;
                         });
        sideChain[0].getState(0) = first;
        sideChain[1].getState(0) = second;
    }
    else
    {
        float* detectorChannels[1] = { detected };
        sideChain[0].process(detectorChannels, 1, m);
        sideChain[1].process(detectorChannels, 1, m);
        followEnvelope(detected, m);
    }
}

//==============================================================================
void CompressorProcessor::process(float** channels, int numSamples)
{
    if (channels == nullptr || numSamples < 0)
        return;
    const int numIn = numInputChannels;
    const int numOut = numOutputChannels;
    const int factor = oversamplingFactor;

    inputGain.apply(channels, channels, numIn, numSamples);
    if (warmingUp && !warmUpStarted && factor != 1 && numSamples > 0)
        warmUpResamplers(channels, numSamples);

    const int m = numSamples * factor;
    detector.ensureDimensions(1, m);
    work.ensureDimensions(2, m);
    transitionGains.ensureDimensions(1, m);

    // At the plug-in rate the audio is worked on in place; oversampled, in the work signal.
    float* workChannels[2] = { nullptr, nullptr };
    for (int c = 0; c < numOut; ++c)
    {
        if (factor == 1)
        {
            workChannels[c] = channels[c];
        }
        else
        {
            workChannels[c] = work.getWritableChannel(c);
            upsamplers[c]->upsample(channels[c], workChannels[c], numSamples);
        }
    }

    float* detected = detector.getWritableChannel(0);
    if (numIn == 1)
    {
        orvane::audio::vectorCopy(workChannels[0], detected, m);
    }
    else
    {
        orvane::audio::vectorAdd(workChannels[0], workChannels[1], detected, m);
        orvane::audio::vectorMulC(detected, 0.5f, detected, m);
    }

    // A switch of the oversampling while warming up ends the warm-up where it is.
    if (warmingUp && warmUpStarted && factor != warmUpFactor)
    {
        warmingUp = false;
        if (glideLength > 0)
            envelope = glideTo;
        glideLength = 0;
    }
    if (warmingUp && m > 0)
        detectWhileWarmingUp(detected, m);
    else
        detectRunning(detected, m);

    // detected now becomes the gain of each working sample, make-up included.
    const int lookahead = lookaheadSamples(parameters[LookAhead].value, sampleRate);
    followCurveParameters();
    const float reduction = computeBlockGains(detected, m);

    // Only an unprepared processor has lines shorter than the delay; it then runs without look-ahead.
    const int lineSize = lookaheadLines[0].getAllocatedSize();
    const int delay = std::min(lookahead * factor, std::max(lineSize - 1, 0));
    for (int c = 0; c < numOut; ++c)
    {
        if (lineSize > 0)
            lookaheadLines[c].delayInPlace(workChannels[c], m, delay);
        orvane::audio::vectorMul(detected, workChannels[c], workChannels[c], m);
    }

    if (factor != 1)
        for (int c = 0; c < numOut; ++c)
            downsamplers[c]->downsample(workChannels[c], channels[c], numSamples);

    parameters[GainReduction].value = reduction;
}

} // namespace orvane::dspprocessors

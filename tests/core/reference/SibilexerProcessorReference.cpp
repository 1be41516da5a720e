#include "SibilexerProcessorReference.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assert/QvkAssert.h"

namespace velmora_reference
{

using orvane::audio::IirBiquadFilter::Coeffs;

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
    reset();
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
    // Half "FreqLow" can lie above half the rate (8.8 kHz at 8 kHz), where the shelf's poles leave the unit
    // circle: the corner is kept just below it.
    const double corner = std::min(static_cast<double>(parameters[FreqLow].value * 0.5f), cornerLimit * sampleRate);
    const double w = 2.0 * pi * corner / sampleRate;
    const double cs = std::cos(w);
    const double sn = std::sin(w);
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
    lookAhead.reserve(static_cast<int>(rate * static_cast<double>(maxLookAheadMs * 0.001f) + 0.5));
    detection.ensureDimensions(1, std::max(maxBlock, 1));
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
        orvane::audio::vectorAdd(channels[0], channels[1], band, n);
        orvane::audio::vectorMulC(band, 0.5f, band, n);
    }
    bandHighpass.process(band, n);
    bandLowpass.process(band, n);

    const bool listening = parameters[ListenDetection].value > 0.0f;
    if (listening)
        for (int c = 0; c < numChannels; ++c)
            orvane::audio::vectorCopy(band, channels[c], n);

    // A new look-ahead length clears the lines (within what prepare reserved, so without allocating).
    lookAhead.setDelay(lookAheadSamples());
    lookAhead.processBlock(channels, numChannels, n);

    float* left = channels[0];
    float* right = numChannels == 2 ? channels[1] : nullptr;
    for (int i = 0; i < n; ++i)
    {
        const float x = std::fabs(band[i]);
        const float k = x > envelope ? attackCoeff : releaseCoeff;
        envelope = x + (envelope - x) * k;

        if (evaluationCounter % evaluationInterval == 0)
            evaluate(largestReduction);
        ++evaluationCounter;

        if (listening)
            continue;
        if (right != nullptr)
            shelf.processSampleStereo(left[i], right[i]);
        else
            left[i] = static_cast<float>(shelf.processSample(static_cast<double>(left[i])));
    }
    evaluationCounter %= evaluationInterval;
}

void SibilexerProcessor::evaluate(float& largestReduction)
{
    const float levelDb = envelope == 0.0f ? -200.0f : std::max(20.0f * std::log10(envelope), -200.0f);
    const float r = reductionForLevel(levelDb, parameters[Threshold].value, parameters[Strength].value,
                                      parameters[MaxReduction].value);

    shelf.setTargetCoefficients(shelfCoefficients(r));

    largestReduction = std::max(largestReduction, r);
}

} // namespace velmora_reference

#include "Source/Utils/DSP/MultiBandSplitters.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "assert/QvkAssert.h"

namespace orvane::audio
{

using IirBiquadFilter::Coeffs;

MultiBandSplitter5::MultiBandSplitter5() = default;

void MultiBandSplitter5::configure(float newSamplerate)
{
    QVK_CHECK(newSamplerate > 0.f);
    if (!(newSamplerate > 0.f))
        return;
    samplerate = newSamplerate;

    for (auto* cascade : { &m_lp1, &m_lp0, &m_hp0, &m_hp1, &m_lp2, &m_hp2, &m_lp3, &m_hp3 })
        cascade->reserve(2);
    for (auto* cascade : { &m_ap2, &m_ap3, &m_ap0, &m_ap3b })
        cascade->reserve(1);
    m_lowpassCoeffs.assign(2, Coeffs<float> {});
    m_highpassCoeffs.assign(2, Coeffs<float> {});
    m_allpassCoeffs.assign(1, Coeffs<float> {});

    for (unsigned k = 0; k < numCrossovers; ++k)
        setCrossoverFreq(k, xoversHz[k]);
    reset();
}

void MultiBandSplitter5::setCrossoverFreq(unsigned crossoverIndex, float freqHz)
{
    // The index is tested before it is used to read a neighbour.
    QVK_CHECK(crossoverIndex < numCrossovers);
    if (crossoverIndex >= numCrossovers)
        return;
    QVK_CHECK((crossoverIndex == 3) || (freqHz <= xoversHz[crossoverIndex + 1]));
    QVK_CHECK((crossoverIndex == 0) || (freqHz >= xoversHz[crossoverIndex - 1]));
    xoversHz[crossoverIndex] = freqHz;
    if (samplerate == 0.0f)
        return;
    applyCrossover(crossoverIndex);
}

float MultiBandSplitter5::getCrossoverFreq(unsigned crossoverIndex) const
{
    QVK_CHECK(crossoverIndex < numCrossovers);
    if (crossoverIndex >= numCrossovers)
        return 0.0f;
    return xoversHz[crossoverIndex];
}

void MultiBandSplitter5::applyCrossover(unsigned crossoverIndex)
{
    const CrossoverDesign design = designCrossover(xoversHz[crossoverIndex], samplerate);
    // The vectors were sized by configure: filling them in place allocates nothing.
    std::fill(m_lowpassCoeffs.begin(), m_lowpassCoeffs.end(), design.lowpass);
    std::fill(m_highpassCoeffs.begin(), m_highpassCoeffs.end(), design.highpass);
    std::fill(m_allpassCoeffs.begin(), m_allpassCoeffs.end(), design.allpass);
    switch (crossoverIndex)
    {
    case 0:
        m_lp0.setTargetCoefficients(m_lowpassCoeffs);
        m_hp0.setTargetCoefficients(m_highpassCoeffs);
        m_ap0.setTargetCoefficients(m_allpassCoeffs);
        break;
    case 1:
        // The root of the tree: every band passes through one of its halves, so it needs no all-pass.
        m_lp1.setTargetCoefficients(m_lowpassCoeffs);
        m_hp1.setTargetCoefficients(m_highpassCoeffs);
        break;
    case 2:
        m_lp2.setTargetCoefficients(m_lowpassCoeffs);
        m_hp2.setTargetCoefficients(m_highpassCoeffs);
        m_ap2.setTargetCoefficients(m_allpassCoeffs);
        break;
    case 3:
        m_lp3.setTargetCoefficients(m_lowpassCoeffs);
        m_hp3.setTargetCoefficients(m_highpassCoeffs);
        m_ap3.setTargetCoefficients(m_allpassCoeffs);
        m_ap3b.setTargetCoefficients(m_allpassCoeffs);
        break;
    default:
        break;
    }
}

float MultiBandSplitter5::designFrequencyHz(float freqHz, float rate)
{
    const float lowest = std::max(minDesignHz, minDesignFraction * rate);
    const float highest = maxDesignFraction * rate;
    float f = freqHz;
    if (!(f >= lowest))
        f = lowest;
    if (f > highest)
        f = highest;
    return f;
}

// Second-order Butterworth sections by the bilinear transform (R. Bristow-Johnson, "Cookbook formulae for audio
// EQ biquad filter coefficients"), Q = 1/sqrt(2). Squared, the low-pass and the high-pass are the Linkwitz-Riley
// halves of the crossover; their sum is the all-pass with the same poles, which the other branch of the tree
// carries so that every band turns the phase alike.
MultiBandSplitter5::CrossoverDesign MultiBandSplitter5::designCrossover(float freqHz, float rate)
{
    const float f = designFrequencyHz(freqHz, rate);
    const float w = static_cast<float>(2.0 * M_PI * static_cast<double>(f) / static_cast<double>(rate));
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float alpha = s * 0.70710677f; // s / (2Q)
    const float a0 = 1.0f + alpha;

    CrossoverDesign design;
    design.lowpass.a1 = -2.0f * c / a0;
    design.lowpass.a2 = (1.0f - alpha) / a0;
    design.lowpass.b0 = (1.0f - c) / 2.0f / a0;
    design.lowpass.b1 = (1.0f - c) / a0;
    design.lowpass.b2 = design.lowpass.b0;

    design.highpass.a1 = design.lowpass.a1;
    design.highpass.a2 = design.lowpass.a2;
    design.highpass.b0 = (1.0f + c) / 2.0f / a0;
    design.highpass.b1 = -(1.0f + c) / a0;
    design.highpass.b2 = design.highpass.b0;

    // The all-pass in double from the same sine and cosine: its numerator is its denominator reversed.
    const double sd = s;
    const double cd = c;
    const double alphaD = sd * 0.70710678118654752;
    const double a0D = 1.0 + alphaD;
    const auto a1 = static_cast<float>(-2.0 * cd / a0D);
    const auto a2 = static_cast<float>((1.0 - alphaD) / a0D);
    design.allpass = { a1, a2, a2, a1, 1.0f };
    return design;
}

void MultiBandSplitter5::reset()
{
    for (auto* cascade :
         { &m_lp1, &m_ap2, &m_ap3, &m_lp0, &m_hp0, &m_hp1, &m_ap0, &m_lp2, &m_hp2, &m_ap3b, &m_lp3, &m_hp3 })
        cascade->reset();
}

void MultiBandSplitter5::processBlockStereo(const float* in[2], float* out[10], unsigned numSamples)
{
    QVK_CHECK(in && out);
    if (!(in && out))
        return;
    QVK_CHECK(in[0] && in[1]);
    QVK_CHECK(out[0] && out[1] && out[2] && out[3] && out[4] && out[5] && out[6] && out[7] && out[8] && out[9]);
    bool usable = in[0] != nullptr && in[1] != nullptr;
    // The input is read twice, by the roots of both halves of the tree, after band 0 and before bands 1 to 4 have
    // been written: no band may share its buffers with the input.
    bool aliased = false;
    for (unsigned j = 0; j < 2 * numBands; ++j)
    {
        usable = usable && out[j] != nullptr;
        aliased = aliased || out[j] == in[0] || out[j] == in[1];
    }
    if (aliased)
        QVK_REPORT("(in[0] != out[j]) && (in[1] != out[j]) for every band buffer j",
                   "no band buffer may be an input buffer");
    if (!usable || aliased || numSamples == 0)
        return;

    const int n = static_cast<int>(std::min(numSamples, static_cast<unsigned>(INT_MAX)));
    float* const* band0 = out;
    float* const* band1 = out + 2;
    float* const* band2 = out + 4;
    float* const* band3 = out + 6;
    float* const* band4 = out + 8;

    // Low side of the root: band 0 and 1 carry the all-passes of crossovers 2 and 3.
    m_lp1.process(in, band0, n);
    m_ap2.process(band0, n);
    m_ap3.process(band0, n);
    m_hp0.process(band0, band1, n);
    m_lp0.process(band0, n);

    // High side: bands 2 to 4 carry crossover 0's all-pass, band 2 also crossover 3's.
    m_hp1.process(in, band3, n);
    m_ap0.process(band3, n);
    m_lp2.process(band3, band2, n);
    m_ap3b.process(band2, n);
    m_hp2.process(band3, n);
    m_hp3.process(band3, band4, n);
    m_lp3.process(band3, n);
}

} // namespace orvane::audio

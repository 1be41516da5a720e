/*
 * Runs a vector of DF1Processor sections in series, driven by the coefficient records in _cf.
 * setTargetCoefficients copies the records and calls updateSections, which resizes the sections to
 * match and gives each one the cascade's ramp length before its target. The stereo process passes
 * input to output through the first section and then runs every later section in place on output.
 */
#include "Source/Utils/DSP/IirBiquadCascade.h"

#include <algorithm>

#include "assert/QvkAssert.h"

namespace orvane::audio::IirBiquadFilter
{

template <typename T> BiquadCascade<T>::BiquadCascade()
{
    reserve(4);
}

template <typename T> void BiquadCascade<T>::reserve(int n)
{
    // A negative n counts as zero rather than wrapping to a huge size_t.
    const auto count = static_cast<size_t>(std::max(n, 0));
    _cf.reserve(count);
    m_sections.reserve(count);
}

template <typename T> void BiquadCascade<T>::setTargetCoefficients(const std::vector<Coeffs<T>>& coeffs)
{
    QVK_CHECK(coeffs.size() <= _cf.capacity());
    // When the caller passes _cf itself, after writing it directly, the copy is skipped and only
    // the sections are updated.
    if (&coeffs != &_cf)
        _cf.assign(coeffs.begin(), coeffs.end());
    updateSections();
}

template <typename T> void BiquadCascade<T>::updateSections()
{
    m_sections.resize(_cf.size());
    for (size_t i = 0; i < m_sections.size(); ++i)
    {
        // The ramp length comes before the target, so a new section's first ramp already uses the
        // cascade's length.
        m_sections[i].setRampLength(m_rampLength);
        m_sections[i].setTargetCoefficients(_cf[i]);
    }
}

template <typename T> void BiquadCascade<T>::setRampLength(int numSamples)
{
    if (numSamples == m_rampLength)
        return;
    m_rampLength = numSamples;
    for (auto& section : m_sections)
        section.setRampLength(numSamples);
}

template <typename T> void BiquadCascade<T>::setFlat()
{
    const size_t oldCount = m_sections.size();
    m_sections.resize(4);
    // Only the sections just added need the ramp length; existing ones already have it.
    for (size_t i = oldCount; i < m_sections.size(); ++i)
        m_sections[i].setRampLength(m_rampLength);
    for (auto& section : m_sections)
        section.setTargetCoefficients(Coeffs<T> {});
}

template <typename T> void BiquadCascade<T>::reset()
{
    for (auto& section : m_sections)
        section.reset();
}

template <typename T> void BiquadCascade<T>::process(const float* const* input, float* const* output, int numSamples)
{
    if (input == output)
    {
        process(output, numSamples);
        return;
    }
    QVK_CHECK(input);
    QVK_CHECK(output);
    if (input == nullptr || output == nullptr || numSamples <= 0)
        return;
    if (m_sections.empty())
    {
        // No section to read the input: the output still has to carry it.
        for (int ch = 0; ch < 2; ++ch)
            if (input[ch] != nullptr && output[ch] != nullptr && input[ch] != output[ch])
                std::copy(input[ch], input[ch] + numSamples, output[ch]);
        return;
    }
    // The input is read once by the first section and never written; later sections see only
    // output.
    m_sections.front().process(input, output, 2, numSamples);
    for (size_t i = 1; i < m_sections.size(); ++i)
        m_sections[i].process(output, 2, numSamples);
}

template <typename T> void BiquadCascade<T>::process(float* const* channels, int numSamples)
{
    for (auto& section : m_sections)
        section.process(channels, 2, numSamples);
}

template <typename T> void BiquadCascade<T>::process(float* channel, int numSamples)
{
    // With a null second pointer and a count of 1, sections touch channel 0 only.
    float* channels[2] = {channel, nullptr};
    for (auto& section : m_sections)
        section.process(channels, 1, numSamples);
}

template class BiquadCascade<float>;
template class BiquadCascade<double>;

} // namespace orvane::audio::IirBiquadFilter

#pragma once

#include <cstddef>
#include <vector>

#include "Source/Utils/DSP/IirBiquadFilter.h"

namespace orvane::audio::IirBiquadFilter
{

/** A chain of DF1Processor sections run in vector order, all sharing one ramp length.

    The float form serves two channels, the double form one. Not thread-safe. Setting targets allocates only when
    more sections are asked for than were reserved. */
template <typename T> class BiquadCascade
{
public:
    /** No sections, room for 4 sections and 4 coefficient records, ramp length 32 samples. */
    BiquadCascade();

    /** Room for n sections and n coefficient records. Allocates; not for the audio thread. */
    void reserve(int n);

    /** Copies the records into _cf and brings the sections to them (updateSections). A vector longer than the
        reserved room is reported and still taken, at the cost of an allocation. */
    void setTargetCoefficients(const std::vector<Coeffs<T>>& coeffs);

    /** Makes the section count equal to _cf's (dropping sections from the end, adding pass-through sections with
        zero state), gives every section the cascade's ramp length and the target of its _cf record: only changed
        sections start a ramp, and a new section glides from pass-through. */
    void updateSections();

    /** Ramp length for every section, now and later (a running ramp keeps its step). */
    void setRampLength(int numSamples);

    /** Exactly 4 sections, each ramping to pass-through unless it is there already; _cf is left as it is. */
    void setFlat();

    /** DF1Processor::reset on every section. */
    void reset();

    /** Two channels from input to output; when the two arrays are the same array the sections run in place. */
    void process(const float* const* input, float* const* output, int numSamples);
    /** Two channels in place. */
    void process(float* const* channels, int numSamples);
    /** One channel in place. */
    void process(float* channel, int numSamples);

    int getNumSections() const { return static_cast<int>(m_sections.size()); }
    const DF1Processor<T>& getSection(int index) const { return m_sections[static_cast<size_t>(index)]; }
    /** The same section, writable, for an owner that runs the sections' recursion in a loop of its own (with their
        target coefficients, while no ramp runs). */
    DF1Processor<T>& getSection(int index) { return m_sections[static_cast<size_t>(index)]; }
    int getRampLength() const { return m_rampLength; }

private:
    int m_rampLength = 32;

public:
    /** The sections' coefficients as last requested; a caller may write it and call updateSections. */
    std::vector<Coeffs<T>> _cf;

private:
    std::vector<DF1Processor<T>> m_sections;
};

extern template class BiquadCascade<float>;
extern template class BiquadCascade<double>;

} // namespace orvane::audio::IirBiquadFilter

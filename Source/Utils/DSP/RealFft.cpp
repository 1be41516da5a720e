#include "Source/Utils/DSP/RealFft.h"

#include <algorithm>

#include <fftw3.h>

#include "Source/Utils/DSP/VectorPrimitives.h"

namespace orvane::audio
{

namespace
{

// FFTW's planner and its plan cache belong to the process, not to this library: every plug-in in the host that
// links FFTW (ours, each with its own copy of this code, and any other maker's) plans with the same planner. A
// lock of our own would serialise only this library's planning, so FFTW is asked to take its own process-wide
// lock around every plan creation and destruction, whoever calls them. Executing a plan needs no lock.
//
// This runs once, at the first set-up rather than when the library is loaded: a plug-in runs nothing of its own
// at load. Switching it on more than once, from any library, is harmless.
void makePlannerThreadSafe()
{
    static const bool done = []
    {
        fftwf_make_planner_thread_safe();
        return true;
    }();
    (void)done;
}

// floor(log2(size)) for size >= 1.
int orderOf(int size)
{
    int order = 0;
    for (int half = size / 2; half > 0; half /= 2)
        ++order;
    return order;
}

fftwf_complex* asFftw(std::complex<float>* p)
{
    return reinterpret_cast<fftwf_complex*>(p);
}

} // namespace

RealFft::~RealFft()
{
    release();
}

void RealFft::init(int size)
{
    release();
    QVK_CHECK(size > 0);
    if (size <= 0)
        return;

    m_size = size;
    m_order = orderOf(size);
    ++m_numSetUps;
    const int length = 1 << m_order;
    const int numBins = length / 2 + 1;

    // The plans are made on aligned arrays like the Signals' channels, so that they may run on any channel.
    // FFTW_ESTIMATE plans without touching the arrays or timing anything.
    m_workBuffer = primitives::allocateArray<std::complex<float>>(numBins);
    float* planningSamples = primitives::allocateArray<float>(length);
    if (m_workBuffer != nullptr && planningSamples != nullptr)
    {
        makePlannerThreadSafe();
        m_forwardPlan = fftwf_plan_dft_r2c_1d(length, planningSamples, asFftw(m_workBuffer), FFTW_ESTIMATE);
        m_inversePlan = fftwf_plan_dft_c2r_1d(length, asFftw(m_workBuffer), planningSamples, FFTW_ESTIMATE);
    }
    primitives::releaseAligned(planningSamples);
}

void RealFft::release()
{
    // A plan exists only after makePlannerThreadSafe, so its destruction takes FFTW's lock too.
    if (m_forwardPlan != nullptr)
        fftwf_destroy_plan(m_forwardPlan);
    if (m_inversePlan != nullptr)
        fftwf_destroy_plan(m_inversePlan);
    m_forwardPlan = nullptr;
    m_inversePlan = nullptr;
    primitives::releaseAligned(m_workBuffer);
    m_workBuffer = nullptr;
    m_size = 0;
}

void RealFft::forward(const Signal<float>& in, ComplexSignal32& out)
{
    QVK_CHECK(in.getNumOfDataPoints() > 0);
    if (in.getNumOfDataPoints() <= 0)
        return;
    if (m_forwardPlan == nullptr || m_size != in.getNumOfDataPoints())
        init(in.getNumOfDataPoints());
    if (m_forwardPlan == nullptr)
        return;

    const int numBins = (1 << m_order) / 2 + 1;
    QVK_CHECK(out.getNumOfDataPoints() >= numBins);
    if (out.getNumOfDataPoints() < numBins)
        return;

    for (int c = 0; c < in.getNumOfChannels(); ++c)
    {
        const float* source = in[c];
        if (source == nullptr || out[c] == nullptr)
            continue;
        // An out-of-place real-to-complex transform leaves its input as it is.
        fftwf_execute_dft_r2c(m_forwardPlan, const_cast<float*>(source), asFftw(out.getWritableChannel(c)));
    }
}

void RealFft::inverse(const ComplexSignal32& in, Signal<float>& out)
{
    transformBack(in, out, nullptr);
}

void RealFft::inverseOverwritingInput(ComplexSignal32& in, Signal<float>& out)
{
    transformBack(in, out, &in);
}

// The complex-to-real algorithm overwrites its source: a copy of it unless the caller gives its bins up.
void RealFft::transformBack(const ComplexSignal32& in, Signal<float>& out, ComplexSignal32* overwritten)
{
    // Fewer than 2 bins would ask for a set-up of size 0 or below.
    QVK_CHECK(in.getNumOfDataPoints() >= 2);
    if (in.getNumOfDataPoints() < 2)
        return;
    if (m_inversePlan == nullptr || in.getNumOfDataPoints() != m_size / 2 + 1)
        init(2 * (in.getNumOfDataPoints() - 1));
    if (m_inversePlan == nullptr)
        return;

    const int length = 1 << m_order;
    const int numBins = length / 2 + 1;
    QVK_CHECK(out.getNumOfDataPoints() >= length);
    if (out.getNumOfDataPoints() < length)
        return;

    for (int c = 0; c < in.getNumOfChannels(); ++c)
    {
        const std::complex<float>* source = in[c];
        if (source == nullptr || out[c] == nullptr)
            continue;
        std::complex<float>* bins = m_workBuffer;
        if (overwritten != nullptr)
            bins = overwritten->getWritableChannel(c);
        else
            std::copy(source, source + numBins, m_workBuffer);
        fftwf_execute_dft_c2r(m_inversePlan, asFftw(bins), out.getWritableChannel(c));
    }
}

} // namespace orvane::audio

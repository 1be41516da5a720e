#include "Source/Utils/DSP/RealFft.h"

#include <algorithm>
#include <mutex>

#include <fftw3.h>

#include "Source/Utils/DSP/VectorPrimitives.h"

namespace orvane::audio
{

namespace
{

// FFTW's planner keeps global state and is not thread-safe; several plug-in instances share one process, so
// every plan creation and destruction takes this lock. Executing a plan needs no lock.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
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
        const std::lock_guard<std::mutex> lock(plannerMutex());
        m_forwardPlan = fftwf_plan_dft_r2c_1d(length, planningSamples, asFftw(m_workBuffer), FFTW_ESTIMATE);
        m_inversePlan = fftwf_plan_dft_c2r_1d(length, asFftw(m_workBuffer), planningSamples, FFTW_ESTIMATE);
    }
    primitives::releaseAligned(planningSamples);
}

void RealFft::release()
{
    if (m_forwardPlan != nullptr || m_inversePlan != nullptr)
    {
        const std::lock_guard<std::mutex> lock(plannerMutex());
        if (m_forwardPlan != nullptr)
            fftwf_destroy_plan(m_forwardPlan);
        if (m_inversePlan != nullptr)
            fftwf_destroy_plan(m_inversePlan);
    }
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
        std::copy(source, source + numBins, m_workBuffer);
        fftwf_execute_dft_c2r(m_inversePlan, asFftw(m_workBuffer), out.getWritableChannel(c));
    }
}

} // namespace orvane::audio

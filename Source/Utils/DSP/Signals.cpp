/*
 * Implements channel storage shared copy-on-write, and the arithmetic on it. SignalData owns
 * aligned per-channel buffers, and a Signal holds a shared_ptr to one along with its own counts,
 * which may be smaller than the storage. Every write goes through getWritableChannel, which
 * detaches first, so a write never shows in another Signal that shares the storage. Real and
 * complex values share one code path by viewing values as floats; only the complex product and the
 * polar conversions need complex primitives.
 */
#include "Source/Utils/DSP/Signals.h"

#include <algorithm>
#include <cstring>

#include "Source/Utils/DSP/VectorPrimitives.h"

namespace orvane::audio
{

namespace
{

// Complex values are worked on as pairs of floats wherever the operation is the same for both parts.
template <typename T> constexpr int floatsPerValue = static_cast<int>(sizeof(T) / sizeof(float));

// This overload is the identity for real values, so each template body can use one float view for
// both element types.
float* asFloats(float* p)
{
    return p;
}
const float* asFloats(const float* p)
{
    return p;
}
// std::complex<float> is required to be layout-compatible with float[2], real part first, so n
// bins read as 2n floats.
float* asFloats(std::complex<float>* p)
{
    return reinterpret_cast<float*>(p);
}
const float* asFloats(const std::complex<float>* p)
{
    return reinterpret_cast<const float*>(p);
}

void multiplyValues(const float* a, float* srcDst, int n)
{
    vectorMul(a, srcDst, srcDst, n);
}

// A complex product mixes the real and imaginary parts, so unlike addition or scaling it cannot
// run on the float view. The guard keeps a zero count away from the primitive.
void multiplyValues(const std::complex<float>* a, std::complex<float>* srcDst, int n)
{
    if (n > 0)
        primitives::throwIfError(primitives::multiply(a, srcDst, srcDst, n));
}

int nonNegative(int count)
{
    return count < 0 ? 0 : count;
}

} // namespace

//==============================================================================
template <typename T>
SignalData<T>::SignalData(int numChannels, int capacity) : m_capacity(capacity), m_numChannels(nonNegative(numChannels))
{
    m_ownedBuffers.reserve(static_cast<size_t>(m_numChannels));
    for (int c = 0; c < m_numChannels; ++c)
        m_ownedBuffers.push_back(primitives::allocateArray<T>(capacity));
    m_channels = m_ownedBuffers;
}

template <typename T> SignalData<T>::~SignalData()
{
    for (T* buffer : m_ownedBuffers)
        primitives::releaseAligned(buffer);
}

//==============================================================================
template <typename T> Signal<T>::Signal(int numOfChannels, int numOfDataPoints, T value)
{
    QVK_CHECK(numOfChannels >= 0);
    QVK_CHECK(numOfDataPoints >= 0);
    // allocate gives fresh, private storage of exactly these counts, and it stays uninitialised
    // until the fill below.
    allocate(nonNegative(numOfChannels), nonNegative(numOfDataPoints));
    for (int c = 0; c < m_numOfChannels; ++c)
        if (T* channel = m_data->getChannel(c))
            std::fill(channel, channel + m_numOfDataPoints, value);
}

template <typename T>
Signal<T>::Signal(Signal&& other) noexcept
    : m_numOfChannels(other.m_numOfChannels), m_numOfDataPoints(other.m_numOfDataPoints),
      m_data(std::move(other.m_data))
{
    // The moved-from m_data is now null, so zeroing the counts leaves other as a consistent empty
    // Signal.
    other.m_numOfChannels = 0;
    other.m_numOfDataPoints = 0;
}

template <typename T> Signal<T>& Signal<T>::operator=(Signal&& other) noexcept
{
    // Without this check a self-move would zero the counts it has just copied.
    if (this != &other)
    {
        m_numOfChannels = other.m_numOfChannels;
        m_numOfDataPoints = other.m_numOfDataPoints;
        m_data = std::move(other.m_data);
        other.m_numOfChannels = 0;
        other.m_numOfDataPoints = 0;
    }
    return *this;
}

template <typename T> void Signal<T>::ensureDimensions(int numOfChannels, int numOfDataPoints)
{
    QVK_CHECK(numOfChannels >= 0);
    QVK_CHECK(numOfDataPoints >= 0);
    numOfChannels = nonNegative(numOfChannels);
    numOfDataPoints = nonNegative(numOfDataPoints);

    // For example, storage of 2 by 512 takes a request of 2 by 256 as it is, with its content
    // kept, while a request of 3 by 256 replaces it with new storage of exactly 3 by 256 and no
    // content.
    if (m_data == nullptr || m_data->getNumChannels() < numOfChannels || m_data->getCapacity() < numOfDataPoints)
        allocate(numOfChannels, numOfDataPoints);
    // The counts may end up below the storage size; the extra channels and points stay allocated
    // but out of reach.
    m_numOfChannels = numOfChannels;
    m_numOfDataPoints = numOfDataPoints;
}

template <typename T> void Signal<T>::allocate(int numOfChannels, int numOfDataPoints)
{
    // The previous storage is freed only when no other Signal shares it; those Signals keep their
    // data.
    m_data = std::make_shared<SignalData<T>>(numOfChannels, numOfDataPoints);
    m_numOfChannels = numOfChannels;
    m_numOfDataPoints = numOfDataPoints;
}

template <typename T> void Signal<T>::makePrivateCopy()
{
    // The copy covers the full capacity and channel count of the storage, so a later
    // ensureDimensions that grows within the storage still finds the earlier values.
    const int capacity = m_data->getCapacity();
    auto copy = std::make_shared<SignalData<T>>(m_data->getNumChannels(), capacity);
    for (int c = 0; c < m_data->getNumChannels(); ++c)
    {
        const T* from = m_data->getChannel(c);
        T* to = copy->getChannel(c);
        // A null buffer on either side, left by a failed allocation, is not copied.
        if (from != nullptr && to != nullptr)
            std::memcpy(to, from, static_cast<size_t>(capacity) * sizeof(T));
    }
    m_data = std::move(copy);
}

//==============================================================================
template <typename T> void Signal<T>::clear()
{
    for (int c = 0; c < m_numOfChannels; ++c)
        vectorZero(asFloats(getWritableChannel(c)), m_numOfDataPoints * floatsPerValue<T>);
}

template <typename T> void Signal<T>::clearFrom(int startIndex)
{
    // A negative start would address memory before the buffer: the cleared range is cut to the signal.
    const int start = std::max(startIndex, 0);
    if (start >= m_numOfDataPoints)
        return;
    for (int c = 0; c < m_numOfChannels; ++c)
    {
        float* channel = asFloats(getWritableChannel(c));
        // For example, a complex Signal of 10 points with start 4 is zeroed from float 8, covering
        // 12 floats.
        vectorZero(channel == nullptr ? nullptr : channel + start * floatsPerValue<T>,
                   (m_numOfDataPoints - start) * floatsPerValue<T>);
    }
}

template <typename T> Signal<T>& Signal<T>::operator*=(float value)
{
    for (int c = 0; c < m_numOfChannels; ++c)
    {
        float* channel = asFloats(getWritableChannel(c));
        // Scaling a complex value by a real constant scales both of its parts, so the float view
        // serves both types.
        vectorMulC(channel, value, channel, m_numOfDataPoints * floatsPerValue<T>);
    }
    return *this;
}

template <typename T> Signal<T>& Signal<T>::operator+=(const Signal& rhs)
{
    QVK_CHECK(rhs.m_numOfDataPoints == m_numOfDataPoints);
    QVK_CHECK(rhs.m_numOfChannels == m_numOfChannels);
    const int numChannels = std::min(rhs.m_numOfChannels, m_numOfChannels);
    const int numValues = std::min(rhs.m_numOfDataPoints, m_numOfDataPoints);
    for (int c = 0; c < numChannels; ++c)
    {
        // When rhs only shares storage with this, the detach gives this a fresh copy, and rhs goes
        // on reading the original, which its own share keeps alive.
        float* channel = asFloats(getWritableChannel(c));
        // Read after this side's detach: when rhs is this very Signal, both name the private copy.
        vectorAdd(asFloats(rhs[c]), channel, channel, numValues * floatsPerValue<T>);
    }
    return *this;
}

template <typename T> Signal<T>& Signal<T>::operator*=(const Signal& rhs)
{
    QVK_CHECK(rhs.m_numOfDataPoints == m_numOfDataPoints);
    QVK_CHECK(rhs.m_numOfChannels == m_numOfChannels);
    const int numChannels = std::min(rhs.m_numOfChannels, m_numOfChannels);
    const int numValues = std::min(rhs.m_numOfDataPoints, m_numOfDataPoints);
    for (int c = 0; c < numChannels; ++c)
    {
        T* channel = getWritableChannel(c);
        // multiplyValues chooses the real or the complex product by element type, and the writable
        // channel is taken before rhs is read.
        multiplyValues(rhs[c], channel, numValues);
    }
    return *this;
}

template <typename T> void Signal<T>::copyFrom(Signal sourceSignal)
{
    QVK_CHECK(m_numOfDataPoints == sourceSignal.m_numOfDataPoints);
    QVK_CHECK(m_numOfChannels == sourceSignal.m_numOfChannels);
    const int numChannels = std::min(sourceSignal.m_numOfChannels, m_numOfChannels);
    const int numValues = std::min(sourceSignal.m_numOfDataPoints, m_numOfDataPoints);
    // The by-value source raises the share count, so copying a Signal into itself detaches this
    // side and reads the untouched original.
    for (int c = 0; c < numChannels; ++c)
        vectorCopy(asFloats(sourceSignal[c]), asFloats(getWritableChannel(c)), numValues * floatsPerValue<T>);
}

// The definitions live in this file, so each element type is instantiated here, and the extern
// declarations in the header stop other files from instantiating them.
template class SignalData<float>;
template class SignalData<std::complex<float>>;
template class Signal<float>;
template class Signal<std::complex<float>>;

//==============================================================================
void ComplexSignal32::fromPolar(const Signal<float>& magnitudeSignal, const Signal<float>& phaseSignal)
{
    QVK_CHECK(magnitudeSignal.getNumOfDataPoints() == phaseSignal.getNumOfDataPoints());
    QVK_CHECK(magnitudeSignal.getNumOfChannels() == phaseSignal.getNumOfChannels());
    // Different counts get private storage in the shape of the magnitude signal. Equal counts keep
    // the storage, and getWritableChannel detaches it if it is shared.
    if (m_numOfChannels != magnitudeSignal.getNumOfChannels() ||
        m_numOfDataPoints != magnitudeSignal.getNumOfDataPoints())
        allocate(magnitudeSignal.getNumOfChannels(), magnitudeSignal.getNumOfDataPoints());

    const int numChannels = std::min(magnitudeSignal.getNumOfChannels(), phaseSignal.getNumOfChannels());
    const int numValues = std::min(magnitudeSignal.getNumOfDataPoints(), phaseSignal.getNumOfDataPoints());
    for (int c = 0; c < numChannels; ++c)
    {
        std::complex<float>* channel = getWritableChannel(c);
        if (numValues > 0)
            primitives::throwIfError(
                primitives::polarToComplex(magnitudeSignal[c], phaseSignal[c], channel, numValues));
    }
}

void ComplexSignal32::getPhaseSignal(Signal<float>& phaseSignal) const
{
    QVK_CHECK(m_numOfChannels == phaseSignal.getNumOfChannels());
    QVK_CHECK(m_numOfDataPoints == phaseSignal.getNumOfDataPoints());
    const int numChannels = std::min(m_numOfChannels, phaseSignal.getNumOfChannels());
    const int numValues = std::min(m_numOfDataPoints, phaseSignal.getNumOfDataPoints());
    for (int c = 0; c < numChannels; ++c)
    {
        // Writing through getWritableChannel detaches the caller's output Signal when it shares
        // storage.
        float* out = phaseSignal.getWritableChannel(c);
        if (numValues > 0)
            primitives::throwIfError(primitives::phase((*this)[c], out, numValues));
    }
}

void ComplexSignal32::getMagnitudeSignal(Signal<float>& magnitudeSignal) const
{
    QVK_CHECK(m_numOfChannels == magnitudeSignal.getNumOfChannels());
    QVK_CHECK(m_numOfDataPoints == magnitudeSignal.getNumOfDataPoints());
    const int numChannels = std::min(m_numOfChannels, magnitudeSignal.getNumOfChannels());
    const int numValues = std::min(m_numOfDataPoints, magnitudeSignal.getNumOfDataPoints());
    for (int c = 0; c < numChannels; ++c)
    {
        float* out = magnitudeSignal.getWritableChannel(c);
        if (numValues > 0)
            primitives::throwIfError(primitives::magnitude((*this)[c], out, numValues));
    }
}

//==============================================================================
void vectorAdd(const float* a, const float* b, float* dst, int n)
{
    // The guard gives the rule that a count of 0 or less does nothing, even with null pointers;
    // any other primitive failure becomes a thrown exception.
    if (n > 0)
        primitives::throwIfError(primitives::add(a, b, dst, n));
}

void vectorSub(const float* subtrahend, const float* minuend, float* dst, int n)
{
    if (n > 0)
        primitives::throwIfError(primitives::subtract(subtrahend, minuend, dst, n));
}

void vectorMul(const float* a, const float* b, float* dst, int n)
{
    if (n > 0)
        primitives::throwIfError(primitives::multiply(a, b, dst, n));
}

void vectorDiv(const float* divisor, const float* dividend, float* dst, int n)
{
    // The divisor goes first, as the primitive takes it, and no check for zeros is made.
    if (n > 0)
        primitives::throwIfError(primitives::divide(divisor, dividend, dst, n));
}

void vectorMulC(const float* src, float value, float* dst, int n)
{
    if (n > 0)
        primitives::throwIfError(primitives::multiplyByConstant(src, value, dst, n));
}

// This accumulates into srcDst instead of writing to a separate destination.
void vectorAddProductC(const float* src, float value, float* srcDst, int n)
{
    if (n > 0)
        primitives::throwIfError(primitives::addProductOfConstant(src, value, srcDst, n));
}

void vectorCopy(const float* src, float* dst, int n)
{
    if (n > 0)
        primitives::throwIfError(primitives::copy(src, dst, n));
}

void vectorZero(float* dst, int n)
{
    if (n > 0)
        primitives::throwIfError(primitives::zero(dst, n));
}

} // namespace orvane::audio

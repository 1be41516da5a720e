#pragma once

#include <complex>
#include <memory>
#include <vector>

#include "assert/QvkAssert.h"

namespace orvane::audio
{

/** The storage behind one or more Signals: a number of channel buffers of equal capacity, 64-byte aligned,
    uninitialised when made. Never resized; a Signal that needs more replaces it. */
template <typename T> class SignalData
{
public:
    /** Allocates numChannels buffers of capacity values each (no buffer, a null pointer, for a capacity of 0 or
        less). A buffer whose allocation fails stays null. Not for the audio thread. */
    SignalData(int numChannels, int capacity);
    ~SignalData();

    SignalData(const SignalData&) = delete;
    SignalData& operator=(const SignalData&) = delete;

    int getCapacity() const { return m_capacity; }
    int getNumChannels() const { return m_numChannels; }
    T* getChannel(int channelIndex) const { return m_channels[static_cast<size_t>(channelIndex)]; }

private:
    int m_capacity = 0;
    int m_numChannels = 0;
    std::vector<T*> m_ownedBuffers;
    std::vector<T*> m_channels;
};

/** A block of channels of values (float samples or complex bins). Copies share their storage; every writing
    operation first gives the writer a private copy when the storage is shared (copy on write). A Signal
    belongs to one thread at a time: the sharing test is not synchronised.

    Writing operations allocate only when the storage is shared; shape Signals with ensureDimensions when
    preparing, and processing them then allocates nothing. Hoist channel pointers out of loops. */
template <typename T> class Signal
{
public:
    /** No channels, no data points, no storage. */
    Signal() = default;

    /** New storage of exactly numOfChannels x numOfDataPoints, every value set to value. Negative counts are
        reported and taken as 0. Allocates. */
    Signal(int numOfChannels, int numOfDataPoints, T value);

    Signal(const Signal& other) = default;
    Signal& operator=(const Signal& other) = default;
    /** Takes over the other's share; the other is left empty. */
    Signal(Signal&& other) noexcept;
    Signal& operator=(Signal&& other) noexcept;

    /** Sets the counts. Keeps the storage (and its content, and any sharing) when it is large enough in both
        directions; otherwise replaces it with new, uninitialised storage of exactly these counts, which
        allocates. Never shrinks storage. Negative counts are reported and taken as 0. */
    void ensureDimensions(int numOfChannels, int numOfDataPoints);

    int getNumOfChannels() const { return m_numOfChannels; }
    int getNumOfDataPoints() const { return m_numOfDataPoints; }

    /** The values of one channel for reading. An index outside [0, getNumOfChannels()) is reported and gives
        null. */
    const T* operator[](int channelIndex) const
    {
        QVK_CHECK(channelIndex >= 0);
        QVK_CHECK(channelIndex < m_numOfChannels);
        if (channelIndex < 0 || channelIndex >= m_numOfChannels || m_data == nullptr)
            return nullptr;
        return m_data->getChannel(channelIndex);
    }

    /** The values of one channel for writing, after making the storage private (which allocates when it is
        shared). An index outside [0, getNumOfChannels()) gives null. */
    T* getWritableChannel(int channelIndex)
    {
        if (channelIndex < 0 || channelIndex >= m_numOfChannels || m_data == nullptr)
            return nullptr;
        detach();
        return m_data->getChannel(channelIndex);
    }

    /** Makes the storage private: when it is shared, replaces it by a deep copy of the whole capacity. */
    void detach()
    {
        if (m_data != nullptr && m_data.use_count() > 1)
            makePrivateCopy();
    }

    /** Every value becomes 0. */
    void clear();
    /** Values from startIndex to the end become 0; a negative start clears from 0, one at or past the end
        changes nothing. */
    void clearFrom(int startIndex);
    /** Every value multiplied by a real constant. */
    Signal& operator*=(float value);
    /** Element-wise sum into this. Mismatched counts are reported; then only the common part is added. */
    Signal& operator+=(const Signal& rhs);
    /** Element-wise product into this (complex product for complex values). Mismatched counts are reported;
        then only the common part is multiplied. */
    Signal& operator*=(const Signal& rhs);
    /** Copies the values of every channel from the source (held by value, so its share lives while copying).
        Mismatched counts are reported; then only the common part is copied. */
    void copyFrom(Signal sourceSignal);

protected:
    /** Replaces the storage by new, uninitialised storage of exactly these counts (no longer shared). */
    void allocate(int numOfChannels, int numOfDataPoints);

    int m_numOfChannels = 0;
    int m_numOfDataPoints = 0;
    std::shared_ptr<SignalData<T>> m_data;

private:
    void makePrivateCopy();
};

extern template class SignalData<float>;
extern template class SignalData<std::complex<float>>;
extern template class Signal<float>;
extern template class Signal<std::complex<float>>;

/** A spectrum: complex values with polar conversions. */
class ComplexSignal32 : public Signal<std::complex<float>>
{
public:
    using Signal<std::complex<float>>::Signal;
    ComplexSignal32() = default;
    ComplexSignal32(const Signal<std::complex<float>>& other) : Signal<std::complex<float>>(other) {}

    /** this = magnitude x (cos phase + i sin phase), element by element. Takes the magnitude signal's counts,
        with new storage (allocates) when its own counts differ. Mismatched inputs are reported; then only their
        common part is computed. */
    void fromPolar(const Signal<float>& magnitudeSignal, const Signal<float>& phaseSignal);

    /** Writes atan2(imaginary, real) of every value into phaseSignal, which the caller shapes to these counts.
        Mismatched counts are reported; then only the common part is written. */
    void getPhaseSignal(Signal<float>& phaseSignal) const;

    /** Writes sqrt(real^2 + imaginary^2) of every value into magnitudeSignal, shaped by the caller. Mismatched
        counts are reported; then only the common part is written. */
    void getMagnitudeSignal(Signal<float>& magnitudeSignal) const;
};

// Vector operations on raw float arrays. A count of 0 or less does nothing (null pointers allowed then). dst may
// be the same array as a source. A failing primitive (such as a null pointer with a positive count) throws
// std::runtime_error "IPP exception: ..."; a zero divisor is not a failure. Realtime-safe unless they throw.

/** dst[i] = a[i] + b[i]. */
void vectorAdd(const float* a, const float* b, float* dst, int n);
/** dst[i] = minuend[i] - subtrahend[i]: vectorSub(a, b, dst, n) gives b - a. */
void vectorSub(const float* subtrahend, const float* minuend, float* dst, int n);
/** dst[i] = a[i] * b[i]. */
void vectorMul(const float* a, const float* b, float* dst, int n);
/** dst[i] = dividend[i] / divisor[i]: vectorDiv(a, b, dst, n) gives b / a; a zero divisor gives +-inf or NaN. */
void vectorDiv(const float* divisor, const float* dividend, float* dst, int n);
/** dst[i] = src[i] * value. */
void vectorMulC(const float* src, float value, float* dst, int n);
/** srcDst[i] += src[i] * value. */
void vectorAddProductC(const float* src, float value, float* srcDst, int n);
/** dst[i] = src[i]; the arrays may overlap. */
void vectorCopy(const float* src, float* dst, int n);
/** dst[i] = 0. */
void vectorZero(float* dst, int n);

} // namespace orvane::audio

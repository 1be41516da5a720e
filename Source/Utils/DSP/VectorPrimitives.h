#pragma once

#include <complex>
#include <cstddef>

namespace orvane::audio::primitives
{

/** Outcome of a primitive. Negative: an error, nothing was computed. Positive: a warning, the result was
    computed but holds special values. */
enum class Status : int
{
    ok = 0,
    divisionByZero = 1,
    nullPointer = -1,
    badLength = -2
};

/** A short description of a status, for error messages. Never null. */
const char* statusText(Status status) noexcept;

/** Throws std::runtime_error("IPP exception: " + statusText) for an error status; warnings and ok pass.
    Allocates only when it throws. */
void throwIfError(Status status);

/** Every buffer of the toolkit starts on a boundary of this many bytes. */
constexpr std::size_t bufferAlignment = 64;

/** Allocates uninitialised storage aligned to bufferAlignment; null for 0 bytes or when memory runs out.
    Not for the audio thread. */
void* allocateAligned(std::size_t numBytes) noexcept;

/** Releases storage from allocateAligned; null is allowed. */
void releaseAligned(void* block) noexcept;

/** allocateAligned for count elements of T; null for a count of 0 or less. */
template <typename T> T* allocateArray(int count) noexcept
{
    if (count <= 0)
        return nullptr;
    return static_cast<T*>(allocateAligned(static_cast<std::size_t>(count) * sizeof(T)));
}

// Element-wise operations on n floats. A length of 0 or less answers badLength and a null pointer answers
// nullPointer, and neither touches memory. dst may be the same array as any source (in-place use), but must
// not overlap a source partially, except in copy, which allows any overlap.

/** dst[i] = a[i] + b[i]. */
Status add(const float* a, const float* b, float* dst, int n) noexcept;
/** dst[i] = minuend[i] - subtrahend[i] (the subtrahend comes first). */
Status subtract(const float* subtrahend, const float* minuend, float* dst, int n) noexcept;
/** dst[i] = a[i] * b[i]. */
Status multiply(const float* a, const float* b, float* dst, int n) noexcept;
/** dst[i] = dividend[i] / divisor[i] (the divisor comes first). A zero divisor gives the IEEE result
    (+-inf, or NaN for a zero dividend) and the divisionByZero warning. */
Status divide(const float* divisor, const float* dividend, float* dst, int n) noexcept;
/** dst[i] = src[i] * value. */
Status multiplyByConstant(const float* src, float value, float* dst, int n) noexcept;
/** srcDst[i] += src[i] * value. */
Status addProductOfConstant(const float* src, float value, float* srcDst, int n) noexcept;
/** dst[i] = src[i]; the arrays may overlap in any way. */
Status copy(const float* src, float* dst, int n) noexcept;
/** dst[i] = value. */
Status fill(float value, float* dst, int n) noexcept;
/** dst[i] = 0. */
Status zero(float* dst, int n) noexcept;

/** The largest of n values. NaNs are passed over; when every value is NaN the answer is NaN. */
Status maximum(const float* src, int n, float* max) noexcept;
/** The largest of n values and the index of its first occurrence; NaNs as in maximum (all NaN: index 0). */
Status maximumWithIndex(const float* src, int n, float* max, int* index) noexcept;

// Operations on n complex floats (interleaved real and imaginary parts). In-place use as above.

/** dst[i] = a[i] * b[i] (complex product). */
Status multiply(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* dst, int n) noexcept;
/** dst[i] = the complex conjugate of src[i]. */
Status conjugate(const std::complex<float>* src, std::complex<float>* dst, int n) noexcept;
/** dst[i] = sqrt(re^2 + im^2) of src[i]. */
Status magnitude(const std::complex<float>* src, float* dst, int n) noexcept;
/** dst[i] = atan2(im, re) of src[i], in [-pi, pi]. */
Status phase(const std::complex<float>* src, float* dst, int n) noexcept;
/** dst[i] = magnitude[i] * (cos phase[i] + i sin phase[i]). */
Status polarToComplex(const float* magnitude, const float* phase, std::complex<float>* dst, int n) noexcept;

} // namespace orvane::audio::primitives

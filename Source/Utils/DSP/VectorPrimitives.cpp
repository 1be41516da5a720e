/*
 * Element-wise float and complex array routines that report problems as a Status code instead of
 * throwing. Each public function first checks its pointers and length through one macro, then
 * hands the work to a loop kernel chosen by which arguments share the destination's address.
 * Complex arrays are handled as interleaved float pairs. throwIfError turns a negative status into
 * a runtime_error carrying statusText. The maximum searches combine a NaN-skipping multi-lane
 * maximum with a linear scan that locates or confirms that value.
 */
#include "Source/Utils/DSP/VectorPrimitives.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace orvane::audio::primitives
{

namespace
{

// The kernels below are the only loops of this file. Each exists once per aliasing pattern (out of place, or in
// place on one operand) so that every pointer can be __restrict: g++ then vectorises the loop without a runtime
// overlap test, and exact in-place use stays well defined.

template <typename Op>
void binaryOutOfPlace(const float* __restrict a, const float* __restrict b, float* __restrict dst, int n, Op op)
{
    for (int i = 0; i < n; ++i)
        dst[i] = op(a[i], b[i]);
}

template <typename Op> void binaryIntoFirst(float* __restrict aDst, const float* __restrict b, int n, Op op)
{
    for (int i = 0; i < n; ++i)
        aDst[i] = op(aDst[i], b[i]);
}

template <typename Op> void binaryIntoSecond(const float* __restrict a, float* __restrict bDst, int n, Op op)
{
    for (int i = 0; i < n; ++i)
        bDst[i] = op(a[i], bDst[i]);
}

// All three arrays are the same here, so op sees each element twice: multiply(x, x, x, n), for
// example, squares x in place.
template <typename Op> void binaryIntoBoth(float* __restrict abDst, int n, Op op)
{
    for (int i = 0; i < n; ++i)
        abDst[i] = op(abDst[i], abDst[i]);
}

// Only exact address equality is recognised. Arrays passed in must therefore be either identical
// or disjoint, because any other overlap reaches the out-of-place kernel, whose pointers are
// declared __restrict.
template <typename Op> void binary(const float* a, const float* b, float* dst, int n, Op op)
{
    if (dst == a && dst == b)
        binaryIntoBoth(dst, n, op);
    else if (dst == a)
        binaryIntoFirst(dst, b, n, op);
    else if (dst == b)
        binaryIntoSecond(a, dst, n, op);
    else
        binaryOutOfPlace(a, b, dst, n, op);
}

template <typename Op> void unaryOutOfPlace(const float* __restrict src, float* __restrict dst, int n, Op op)
{
    for (int i = 0; i < n; ++i)
        dst[i] = op(src[i]);
}

template <typename Op> void unaryInPlace(float* __restrict srcDst, int n, Op op)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] = op(srcDst[i]);
}

// Same dispatch as binary: an in-place kernel only when dst is exactly src, so partly overlapping
// arrays are not allowed.
template <typename Op> void unary(const float* src, float* dst, int n, Op op)
{
    if (dst == src)
        unaryInPlace(dst, n, op);
    else
        unaryOutOfPlace(src, dst, n, op);
}

// Complex arrays are handled as interleaved floats (std::complex<float> is laid out as float[2]).
const float* asFloats(const std::complex<float>* p)
{
    // Complex element i becomes floats 2i (real part) and 2i + 1 (imaginary part) in the returned
    // view.
    return reinterpret_cast<const float*>(p);
}
float* asFloats(std::complex<float>* p)
{
    return reinterpret_cast<float*>(p);
}

void complexMultiplyOutOfPlace(const float* __restrict a, const float* __restrict b, float* __restrict dst, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
        dst[2 * i] = ar * br - ai * bi;
        dst[2 * i + 1] = ar * bi + ai * br;
    }
}

void complexMultiplyInPlace(float* __restrict aDst, const float* __restrict b, int n)
{
    for (int i = 0; i < n; ++i)
    {
        // Both parts are read into locals before the real part is overwritten, since the new
        // imaginary part still needs the old real part. For example, (1 + 2i)(3 + 4i) gives real 3
        // - 8 = -5 and imaginary 4 + 6 = 10.
        const float ar = aDst[2 * i], ai = aDst[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
        aDst[2 * i] = ar * br - ai * bi;
        aDst[2 * i + 1] = ar * bi + ai * br;
    }
}

void complexSquareInPlace(float* __restrict srcDst, int n)
{
    for (int i = 0; i < n; ++i)
    {
        // (re + im i)^2 = re^2 - im^2 + 2 re im i, so 1 + 2i becomes -3 + 4i.
        const float re = srcDst[2 * i], im = srcDst[2 * i + 1];
        srcDst[2 * i] = re * re - im * im;
        srcDst[2 * i + 1] = 2.0f * re * im;
    }
}

void conjugateOutOfPlace(const float* __restrict src, float* __restrict dst, int n)
{
    for (int i = 0; i < n; ++i)
    {
        dst[2 * i] = src[2 * i];
        dst[2 * i + 1] = -src[2 * i + 1];
    }
}

void conjugateInPlace(float* __restrict srcDst, int n)
{
    // Only the odd floats, the imaginary parts, are negated; the real parts stay where they are.
    for (int i = 0; i < n; ++i)
        srcDst[2 * i + 1] = -srcDst[2 * i + 1];
}

// A square root that may set errno keeps g++ from vectorising a loop around it, so the magnitude is built in two
// passes: the sum of squares, which g++ vectorises, then the square roots four at a time. The vector square root
// is correctly rounded, as the scalar one is.
void magnitudeKernel(const float* __restrict src, float* __restrict dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[2 * i] * src[2 * i] + src[2 * i + 1] * src[2 * i + 1];
    // dst now holds squared magnitudes. With n = 6, the SSE loop takes indices 0 to 3 and the
    // scalar tail takes 4 and 5. Without SSE, i stays 0 and the tail takes every element.
    int i = 0;
#if defined(__SSE__) || defined(__x86_64__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(dst + i, _mm_sqrt_ps(_mm_loadu_ps(dst + i)));
#endif
    for (; i < n; ++i)
        dst[i] = std::sqrt(dst[i]);
}

// Eight independent running maxima: the compare-and-select of one lane does not wait for the previous one, and
// g++ turns the group into vector selects. NaN never compares greater, so it is passed over.
float largestIgnoringNaN(const float* __restrict src, int n)
{
    constexpr int lanes = 8;
    float best[lanes];
    for (int j = 0; j < lanes; ++j)
        best[j] = -std::numeric_limits<float>::infinity();

    int i = 0;
    // Element i + j always goes to lane j, and a remainder shorter than eight goes to lane 0. With
    // n = 10, indices 0 to 7 fill the lanes and 8 and 9 go to best[0]. An empty array yields
    // -infinity.
    for (; i + lanes <= n; i += lanes)
        for (int j = 0; j < lanes; ++j)
            best[j] = src[i + j] > best[j] ? src[i + j] : best[j];
    for (; i < n; ++i)
        best[0] = src[i] > best[0] ? src[i] : best[0];

    // Folds the eight lanes into one value; a lane that saw only NaNs still holds -infinity and
    // never wins.
    float result = best[0];
    for (int j = 1; j < lanes; ++j)
        result = best[j] > result ? best[j] : result;
    return result;
}

// Compares with ==, so a NaN value is never found and -1 comes back, as it does for a value absent
// from the array.
int firstIndexOf(const float* src, int n, float value)
{
    for (int i = 0; i < n; ++i)
        if (src[i] == value)
            return i;
    return -1;
}

} // namespace

// Returns string literals, so the pointer stays valid. A value outside the four listed cases falls
// through to "Unknown status".
const char* statusText(Status status) noexcept
{
    switch (status)
    {
    case Status::ok:
        return "No error";
    case Status::divisionByZero:
        return "Warning: division by zero, the result holds infinities or NaNs";
    case Status::nullPointer:
        return "Null pointer: an argument array is missing";
    case Status::badLength:
        return "Bad length: the number of elements is zero or negative";
    }
    return "Unknown status";
}

void throwIfError(Status status)
{
    // Only negative codes throw; ok and any non-negative code return silently.
    if (static_cast<int>(status) < 0)
        throw std::runtime_error(std::string("IPP exception: ") + statusText(status));
}

void* allocateAligned(std::size_t numBytes) noexcept
{
    // A zero-byte request allocates nothing and returns null.
    if (numBytes == 0)
        return nullptr;
    // aligned_alloc wants a size that is a whole number of alignment units.
    const std::size_t rounded = (numBytes + bufferAlignment - 1) / bufferAlignment * bufferAlignment;
    // For a size close to the largest size_t, the addition wraps around to a small number; that
    // case returns null instead of an undersized block.
    if (rounded < numBytes)
        return nullptr;
    return std::aligned_alloc(bufferAlignment, rounded);
}

void releaseAligned(void* block) noexcept
{
    // Pairs with std::aligned_alloc in allocateAligned, and like std::free it does nothing for a
    // null block.
    std::free(block);
}

// Returns from the calling function, and checks pointers before length, so a null pointer with n =
// 0 reports nullPointer. The do/while(false) wrapper makes the macro one statement that needs a
// semicolon.
#define VELMORA_CHECK_ARGUMENTS(n, ...)                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        const void* pointers[] = { __VA_ARGS__ };                                                                      \
        for (const void* p : pointers)                                                                                 \
            if (p == nullptr)                                                                                          \
                return Status::nullPointer;                                                                            \
        if ((n) <= 0)                                                                                                  \
            return Status::badLength;                                                                                  \
    } while (false)

Status add(const float* a, const float* b, float* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, a, b, dst);
    binary(a, b, dst, n, [](float x, float y) { return x + y; });
    return Status::ok;
}

// The subtrahend comes first: dst = minuend - subtrahend, so subtract({1}, {5}, dst, 1) gives 4.
Status subtract(const float* subtrahend, const float* minuend, float* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, subtrahend, minuend, dst);
    binary(subtrahend, minuend, dst, n, [](float s, float m) { return m - s; });
    return Status::ok;
}

Status multiply(const float* a, const float* b, float* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, a, b, dst);
    binary(a, b, dst, n, [](float x, float y) { return x * y; });
    return Status::ok;
}

// dst = dividend / divisor, divisor first. A zero divisor is still divided, giving infinity or
// NaN, and is only reported afterwards. Divisor {0, 2} with dividend {1, 4} gives {inf, 2} and
// divisionByZero.
Status divide(const float* divisor, const float* dividend, float* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, divisor, dividend, dst);
    // Counted before the division, which may overwrite the divisor in place.
    int zeroDivisors = 0;
    for (int i = 0; i < n; ++i)
        zeroDivisors += divisor[i] == 0.0f ? 1 : 0;
    binary(divisor, dividend, dst, n, [](float d, float x) { return x / d; });
    return zeroDivisors > 0 ? Status::divisionByZero : Status::ok;
}

Status multiplyByConstant(const float* src, float value, float* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, src, dst);
    unary(src, dst, n, [value](float x) { return x * value; });
    return Status::ok;
}

Status addProductOfConstant(const float* src, float value, float* srcDst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, src, srcDst);
    // srcDst serves as both the second operand and the destination, so binary picks
    // binaryIntoSecond. When src is srcDst too, it picks binaryIntoBoth and each element becomes x
    // + x * value.
    binary(src, srcDst, srcDst, n, [value](float x, float acc) { return acc + x * value; });
    return Status::ok;
}

Status copy(const float* src, float* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, src, dst);
    // memmove copes with partly overlapping arrays; identical pointers skip the copy entirely.
    if (src != dst)
        std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(float));
    return Status::ok;
}

Status fill(float value, float* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, dst);
    for (int i = 0; i < n; ++i)
        dst[i] = value;
    return Status::ok;
}

Status zero(float* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, dst);
    // All-bits-zero is +0.0f in IEEE 754 single precision.
    std::memset(dst, 0, static_cast<std::size_t>(n) * sizeof(float));
    return Status::ok;
}

// Examples: {NaN, NaN} gives -infinity from the lanes, which the scan does not find, so src[0]
// (NaN) is returned. {-inf, NaN} finds -infinity at index 0 and returns it.
Status maximum(const float* src, int n, float* max) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, src, max);
    const float largest = largestIgnoringNaN(src, n);
    // -inf is also the answer when every value is NaN; the search tells the two apart.
    *max = largest == -std::numeric_limits<float>::infinity() && firstIndexOf(src, n, largest) < 0 ? src[0] : largest;
    return Status::ok;
}

Status maximumWithIndex(const float* src, int n, float* max, int* index) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, src, max, index);
    const float largest = largestIgnoringNaN(src, n);
    // Ties yield the lowest index. When every value is NaN, nothing is found and the result is
    // index 0 with src[0].
    const int found = firstIndexOf(src, n, largest);
    *index = found < 0 ? 0 : found;
    *max = found < 0 ? src[0] : largest;
    return Status::ok;
}

Status multiply(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, a, b, dst);
    // The same aliasing rule as binary: exact equality selects squaring or an in-place product;
    // otherwise a and b must not overlap dst.
    if (dst == a && dst == b)
        complexSquareInPlace(asFloats(dst), n);
    else if (dst == a)
        complexMultiplyInPlace(asFloats(dst), asFloats(b), n);
    else if (dst == b) // the product commutes
        complexMultiplyInPlace(asFloats(dst), asFloats(a), n);
    else
        complexMultiplyOutOfPlace(asFloats(a), asFloats(b), asFloats(dst), n);
    return Status::ok;
}

Status conjugate(const std::complex<float>* src, std::complex<float>* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, src, dst);
    if (dst == src)
        conjugateInPlace(asFloats(dst), n);
    else
        conjugateOutOfPlace(asFloats(src), asFloats(dst), n);
    return Status::ok;
}

Status magnitude(const std::complex<float>* src, float* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, src, dst);
    magnitudeKernel(asFloats(src), dst, n);
    return Status::ok;
}

Status phase(const std::complex<float>* src, float* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, src, dst);
    const float* __restrict in = asFloats(src);
    float* __restrict out = dst;
    // atan2 takes the imaginary part first and returns a phase in [-pi, pi].
    for (int i = 0; i < n; ++i)
        out[i] = std::atan2(in[2 * i + 1], in[2 * i]);
    return Status::ok;
}

Status polarToComplex(const float* magnitude, const float* phase, std::complex<float>* dst, int n) noexcept
{
    VELMORA_CHECK_ARGUMENTS(n, magnitude, phase, dst);
    const float* __restrict mag = magnitude;
    const float* __restrict ph = phase;
    float* __restrict out = asFloats(dst);
    // With magnitude 2 and phase pi/2, this writes about 0 + 2i; the float rounding of pi/2 leaves
    // a tiny real part.
    for (int i = 0; i < n; ++i)
    {
        out[2 * i] = mag[i] * std::cos(ph[i]);
        out[2 * i + 1] = mag[i] * std::sin(ph[i]);
    }
    return Status::ok;
}

#undef VELMORA_CHECK_ARGUMENTS

} // namespace orvane::audio::primitives

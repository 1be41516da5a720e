#pragma once

#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "assert/QvkAssert.h"

namespace orvane::audio::simd
{

/** True when p lies on a multiple of alignment bytes (a power of two). */
inline bool is_aligned(const void* p, std::size_t alignment)
{
    return (reinterpret_cast<std::uintptr_t>(p) & (alignment - 1)) == 0;
}

/** Four floats in one SSE register. Written so that one generic lambda serves a float_x4 and a plain float: the
    vector loops of the toolkit run the same code on four values at a time and on the scalar tail. */
struct float_x4
{
    __m128 s;

    float_x4() = default;
    float_x4(__m128 v) : s(v) {}
    float_x4(float v) : s(_mm_set1_ps(v)) {}

    static float_x4 load(const float* p) { return _mm_loadu_ps(p); }
    void store(float* p) const { _mm_storeu_ps(p, s); }

    float_x4& operator+=(float_x4 o)
    {
        s = _mm_add_ps(s, o.s);
        return *this;
    }
    float_x4& operator-=(float_x4 o)
    {
        s = _mm_sub_ps(s, o.s);
        return *this;
    }
    float_x4& operator*=(float_x4 o)
    {
        s = _mm_mul_ps(s, o.s);
        return *this;
    }
};

inline float_x4 operator+(float_x4 a, float_x4 b)
{
    return _mm_add_ps(a.s, b.s);
}
inline float_x4 operator-(float_x4 a, float_x4 b)
{
    return _mm_sub_ps(a.s, b.s);
}
inline float_x4 operator*(float_x4 a, float_x4 b)
{
    return _mm_mul_ps(a.s, b.s);
}
inline float_x4 operator/(float_x4 a, float_x4 b)
{
    return _mm_div_ps(a.s, b.s);
}
inline float_x4 operator-(float_x4 a)
{
    return _mm_xor_ps(a.s, _mm_set1_ps(-0.0f));
}
inline float_x4 operator+(float_x4 a, float b)
{
    return a + float_x4(b);
}
inline float_x4 operator+(float a, float_x4 b)
{
    return float_x4(a) + b;
}
inline float_x4 operator-(float_x4 a, float b)
{
    return a - float_x4(b);
}
inline float_x4 operator-(float a, float_x4 b)
{
    return float_x4(a) - b;
}
inline float_x4 operator*(float_x4 a, float b)
{
    return a * float_x4(b);
}
inline float_x4 operator*(float a, float_x4 b)
{
    return float_x4(a) * b;
}

/** The sign bit alone. */
inline float_x4 signBit(float_x4 v)
{
    return _mm_and_ps(v.s, _mm_set1_ps(-0.0f));
}
/** |v| (the sign bit cleared). */
inline float_x4 abs(float_x4 v)
{
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), v.s);
}
inline float_x4 min(float_x4 a, float_x4 b)
{
    return _mm_min_ps(a.s, b.s);
}
inline float_x4 max(float_x4 a, float_x4 b)
{
    return _mm_max_ps(a.s, b.s);
}
inline float_x4 sqrt(float_x4 v)
{
    return _mm_sqrt_ps(v.s);
}
/** Rounds to the nearest integer, halves to even (the processor's default rounding), for |v| below 2^31. */
inline float_x4 rint(float_x4 v)
{
    return _mm_cvtepi32_ps(_mm_cvtps_epi32(v.s));
}
/** v with its sign bit exclusive-or'ed with the sign bit of s: multiplies v by -1 where s is negative (or -0). */
inline float_x4 flipSignBy(float_x4 v, float_x4 s)
{
    return _mm_xor_ps(v.s, signBit(s).s);
}
/** |v| carrying the sign bit of s. */
inline float_x4 withSignOf(float_x4 v, float_x4 s)
{
    return _mm_or_ps(abs(v).s, signBit(s).s);
}

/** Applies fn to two buffers of n floats, four at a time and then one by one over the tail; fn takes both values
    by reference (float_x4& or float&) and may change either. The buffers should start on 16-byte boundaries
    (every Signal buffer does); others are reported and still processed. Realtime-safe. */
template <typename Function, std::size_t N = 4>
void perform_parallel_simd_aligned(float* a, float* b, int n, const Function& fn)
{
    constexpr std::size_t byte_size = sizeof(float);
    QVK_CHECK_MSG(is_aligned(a, N * byte_size) && is_aligned(b, N * byte_size), "simd requires aligned buffers.");
    int i = 0;
    for (; i + static_cast<int>(N) <= n; i += static_cast<int>(N))
    {
        float_x4 va = float_x4::load(a + i);
        float_x4 vb = float_x4::load(b + i);
        fn(va, vb);
        va.store(a + i);
        vb.store(b + i);
    }
    for (; i < n; ++i)
        fn(a[i], b[i]);
}

/** As above over one buffer. */
template <typename Function, std::size_t N = 4> void perform_parallel_simd_aligned(float* a, int n, const Function& fn)
{
    constexpr std::size_t byte_size = sizeof(float);
    QVK_CHECK_MSG(is_aligned(a, N * byte_size), "simd requires aligned buffer.");
    int i = 0;
    for (; i + static_cast<int>(N) <= n; i += static_cast<int>(N))
    {
        float_x4 va = float_x4::load(a + i);
        fn(va);
        va.store(a + i);
    }
    for (; i < n; ++i)
        fn(a[i]);
}

} // namespace orvane::audio::simd

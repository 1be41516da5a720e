#pragma once

#include <cstdint>
#include <cstring>

namespace orvane::audio
{

// Level and gain conversions for per-sample loops, written so that a compiler can vectorise them (no calls, no
// branches; a loop over them vectorises fully where trapping math is off). Within a few float roundings of
// 20·log10f(x) and powf(10, 0.05·db): below 1e-5 dB over the whole float range the callers use.

namespace fast_decibels_detail
{
inline float bitsToFloat(int32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline int32_t floatToBits(float value)
{
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
} // namespace fast_decibels_detail

/** 20·log10(x) for a positive normal x, from the exponent bits and an atanh series of the mantissa (error below
    1e-7 in log2). 0, subnormal values and values below about 1e-38 give less than -700 dB, so a caller's floor
    (the compressor's -200 dB) catches them; negative values, infinity and NaN give finite garbage, never
    undefined behaviour. Any thread. */
inline float fastGainToDecibels(float x)
{
    using namespace fast_decibels_detail;
    const int32_t bits = floatToBits(x);
    const int32_t exponent = ((bits >> 23) & 0xff) - 127;
    const float mantissa = bitsToFloat((bits & 0x007fffff) | 0x3f800000); // in [1, 2)
    // Centre the mantissa on 1, in [sqrt(1/2), sqrt(2)), so that the series converges fast.
    const float high = mantissa > 1.41421356f ? 1.0f : 0.0f;
    const float m = mantissa * (1.0f - 0.5f * high);
    // log2(m) = 2/ln(2) · atanh(t) = 2/ln(2) · (t + t^3/3 + t^5/5 + t^7/7 + ...), t = (m - 1) / (m + 1),
    // |t| < 0.1716, so the first omitted term is below 5e-8.
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float log2m = t * (2.88539008f + t2 * (0.961796694f + t2 * (0.577078016f + t2 * 0.412198583f)));
    return 6.02059991f * (static_cast<float>(exponent) + high + log2m); // 20·log10(2) dB per octave
}

/** 10^(0.05·db): 2^n for the nearest integer n of db·log2(10)/20 times a Taylor polynomial of 2^f on
    [-0.5, 0.5] (relative error below 2e-7). db is clamped to about ±758 dB (the float range of normal
    numbers); NaN gives the smallest gain. Any thread. */
inline float fastDecibelsToGain(float db)
{
    using namespace fast_decibels_detail;
    float y = 0.166096404f * db; // log2(10) / 20
    y = y > -126.0f ? y : -126.0f;
    y = y < 126.0f ? y : 126.0f;
    // Round to the nearest integer with the float adder itself (|y| < 2^22).
    const float n = (y + 12582912.0f) - 12582912.0f;
    const float f = y - n; // in [-0.5, 0.5]
    const float p =
        1.0f + f * (0.693147181f +
                    f * (0.240226507f +
                         f * (0.0555041087f + f * (0.00961812911f + f * (0.00133335581f + f * 0.000154035304f)))));
    return p * bitsToFloat((static_cast<int32_t>(n) + 127) << 23);
}

} // namespace orvane::audio

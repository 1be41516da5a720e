#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Source/Utils/DSP/FastDecibels.h"

using orvane::audio::fastDecibelsToGain;
using orvane::audio::fastGainToDecibels;

namespace
{

// Every float between 1e-30 and 1e30 a few thousand steps apart, mantissas of every shape included.
template <typename Visit> void forLogSpacedValues(double from, double to, int steps, Visit&& visit)
{
    const double ratio = std::pow(to / from, 1.0 / steps);
    double x = from;
    for (int i = 0; i <= steps; ++i, x *= ratio)
        visit(static_cast<float>(x));
}

} // namespace

TEST(FastDecibels, LevelsMatchTwentyLog10WithinATenThousandthOfADecibel)
{
    double worst = 0.0;
    forLogSpacedValues(1e-30, 1e30, 200000,
                       [&](float x)
                       {
                           const double exact = 20.0 * std::log10(static_cast<double>(x));
                           worst = std::max(worst, std::fabs(fastGainToDecibels(x) - exact));
                       });
    // A float level near 600 dB is itself only good to about 3e-5 dB: what remains is rounding, a hundred times
    // below the 0.01 dB anyone could measure.
    EXPECT_LT(worst, 1e-4);

    double worstNearUnity = 0.0;
    forLogSpacedValues(1e-5, 1e5, 200000,
                       [&](float x)
                       {
                           const double exact = 20.0 * std::log10(static_cast<double>(x));
                           worstNearUnity = std::max(worstNearUnity, std::fabs(fastGainToDecibels(x) - exact));
                       });
    EXPECT_LT(worstNearUnity, 2e-5) << "levels a compressor meets, -100 to +100 dB: float rounding of the result";
}

TEST(FastDecibels, GainsMatchPowerOfTenWithinATenThousandthOfADecibel)
{
    double worst = 0.0;
    for (double db = -750.0; db <= 750.0; db += 0.0137)
    {
        const double exact = std::pow(10.0, 0.05 * static_cast<double>(static_cast<float>(db)));
        const double gain = fastDecibelsToGain(static_cast<float>(db));
        worst = std::max(worst, std::fabs(20.0 * std::log10(gain / exact)));
    }
    // The exponent itself carries float rounding (7.6e-6 octaves near 125 octaves, 4.6e-5 dB).
    EXPECT_LT(worst, 1e-4);
    EXPECT_EQ(fastDecibelsToGain(0.0f), 1.0f);
}

TEST(FastDecibels, ExtremeInputsStayFiniteAndOrdered)
{
    // Zero and subnormal levels fall far below any floor a caller applies.
    EXPECT_LT(fastGainToDecibels(0.0f), -700.0f);
    EXPECT_LT(fastGainToDecibels(std::numeric_limits<float>::denorm_min()), -700.0f);
    EXPECT_TRUE(std::isfinite(fastGainToDecibels(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isfinite(fastGainToDecibels(std::numeric_limits<float>::quiet_NaN())));

    // Gains clamp to the normal float range; NaN gives the smallest.
    EXPECT_GT(fastDecibelsToGain(-1e9f), 0.0f);
    EXPECT_LT(fastDecibelsToGain(-1e9f), 1e-37f);
    EXPECT_TRUE(std::isfinite(fastDecibelsToGain(1e9f)));
    EXPECT_LT(fastDecibelsToGain(std::numeric_limits<float>::quiet_NaN()), 1e-37f);
}

/*
 * Tests mapLog, which moves from value0 to value1 by equal ratios as t goes from 0 to 1. The
 * parameterized cases check the endpoints, geometric means and a falling pair, each without any
 * stderr output. A separate test checks that a zero endpoint still returns a result (NaN) and
 * prints a debug assertion report.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "CoreUtils/Utils/MathEx.h"

using orvane::MathEx::mapLog;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct MapLogCase
{
    // tolerance is the absolute error EXPECT_NEAR allows, so large outputs such as 20000 need a
    // looser bound than 20.
    float t, value0, value1, expected, tolerance;
};

class MathExMapLog : public testing::TestWithParam<MapLogCase>
{
};

TEST_P(MathExMapLog, MovesByEqualRatios)
{
    const auto& c = GetParam();
    CaptureStderr();
    EXPECT_NEAR(mapLog(c.t, c.value0, c.value1), c.expected, c.tolerance);
    // Positive endpoints must pass the debug check silently; any report here fails the case.
    EXPECT_EQ(GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Values, MathExMapLog,
                         testing::Values(MapLogCase { 0.5f, 20.0f, 20000.0f, 632.456f, 0.01f }, // 20 * sqrt(1000)
                                         MapLogCase { 0.0f, 20.0f, 20000.0f, 20.0f, 1e-4f },
                                         MapLogCase { 1.0f, 20.0f, 20000.0f, 20000.0f, 0.01f },
                                         MapLogCase { 0.5f, 100.0f, 10000.0f, 1000.0f, 0.01f },   // geometric mean
                                         MapLogCase { 0.25f, 1.0f, 16.0f, 2.0f, 1e-5f },          // 16^(1/4)
                                         MapLogCase { 0.5f, 4000.0f, 1000.0f, 2000.0f, 0.01f })); // downward pair

TEST(MathEx, MapLogOfNonPositiveValueReportsAndComputes)
{
    CaptureStderr();
    const float result = mapLog(0.5f, 0.0f, 100.0f); // 0 * inf
    const std::string report = GetCapturedStderr();
    EXPECT_TRUE(std::isnan(result));
    // rfind with position 0 returns 0 only when the captured report begins with this exact text.
    EXPECT_EQ(report.rfind("Assertion 'value0 > T(0) && value1 > T(0)' failed (DEBUG)\n", 0), 0u) << report;
}

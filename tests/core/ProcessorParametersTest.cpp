// The parameter definitions of the registered processors: presets and saved states address them by name and
// index, so a renamed, renumbered or re-ranged parameter must show here.

#include <gtest/gtest.h>

#include <string>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"

using namespace orvane::dspprocessors;

namespace
{

struct ParameterCase
{
    const char* key;
    int numParameters;
    int index;
    const char* name;
    float min, max, defaultValue;
    int flags;
};

std::string caseName(const testing::TestParamInfo<ParameterCase>& info)
{
    return std::string(info.param.key) + "_" + info.param.name;
}

class ProcessorParameters : public testing::TestWithParam<ParameterCase>
{
};

} // namespace

TEST_P(ProcessorParameters, HaveTheirNameRangeDefaultAndFlags)
{
    const auto& tc = GetParam();
    void* handle = createProcessor(tc.key);
    ASSERT_NE(handle, nullptr);
    ProcessorBase* p = processorFromHandle(handle);
    EXPECT_EQ(p->getNumParameters(), tc.numParameters);
    ParameterInfo info;
    p->getParameterInfo(tc.index, &info);
    EXPECT_STREQ(info.name, tc.name);
    EXPECT_EQ(info.min, tc.min);
    EXPECT_EQ(info.max, tc.max);
    EXPECT_EQ(info.flags, tc.flags);
    EXPECT_EQ(p->getParameter(Parameter, tc.index), tc.defaultValue);
    deleteProcessor(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Registered, ProcessorParameters,
    testing::Values(ParameterCase { "LowHighCut", 3, 0, "SteepSlope", 0.0f, 1.0f, 0.0f, Toggle },
                    ParameterCase { "LowHighCut", 3, 1, "LowCut", 10.0f, 25000.0f, 20.0f, Logarithmic },
                    ParameterCase { "LowHighCut", 3, 2, "HighCut", 10.0f, 25000.0f, 20000.0f, Logarithmic },
                    ParameterCase { "ParametricEqBand", 3, 0, "Freq", 10.0f, 25000.0f, 1000.0f, Logarithmic },
                    ParameterCase { "ParametricEqBand", 3, 1, "Gain", -24.0f, 24.0f, 0.0f, 0 },
                    ParameterCase { "ParametricEqBand", 3, 2, "Q", 0.05f, 16.0f, 1.4142135f, Logarithmic }),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Modulation, ProcessorParameters,
    testing::Values(ParameterCase { "Doubler", 9, 0, "LevelDry", -60.0f, 0.0f, 0.0f, 0 },
                    ParameterCase { "Doubler", 9, 1, "DetuneL", -100.0f, 100.0f, -5.0f, 0 },
                    ParameterCase { "Doubler", 9, 2, "DetuneR", -100.0f, 100.0f, 5.0f, 0 },
                    ParameterCase { "Doubler", 9, 3, "LevelL", -60.0f, 0.0f, -12.0f, 0 },
                    ParameterCase { "Doubler", 9, 4, "LevelR", -60.0f, 0.0f, -12.0f, 0 },
                    ParameterCase { "Doubler", 9, 5, "DelayMsL", 0.0f, 200.0f, 31.0f, 0 },
                    ParameterCase { "Doubler", 9, 6, "DelayMsR", 0.0f, 200.0f, 41.0f, 0 },
                    ParameterCase { "Doubler", 9, 7, "PanL", -1.0f, 1.0f, -0.25f, 0 },
                    ParameterCase { "Doubler", 9, 8, "PanR", -1.0f, 1.0f, 0.25f, 0 },
                    ParameterCase { "Rotary", 12, 0, "DryLevel", -60.0f, 20.0f, -60.0f, 0 },
                    ParameterCase { "Rotary", 12, 1, "WetLevel", -60.0f, 20.0f, 0.0f, 0 },
                    ParameterCase { "Rotary", 12, 2, "Frequency", 0.5f, 25.0f, 6.0f, Logarithmic },
                    ParameterCase { "Rotary", 12, 3, "VolumeAmount", 0.0f, 100.0f, 25.0f, 0 },
                    ParameterCase { "Rotary", 12, 4, "VolumePhase", 0.0f, 360.0f, 0.0f, 0 },
                    ParameterCase { "Rotary", 12, 5, "FilterAmount", 0.0f, 100.0f, 10.0f, 0 },
                    ParameterCase { "Rotary", 12, 6, "FilterPhase", 0.0f, 360.0f, 0.0f, 0 },
                    ParameterCase { "Rotary", 12, 7, "PitchAmount", 0.0f, 100.0f, 0.0f, 0 },
                    ParameterCase { "Rotary", 12, 8, "PitchPhase", 0.0f, 360.0f, 0.0f, 0 },
                    ParameterCase { "Rotary", 12, 9, "StereoPhase", 0.0f, 360.0f, 0.0f, 0 },
                    ParameterCase { "Rotary", 12, 10, "WetLowCut", 10.0f, 25000.0f, 10.0f, Logarithmic },
                    ParameterCase { "Rotary", 12, 11, "WetHighCut", 10.0f, 25000.0f, 25000.0f, Logarithmic },
                    ParameterCase { "Sibilexer", 9, 0, "Reduction", 0.0f, 60.0f, 0.0f, ReadOut | Square },
                    ParameterCase { "Sibilexer", 9, 1, "FreqLow", 100.0f, 25000.0f, 3500.0f, Logarithmic },
                    ParameterCase { "Sibilexer", 9, 2, "FreqHigh", 100.0f, 25000.0f, 9000.0f, Logarithmic },
                    ParameterCase { "Sibilexer", 9, 3, "ListenDetection", 0.0f, 1.0f, 0.0f, Toggle },
                    ParameterCase { "Sibilexer", 9, 4, "Threshold", -120.0f, 0.0f, -40.0f, 0 },
                    ParameterCase { "Sibilexer", 9, 5, "Strength", 0.5f, 8.0f, 1.0f, Logarithmic },
                    ParameterCase { "Sibilexer", 9, 6, "MaxReduction", 0.0f, 60.0f, 12.0f, Cubic },
                    ParameterCase { "Sibilexer", 9, 7, "Attack", 1.0f, 50.0f, 1.5f, Cubic },
                    ParameterCase { "Sibilexer", 9, 8, "LookAhead", 0.0f, 40.0f, 2.0f, 0 }),
    caseName);

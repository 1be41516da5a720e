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
    testing::Values(ParameterCase { "SyncDelay", 11, 0, "WetLevel", 0.0f, 100.0f, 50.0f, 0 },
                    ParameterCase { "SyncDelay", 11, 1, "DelayL", 2.0f, 64.0f, 4.0f, Logarithmic },
                    ParameterCase { "SyncDelay", 11, 2, "DelayR", 2.0f, 64.0f, 4.0f, Logarithmic },
                    ParameterCase { "SyncDelay", 11, 3, "FeedbackL", -100.0f, 100.0f, 50.0f, 0 },
                    ParameterCase { "SyncDelay", 11, 4, "FeedbackR", -100.0f, 100.0f, 50.0f, 0 },
                    ParameterCase { "SyncDelay", 11, 5, "CrossfeedLtoR", -100.0f, 100.0f, 0.0f, 0 },
                    ParameterCase { "SyncDelay", 11, 6, "CrossfeedRtoL", -100.0f, 100.0f, 0.0f, 0 },
                    ParameterCase { "SyncDelay", 11, 7, "HighpassL", 10.0f, 20000.0f, 250.0f, Logarithmic },
                    ParameterCase { "SyncDelay", 11, 8, "LowpassL", 10.0f, 20000.0f, 4000.0f, Logarithmic },
                    ParameterCase { "SyncDelay", 11, 9, "HighpassR", 10.0f, 20000.0f, 250.0f, Logarithmic },
                    ParameterCase { "SyncDelay", 11, 10, "LowpassR", 10.0f, 20000.0f, 4000.0f, Logarithmic },
                    ParameterCase { "LowHighCut", 3, 0, "SteepSlope", 0.0f, 1.0f, 0.0f, Toggle },
                    ParameterCase { "LowHighCut", 3, 1, "LowCut", 10.0f, 25000.0f, 20.0f, Logarithmic },
                    ParameterCase { "LowHighCut", 3, 2, "HighCut", 10.0f, 25000.0f, 20000.0f, Logarithmic },
                    ParameterCase { "ParametricEqBand", 3, 0, "Freq", 10.0f, 25000.0f, 1000.0f, Logarithmic },
                    ParameterCase { "ParametricEqBand", 3, 1, "Gain", -24.0f, 24.0f, 0.0f, 0 },
                    ParameterCase { "ParametricEqBand", 3, 2, "Q", 0.05f, 16.0f, 1.4142135f, Logarithmic }),
    caseName);

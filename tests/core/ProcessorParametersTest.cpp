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
                    ParameterCase { "ParametricEqBand", 3, 2, "Q", 0.05f, 16.0f, 1.4142135f, Logarithmic },
                    ParameterCase { "VfdnReverb", 25, 0, "Quality", 1.0f, 4.0f, 3.0f, Stepped },
                    ParameterCase { "VfdnReverb", 25, 1, "VelvetIn", 0.0f, 1.0f, 1.0f, Toggle },
                    ParameterCase { "VfdnReverb", 25, 2, "VelvetOut", 0.0f, 1.0f, 0.0f, Toggle },
                    ParameterCase { "VfdnReverb", 25, 3, "DryLevel", -60.0f, 20.0f, 0.0f, 0 },
                    ParameterCase { "VfdnReverb", 25, 4, "LateLevel", -60.0f, 20.0f, -20.0f, 0 },
                    ParameterCase { "VfdnReverb", 25, 5, "ERDirect", -60.0f, 20.0f, -20.0f, 0 },
                    ParameterCase { "VfdnReverb", 25, 6, "ERtoLate", -60.0f, 20.0f, -20.0f, 0 },
                    ParameterCase { "VfdnReverb", 25, 7, "PreDelay", 0.0f, 500.0f, 0.0f, Cubic },
                    ParameterCase { "VfdnReverb", 25, 8, "Stereo", 0.0f, 150.0f, 100.0f, 0 },
                    ParameterCase { "VfdnReverb", 25, 9, "ModFreq", 0.0f, 10.0f, 1.0f, Cubic },
                    ParameterCase { "VfdnReverb", 25, 10, "ModAmp", 0.0f, 1.0f, 0.07f, Cubic },
                    ParameterCase { "VfdnReverb", 25, 11, "ModType", 0.0f, 1.0f, 0.0f, Stepped },
                    ParameterCase { "VfdnReverb", 25, 12, "ReverbTimeMs", 100.0f, 10000.0f, 2500.0f, Cubic },
                    ParameterCase { "VfdnReverb", 25, 13, "LateRoomScale", 0.5f, 4.0f, 1.0f, Logarithmic },
                    ParameterCase { "VfdnReverb", 25, 14, "TimeLow", 50.0f, 200.0f, 100.0f, Logarithmic },
                    ParameterCase { "VfdnReverb", 25, 15, "TimeMid", 50.0f, 200.0f, 75.0f, Logarithmic },
                    ParameterCase { "VfdnReverb", 25, 16, "TimeHigh", 50.0f, 200.0f, 50.0f, Logarithmic },
                    ParameterCase { "VfdnReverb", 25, 17, "FeedbackTop", 500.0f, 20000.0f, 15000.0f, Logarithmic },
                    ParameterCase { "VfdnReverb", 25, 18, "LowMidFreq", 50.0f, 500.0f, 200.0f, Logarithmic },
                    ParameterCase { "VfdnReverb", 25, 19, "MidHighFreq", 1000.0f, 10000.0f, 5000.0f, Logarithmic },
                    ParameterCase { "VfdnReverb", 25, 20, "LowCut", 10.0f, 25000.0f, 100.0f, Logarithmic },
                    ParameterCase { "VfdnReverb", 25, 21, "HighCut", 10.0f, 25000.0f, 10000.0f, Logarithmic },
                    ParameterCase { "VfdnReverb", 25, 22, "PeakFreq", 10.0f, 25000.0f, 1000.0f, Logarithmic },
                    ParameterCase { "VfdnReverb", 25, 23, "PeakGain", -24.0f, 24.0f, 0.0f, 0 },
                    ParameterCase { "VfdnReverb", 25, 24, "PeakQ", 0.05f, 16.0f, 1.4142135f, Logarithmic }),
    caseName);

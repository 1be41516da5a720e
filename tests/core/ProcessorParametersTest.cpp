// The parameter definitions of the registered processors: presets and saved states address them by name and
// index, so a renamed, renumbered or re-ranged parameter must show here.

#include <gtest/gtest.h>

#include <cctype>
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
    std::string name = std::string(info.param.key) + "_" + info.param.name;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_'; // "Min Pitch (Hz)"
    return name;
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
                    ParameterCase { "Intonex", 17, 0, "Attack", 0.0f, 100.0f, 50.0f, 0 },
                    ParameterCase { "Intonex", 17, 1, "Min Pitch (Hz)", 53.4f, 440.0f, 53.4f, Logarithmic },
                    ParameterCase { "Intonex", 17, 2, "Max Pitch (Hz)", 440.0f, 2154.0f, 2154.0f, Logarithmic },
                    ParameterCase { "Intonex", 17, 3, "Tuning (Hz)", 300.0f, 600.0f, 440.0f, 0 },
                    ParameterCase { "Intonex", 17, 4, "Hysteresis", 0.0f, 1.0f, 1.0f, Toggle },
                    ParameterCase { "Intonex", 17, 5, "NoteA", 0.0f, 1.0f, 1.0f, Stepped },
                    ParameterCase { "Intonex", 17, 6, "NoteBb", 0.0f, 1.0f, 1.0f, Stepped },
                    ParameterCase { "Intonex", 17, 7, "NoteB", 0.0f, 1.0f, 1.0f, Stepped },
                    ParameterCase { "Intonex", 17, 8, "NoteC", 0.0f, 1.0f, 1.0f, Stepped },
                    ParameterCase { "Intonex", 17, 9, "NoteDb", 0.0f, 1.0f, 1.0f, Stepped },
                    ParameterCase { "Intonex", 17, 10, "NoteD", 0.0f, 1.0f, 1.0f, Stepped },
                    ParameterCase { "Intonex", 17, 11, "NoteEb", 0.0f, 1.0f, 1.0f, Stepped },
                    ParameterCase { "Intonex", 17, 12, "NoteE", 0.0f, 1.0f, 1.0f, Stepped },
                    ParameterCase { "Intonex", 17, 13, "NoteF", 0.0f, 1.0f, 1.0f, Stepped },
                    ParameterCase { "Intonex", 17, 14, "NoteGb", 0.0f, 1.0f, 1.0f, Stepped },
                    ParameterCase { "Intonex", 17, 15, "NoteG", 0.0f, 1.0f, 1.0f, Stepped },
                    ParameterCase { "Intonex", 17, 16, "NoteAb", 0.0f, 1.0f, 1.0f, Stepped }),
    caseName);

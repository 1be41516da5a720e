// One non-finite input sample (a host or an upstream plug-in gone wrong) must not silence a chain for good:
// once the sample has passed, the output is finite again and the signal comes through.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"

using namespace orvane::dspprocessors;

namespace
{

struct NonFiniteCase
{
    std::string key;
    float badSample;
    std::vector<std::pair<std::string, float>> settings;
};

std::string caseName(const testing::TestParamInfo<NonFiniteCase>& info)
{
    const float bad = info.param.badSample;
    return info.param.key +
           (std::isnan(bad) ? "_NaN"
            : bad > 0       ? "_PlusInf"
                            : "_MinusInf") +
           "_" + std::to_string(info.index);
}

class NonFiniteInput : public testing::TestWithParam<NonFiniteCase>
{
};

} // namespace

TEST_P(NonFiniteInput, OutputRecoversOnceTheSampleHasPassed)
{
    const auto& c = GetParam();
    const double rate = 48000.0;
    ProcessorChain::ChainData description;
    description.processors.push_back({ c.key, {} });
    for (const auto& [name, value] : c.settings)
        description.processors[0].params.push_back({ name, value, value });
    ProcessorChain chain;
    chain.setup(description, 2, rate);
    ASSERT_EQ(chain.getHandles().size(), 1u);

    // A 1 kHz tone at -6 dBFS with one bad sample in the first block, then two seconds of the tone.
    const int blockSize = 512;
    const int numBlocks = static_cast<int>(rate * 2.0) / blockSize;
    std::vector<float> left(blockSize), right(blockSize);
    bool finiteAtEnd = true;
    float endPeak = 0.0f;
    for (int b = 0; b < numBlocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = (b * blockSize + i) / rate;
            left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] =
                0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * t));
        }
        if (b == 0)
            left[100] = c.badSample;
        float* channels[2] = { left.data(), right.data() };
        chain.process(channels, blockSize, {});
        if (b >= numBlocks - 10)
            for (int i = 0; i < blockSize; ++i)
            {
                finiteAtEnd = finiteAtEnd && std::isfinite(left[static_cast<size_t>(i)]) &&
                              std::isfinite(right[static_cast<size_t>(i)]);
                endPeak = std::fmax(endPeak, std::fabs(left[static_cast<size_t>(i)]));
            }
    }
    EXPECT_TRUE(finiteAtEnd);
    EXPECT_GT(endPeak, 0.01f) << "the tone still comes through";
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Processors, NonFiniteInput,
    testing::Values(NonFiniteCase { "Compressor", kNaN, {} }, NonFiniteCase { "Compressor", kInf, {} },
                    NonFiniteCase { "Compressor", -kInf, {} },
                    NonFiniteCase { "Compressor", kNaN, { { "Oversample", 1.0f }, { "LookAhead", 5.0f } } },
                    NonFiniteCase { "Compressor", kInf, { { "RmsWindowMs", 20.0f }, { "SCLowCut", 200.0f } } },
                    NonFiniteCase { "Hushmark", kNaN, {} }, NonFiniteCase { "Hushmark", kInf, {} },
                    NonFiniteCase { "LowHighCut", kNaN, {} }, NonFiniteCase { "LowHighCut", kInf, {} },
                    NonFiniteCase { "ParametricEqBand", kNaN, { { "Gain", 6.0f } } },
                    NonFiniteCase { "ParametricEqBand", kInf, { { "Gain", 6.0f } } },
                    NonFiniteCase { "Doubler", kNaN, {} }, NonFiniteCase { "Doubler", kInf, {} },
                    NonFiniteCase { "Rotary", kNaN, { { "PitchAmount", 50.0f }, { "DryLevel", 0.0f } } },
                    NonFiniteCase { "Rotary", -kInf, { { "WetLowCut", 200.0f }, { "WetHighCut", 2000.0f } } },
                    NonFiniteCase { "Sibilexer", kNaN, {} }, NonFiniteCase { "Sibilexer", kInf, {} },
                    NonFiniteCase { "SyncDelay", kNaN, { { "FeedbackL", 90.0f }, { "DelayL", 16.0f } } },
                    NonFiniteCase { "SyncDelay", -kInf, { { "FeedbackR", -90.0f }, { "CrossfeedLtoR", 50.0f } } }),
    caseName);

// A processor's prepare refuses a sample rate that is not a positive number and changes nothing: the rate would
// otherwise reach integer conversions of buffer sizes and times.

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"

using namespace orvane::dspprocessors;

namespace
{

struct RateCase
{
    const char* key; // registry key; one row per processor that depends on the rate
    double rate;
    // Suffix of the test name, joined to the key with "_" as in "Hushmark_NaN", so each key and
    // name pair must be unique.
    const char* name;
};

void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.key << " at " << c.rate;
}

// Feeds 4096 samples of seeded noise per channel in eight 512-sample blocks. Returns left followed
// by right, 8192 values in all, so two processors in the same state give equal vectors.
std::vector<float> processNoise(ProcessorBase& p)
{
    // A fixed seed gives the refused processor and the reference the same input.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> left(4096), right(4096);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = noise(random);
        right[i] = noise(random);
    }
    for (size_t start = 0; start < left.size(); start += 512)
    {
        float* channels[2] = { left.data() + start, right.data() + start };
        // Blocks of 512 match the block size both processors were prepared with.
        p.process(channels, 512);
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

class RefusedRate : public testing::TestWithParam<RateCase>
{
};

} // namespace

TEST_P(RefusedRate, PrepareAnswersFalseAndTheProcessorRunsOnAtItsFormerRate)
{
    const auto& c = GetParam();
    void* refusedHandle = createProcessor(c.key);
    void* referenceHandle = createProcessor(c.key);
    ASSERT_NE(refusedHandle, nullptr) << c.key;
    ProcessorBase& refused = *processorFromHandle(refusedHandle);
    ProcessorBase& reference = *processorFromHandle(referenceHandle);

    // Both processors are prepared at 48000 first, so the refused one has a former rate to keep.
    ASSERT_TRUE(refused.prepare(2, 2, 48000.0, 512));
    ASSERT_TRUE(reference.prepare(2, 2, 48000.0, 512));
    EXPECT_FALSE(refused.prepare(2, 2, c.rate, 512)) << c.key << " at " << c.rate;
    // Both are reset, so any difference comes only from the refused prepare. The vectors are
    // compared exactly, so a single differing sample fails.
    refused.reset();
    reference.reset();
    EXPECT_EQ(processNoise(refused), processNoise(reference)) << "the refused prepare changed " << c.key;

    deleteProcessor(refusedHandle);
    deleteProcessor(referenceHandle);
}

namespace
{

// NaN and infinity cover rates that are not finite numbers; zero and negative rows cover finite
// ones that are not positive.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

const RateCase rateCases[] = {
    { "LowHighCut", 0.0, "Zero" },
    { "LowHighCut", nan, "NaN" },
    { "ParametricEqBand", -48000.0, "Negative" },
    { "ParametricEqBand", inf, "Infinite" },
    { "Hushmark", 0.0, "Zero" },
    { "Hushmark", -44100.0, "Negative" },
    { "Hushmark", nan, "NaN" },
    { "Hushmark", inf, "Infinite" },
    { "Compressor", 0.0, "Zero" },
    { "Compressor", -44100.0, "Negative" },
    { "Compressor", nan, "NaN" },
    { "Compressor", inf, "Infinite" },
    { "Intonex", 0.0, "Zero" },
    { "Intonex", -48000.0, "Negative" },
    { "Intonex", nan, "NaN" },
    { "Intonex", inf, "Infinite" },
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Rates, RefusedRate, testing::ValuesIn(rateCases),
                         [](const testing::TestParamInfo<RateCase>& info)
                         { return std::string(info.param.key) + "_" + info.param.name; });

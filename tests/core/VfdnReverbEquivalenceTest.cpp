// The reverb against its reference copy (tests/core/reference): every factory preset at Amounts 0, 50 and 100, at
// 44.1, 48 and 96 kHz, stereo and mono, on noise and tones with Amount moved while it plays, in blocks of odd
// sizes, with its eight-lane inner loops where the processor has them and, for three presets, with the four-lane
// ones. The output must match within -100 dB of residual energy, sample for sample (no added or removed delay), and
// the latency and tail reported must be the same.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Source/Utils/DSP/DenormalGuard.h"
#include "VfdnReverbTestSupport.h"
#include "reference/VfdnReverbProcessorReference.h"

using namespace velmora_test::reverb;
using orvane::dspprocessors::ProcessingInfoStruct;

namespace
{

struct EquivalenceCase
{
    std::filesystem::path preset;
    double sampleRate;
    bool wide;
};

void PrintTo(const EquivalenceCase& c, std::ostream* os)
{
    *os << c.preset.stem().string() << " at " << c.sampleRate << " Hz" << (c.wide ? "" : ", four lanes");
}

std::vector<EquivalenceCase> allCases()
{
    std::vector<EquivalenceCase> cases;
    for (const auto& preset : reverbPresetFiles())
    {
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            cases.push_back({ preset, rate, true });
        // The four-lane loops on 24 lines with output decorrelators, 16 with input decorrelators and 12.
        const std::string name = preset.stem().string();
        if (name == "Bright Hall" || name == "Plate Reverb" || name == "Spring Reverb")
            cases.push_back({ preset, 48000.0, false });
    }
    return cases;
}

/** Lets the reverbs prepared in its lifetime use the eight-lane loops or not. */
struct WideKernels
{
    explicit WideKernels(bool allowed) { VfdnReverbProcessor::allowWideKernels(allowed); }
    ~WideKernels() { VfdnReverbProcessor::allowWideKernels(true); }
};

/** Noise at about -20 dBFS with three tones, in two bursts, then silence for the tail; the right channel has its
    own noise and tones. */
void testSignal(std::vector<float>& left, std::vector<float>& right, double sampleRate, size_t length)
{
    left = noise(length, 11, 0.1f);
    right = noise(length, 12, 0.1f);
    const double twoPi = 6.283185307179586;
    for (size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        const double burst = (i < length * 4 / 10) || (i >= length / 2 && i < length * 7 / 10) ? 1.0 : 0.0;
        const double tones = 0.1 * std::sin(twoPi * 220.0 * t) + 0.05 * std::sin(twoPi * 1870.0 * t) +
                             0.03 * std::sin(twoPi * 7300.0 * t);
        left[i] = static_cast<float>(burst * (left[i] + tones));
        right[i] = static_cast<float>(burst * (right[i] + 0.7 * tones));
    }
}

template <typename Reverb> void apply(Reverb& reverb, const Settings& settings)
{
    for (const auto& [index, value] : settings)
        reverb.setParameter(PropertyKind::Parameter, index, value);
}

template <typename Reverb> ProcessingInfoStruct infoOf(const Reverb& reverb)
{
    ProcessingInfoStruct info;
    reverb.getProcessingInfo(&info);
    return info;
}

class VfdnReverbEquivalence : public testing::TestWithParam<EquivalenceCase>
{
};

} // namespace

TEST_P(VfdnReverbEquivalence, MatchesTheReferenceWithin100Db)
{
    const auto& c = GetParam();
    const WideKernels kernels(c.wide);
    const size_t length = static_cast<size_t>(c.sampleRate * 0.2);
    std::vector<float> sourceLeft, sourceRight;
    testSignal(sourceLeft, sourceRight, c.sampleRate, length);
    const int blockSizes[] = { 512, 333, 1024, 17, 64, 1, 700 };

    for (const float amount : { 0.0f, 50.0f, 100.0f })
        for (const int channels : { 2, 1 })
        {
            SCOPED_TRACE(testing::Message() << "Amount " << amount << ", " << channels << " channel(s)");
            VfdnReverbProcessor reverb;
            velmora_reference::VfdnReverbProcessor reference;
            ASSERT_TRUE(reverb.prepare(channels, channels, c.sampleRate, 1024));
            ASSERT_TRUE(reference.prepare(channels, channels, c.sampleRate, 1024));
            const Settings start = documentSettings(c.preset, amount);
            ASSERT_FALSE(start.empty());
            apply(reverb, start);
            apply(reference, start);
            reverb.reset();
            reference.reset();
            EXPECT_EQ(infoOf(reverb).latencySamples, infoOf(reference).latencySamples);
            EXPECT_EQ(infoOf(reverb).tailSeconds, infoOf(reference).tailSeconds);

            // Amount moves a third of the way in and comes back at two thirds, as a host's automation would.
            const Settings moved = documentSettings(c.preset, amount == 50.0f ? 100.0f : 50.0f);
            std::vector<float> left = sourceLeft, right = sourceRight;
            std::vector<float> refLeft = sourceLeft, refRight = sourceRight;
            orvane::audio::DenormalGuard denormals;
            size_t position = 0;
            for (size_t b = 0; position < length; ++b)
            {
                if (position >= length / 3 && position - length / 3 < 1024)
                {
                    apply(reverb, moved);
                    apply(reference, moved);
                    EXPECT_EQ(infoOf(reverb).tailSeconds, infoOf(reference).tailSeconds);
                }
                if (position >= 2 * length / 3 && position - 2 * length / 3 < 1024)
                {
                    apply(reverb, start);
                    apply(reference, start);
                }
                const int n = std::min(blockSizes[b % std::size(blockSizes)], static_cast<int>(length - position));
                float* ptrs[2] = { left.data() + position, channels == 2 ? right.data() + position : nullptr };
                float* refPtrs[2] = { refLeft.data() + position, channels == 2 ? refRight.data() + position : nullptr };
                reverb.process(ptrs, n);
                reference.process(refPtrs, n);
                position += static_cast<size_t>(n);
            }

            double error = 0.0, energy = 0.0;
            for (size_t i = 0; i < length; ++i)
            {
                error += (static_cast<double>(left[i]) - refLeft[i]) * (static_cast<double>(left[i]) - refLeft[i]);
                energy += static_cast<double>(refLeft[i]) * refLeft[i];
                if (channels == 2)
                {
                    error +=
                        (static_cast<double>(right[i]) - refRight[i]) * (static_cast<double>(right[i]) - refRight[i]);
                    energy += static_cast<double>(refRight[i]) * refRight[i];
                }
            }
            ASSERT_GT(energy, 0.0);
            EXPECT_LT(10.0 * std::log10(error / energy + 1e-30), -100.0);
        }
}

INSTANTIATE_TEST_SUITE_P(Factory, VfdnReverbEquivalence, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<EquivalenceCase>& info)
                         {
                             std::string name = info.param.preset.stem().string();
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name + "_" + std::to_string(static_cast<int>(info.param.sampleRate)) + "Hz" +
                                    (info.param.wide ? "" : "_FourLanes");
                         });

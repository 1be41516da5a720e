#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/BiquadRingTime.h"
#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/DenormalGuard.h"

using namespace orvane::dspprocessors;

namespace
{

struct TailCase
{
    const char* name;
    const char* key;
    std::vector<std::pair<const char*, float>> settings;
    int expectedLatency;
};

std::ostream& operator<<(std::ostream& out, const TailCase& c)
{
    return out << c.name;
}

int parameterIndex(ProcessorBase& processor, const std::string& name)
{
    for (int i = 0; i < processor.getNumParameters(); ++i)
    {
        ParameterInfo info;
        processor.getParameterInfo(i, &info);
        if (name == info.name)
            return i;
    }
    return -1;
}

/** The processor's answer to a unit impulse on both channels, two seconds long. */
std::vector<float> impulseResponse(ProcessorBase& processor)
{
    const int length = 96000;
    std::vector<float> left(length, 0.0f), right(length, 0.0f);
    left[0] = right[0] = 1.0f;
    orvane::audio::DenormalGuard guard;
    for (int start = 0; start < length; start += 1024)
    {
        float* channels[2] = { left.data() + start, right.data() + start };
        processor.process(channels, std::min(1024, length - start));
    }
    return left;
}

class ProcessorTail : public testing::TestWithParam<TailCase>
{
};

} // namespace

// The ring is measured from the response's largest value after the direct sound (the first sample after the
// latency) until it last exceeds a thousandth of that, -60 dB; a ring below -120 dB of the impulse is rounding,
// not a ring. What the processor reports must cover it. Each section of a chain of filters is reported on its
// own decay, so the sum may be longer than the measured whole, but never by more than three times.
TEST_P(ProcessorTail, CoversTheMeasuredRingOfAnImpulse)
{
    const auto& c = GetParam();
    void* handle = createProcessor(c.key);
    if (handle == nullptr)
        GTEST_SKIP() << c.key << " is not registered";
    auto* processor = processorFromHandle(handle);
    for (const auto& [name, value] : c.settings)
    {
        const int index = parameterIndex(*processor, name);
        ASSERT_GE(index, 0) << name;
        processor->setParameter(PropertyKind::Parameter, index, value);
    }
    ASSERT_TRUE(processor->prepare(2, 2, 48000.0, 1024));
    processor->reset();

    ProcessingInfoStruct info;
    processor->getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, c.expectedLatency);
    const double reportedSamples = info.tailSeconds * 48000.0;

    const auto response = impulseResponse(*processor);
    const int after = c.expectedLatency + 1;
    float ringPeak = 0.0f;
    for (size_t i = static_cast<size_t>(after); i < response.size(); ++i)
        ringPeak = std::max(ringPeak, std::abs(response[i]));
    int lastAbove = after - 1;
    for (int i = after; i < static_cast<int>(response.size()); ++i)
        if (std::abs(response[static_cast<size_t>(i)]) > 1.0e-3f * ringPeak)
            lastAbove = i;
    const double measuredSamples = lastAbove - c.expectedLatency;

    if (ringPeak < 1.0e-6f)
    {
        EXPECT_EQ(info.tailSeconds, 0.0) << "nothing rings";
    }
    else
    {
        EXPECT_GE(reportedSamples, measuredSamples)
            << "reported " << reportedSamples << ", measured " << measuredSamples;
        EXPECT_LE(reportedSamples, 3.0 * measuredSamples + 64.0)
            << "reported " << reportedSamples << ", measured " << measuredSamples;
    }
    deleteProcessor(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Processors, ProcessorTail,
    testing::Values(
        // One-pole high-pass at 20 Hz: its pole e^(-2π·20/48000) rings ln(1000)/(2π·20) = 55 ms.
        TailCase { "LowCut20Hz", "LowHighCut", {}, 0 },
        TailCase {
            "SteepCuts", "LowHighCut", { { "SteepSlope", 1.0f }, { "LowCut", 80.0f }, { "HighCut", 6000.0f } }, 0 },
        // A deep, narrow bell low down rings longest: poles at Q·√G = 0.75, about 80 ms.
        TailCase { "DeepBell20Hz", "ParametricEqBand", { { "Freq", 20.0f }, { "Gain", -24.0f }, { "Q", 3.0f } }, 0 },
        TailCase { "PresenceBell", "ParametricEqBand", { { "Freq", 4000.0f }, { "Gain", 12.0f }, { "Q", 0.5f } }, 0 },
        TailCase { "NarrowBoost", "ParametricEqBand", { { "Freq", 200.0f }, { "Gain", 18.0f }, { "Q", 8.0f } }, 0 },
        TailCase { "FlatBell", "ParametricEqBand", { { "Freq", 200.0f }, { "Gain", 0.0f }, { "Q", 8.0f } }, 0 },
        // The look-ahead delays the impulse by 3 ms (144 samples at 48 kHz); nothing rings after it.
        TailCase { "CompressorLookAhead", "Compressor", { { "LookAhead", 3.0f } }, 144 },
        TailCase { "CompressorOversampled", "Compressor", { { "Oversample", 1.0f } }, 0 },
        TailCase { "HushmarkLookAhead", "Hushmark", { { "Lookahead", 3.0f }, { "Threshold", -80.0f } }, 144 }));

TEST(BiquadRingSeconds, FollowsTheSlowestPole)
{
    using orvane::audio::IirBiquadFilter::Coeffs;
    // Each ring time is ln(1000) / -ln|p| samples plus the section's two samples of memory.
    // A one-pole section at 0.5: ln(1000) / ln(2) = 9.97 samples.
    EXPECT_NEAR(biquadRingSeconds(Coeffs<double> { -0.5, 0.0, 1.0, 0.0, 0.0 }, 1.0), 9.9658 + 2.0, 1.0e-3);
    // Real poles 0.9 and 0.5 (z² - 1.4z + 0.45): the slower one decides, ln(1000) / -ln(0.9) = 65.6 samples.
    EXPECT_NEAR(biquadRingSeconds(Coeffs<double> { -1.4, 0.45, 1.0, 0.0, 0.0 }, 1.0), 65.564 + 2.0, 1.0e-2);
    // Complex poles of radius 0.99: ln(1000) / -ln(0.99) = 687.3 samples, at 48 kHz 14.4 ms.
    EXPECT_NEAR(biquadRingSeconds(Coeffs<double> { -1.9, 0.9801, 1.0, 0.0, 0.0 }, 48000.0), 689.3 / 48000.0, 1.0e-5);
    EXPECT_EQ(biquadRingSeconds(Coeffs<double> {}, 48000.0), 0.0);                                  // passes unchanged
    EXPECT_EQ(biquadRingSeconds(Coeffs<double> { -1.9, 0.9801, 1.0, -1.9, 0.9801 }, 48000.0), 0.0); // cancelled
    EXPECT_TRUE(std::isinf(biquadRingSeconds(Coeffs<double> { -2.0, 1.0, 1.0, 0.0, 0.0 }, 48000.0))); // on the circle
    EXPECT_EQ(biquadRingSeconds(Coeffs<double> { -0.5, 0.0, 1.0, 0.0, 0.0 }, 0.0), 0.0);
}

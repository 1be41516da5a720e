// The tempo-synchronised delay against its reference (the per-sample form it had before it was rewritten to
// work block by block): every factory preset of the Delay at Amounts 0, 50 and 100, at 44.1, 48 and 96 kHz, in
// stereo and mono, on a few seconds of tones and noise with the changes the plug-in sends while playing (Amount,
// note lengths, a steady, a moving and a jumping host tempo), and a few settings beyond the presets. The output
// must match within -100 dB of residual, at the same alignment, with the same latency, tail and tap state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackEngine/DspProcessors/SyncDelayProcessor.h"
#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"
#include "Source/Utils/DSP/DenormalGuard.h"
#include "reference/SyncDelayProcessorReference.h"

using namespace orvane::dspprocessors;

namespace
{

using P = SyncDelayProcessor;
using Reference = velmora_reference::SyncDelayProcessor;
constexpr int kReset = -1; ///< a change kind of this test alone: the host resets the processor

/** One call into both processors before the sample at `at`. */
struct Change
{
    size_t at;
    int kind; ///< PropertyKind, or kReset
    int index;
    float value;
};

/** Tones with a slow swell over a little noise, different on each side: what a musician feeds a delay. */
std::vector<float> makeTestSignal(size_t length, double rate, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
    const double tones[3] = { 110.0 * (1.0 + 0.01 * seed), 660.0 + 7.0 * seed, 2900.0 - 13.0 * seed };
    const double twoPi = 6.283185307179586;
    std::vector<float> x(length);
    for (size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        for (int k = 0; k < 3; ++k)
            v +=
                (0.2 - 0.05 * k) * (0.6 + 0.4 * std::sin(twoPi * (0.7 + 0.9 * k) * t)) * std::sin(twoPi * tones[k] * t);
        x[i] = static_cast<float>(v) + noise(random);
    }
    return x;
}

/** The first `length` samples of side `channel`'s signal at a rate, made once per rate and side. */
std::vector<float> testSignal(size_t length, double rate, int channel)
{
    struct Made
    {
        double rate;
        int channel;
        std::vector<float> samples;
    };
    static std::vector<Made> made;
    for (const auto& m : made)
        if (m.rate == rate && m.channel == channel && m.samples.size() >= length)
            return { m.samples.begin(), m.samples.begin() + static_cast<std::ptrdiff_t>(length) };
    made.push_back({ rate, channel,
                     makeTestSignal(std::max(length, static_cast<size_t>(2.0 * rate)), rate,
                                    1u + static_cast<unsigned>(channel)) });
    return testSignal(length, rate, channel);
}

void expectSameInfo(const ProcessorBase& a, const ProcessorBase& b, const char* when, size_t at)
{
    ProcessingInfoStruct x, y;
    a.getProcessingInfo(&x);
    b.getProcessingInfo(&y);
    EXPECT_EQ(x.latencySamples, y.latencySamples) << when << " " << at;
    EXPECT_EQ(x.tempoSynced, y.tempoSynced) << when << " " << at;
    EXPECT_EQ(x.tailSeconds, y.tailSeconds) << when << " " << at;
}

void apply(ProcessorBase& processor, const Change& c)
{
    if (c.kind == kReset)
        processor.reset();
    else
        processor.setParameter(c.kind, c.index, c.value);
}

/** The energy of new minus reference over the energy of the reference, in dB, over both channels. */
double residualDb(const std::vector<float>* out, const std::vector<float>* ref, int numChannels)
{
    double diff = 0.0, energy = 0.0;
    for (int c = 0; c < numChannels; ++c)
        for (size_t i = 0; i < ref[c].size(); ++i)
        {
            const double d = static_cast<double>(out[c][i]) - ref[c][i];
            diff += d * d;
            energy += static_cast<double>(ref[c][i]) * ref[c][i];
        }
    if (diff == 0.0)
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(diff / energy);
}

/** Runs both processors through the same calls and the same audio, in blocks whose sizes cycle through odd and
    whole numbers and that split where a change falls, as the chain splits them; returns the residual in dB. */
double compare(double rate, int numChannels, const std::vector<std::pair<int, float>>& fixedSettings,
               std::vector<Change> changes, size_t length, const std::string& where)
{
    SCOPED_TRACE(where);
    P delay;
    Reference reference;
    // The preset's fixed values, then prepare, which takes them up and resets (the lines are cleared once).
    for (ProcessorBase* p : { static_cast<ProcessorBase*>(&delay), static_cast<ProcessorBase*>(&reference) })
    {
        for (const auto& [index, value] : fixedSettings)
            p->setParameter(PropertyKind::Parameter, index, value);
        EXPECT_TRUE(p->prepare(numChannels, numChannels, rate, 1024));
    }
    expectSameInfo(delay, reference, "prepared", 0);

    std::vector<float> out[2], ref[2];
    for (int c = 0; c < numChannels; ++c)
        out[c] = ref[c] = testSignal(length, rate, c);

    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
    const int blockSizes[] = { 512, 1024, 333, 1, 128, 777, 64 };
    orvane::audio::DenormalGuard denormals;
    size_t next = 0, block = 0;
    for (size_t start = 0; start < length;)
    {
        while (next < changes.size() && changes[next].at <= start)
        {
            apply(delay, changes[next]);
            apply(reference, changes[next]);
            ++next;
            expectSameInfo(delay, reference, "after the change at", start);
        }
        size_t end = std::min(length, start + static_cast<size_t>(blockSizes[block++ % std::size(blockSizes)]));
        if (next < changes.size())
            end = std::min(end, changes[next].at);
        const int n = static_cast<int>(end - start);
        float* a[2] = { out[0].data() + start, numChannels == 2 ? out[1].data() + start : nullptr };
        float* b[2] = { ref[0].data() + start, numChannels == 2 ? ref[1].data() + start : nullptr };
        delay.process(a, n);
        reference.process(b, n);
        start = end;
    }

    expectSameInfo(delay, reference, "at the end", length);
    for (int c = 0; c < numChannels; ++c)
    {
        EXPECT_EQ(delay.getCurrentDelaySamples(c), reference.getCurrentDelaySamples(c));
        EXPECT_EQ(delay.getNextDelaySamples(c), reference.getNextDelaySamples(c));
        EXPECT_EQ(delay.getPendingDelaySamples(c), reference.getPendingDelaySamples(c));
    }
    EXPECT_EQ(delay.getCrossfadePosition(), reference.getCrossfadePosition());
    return residualDb(out, ref, numChannels);
}

int parameterIndex(const std::string& name)
{
    P probe;
    for (int i = 0; i < probe.getNumParameters(); ++i)
    {
        ParameterInfo info;
        probe.getParameterInfo(i, &info);
        if (name == info.name)
            return i;
    }
    return -1;
}

int flagsOf(int index)
{
    P probe;
    ParameterInfo info;
    probe.getParameterInfo(index, &info);
    return info.flags;
}

struct DelayPreset
{
    std::string name;
    ProcessorChain::ProcessorData description;
};

std::vector<DelayPreset> delayPresets()
{
    std::vector<DelayPreset> presets;
    const auto dir = std::filesystem::path(VELMORA_SOURCE_DIR) / "plugins" / "delay" / "resources";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
    {
        if (entry.path().extension() != ".xml")
            continue;
        pugi::xml_document document;
        EXPECT_TRUE(document.load_file(entry.path().c_str())) << entry.path();
        const auto info = orvane::playback_view_model::EffectInfo::FromXml(document.child("MixerEffect"));
        EXPECT_EQ(info->chainData.processors.size(), 1u) << entry.path();
        if (info->chainData.processors.size() == 1)
            presets.push_back({ entry.path().stem().string(), info->chainData.processors[0] });
    }
    std::sort(presets.begin(), presets.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return presets;
}

/** The changes a preset's Amount sends at a sample position: every ranged parameter at its mapped value. */
void addAmount(std::vector<Change>& changes, const ProcessorChain::ProcessorData& description, float amount, size_t at)
{
    for (const auto& param : description.params)
    {
        const int index = parameterIndex(param.name);
        if (index >= 0 && param.value0 != param.value1)
            changes.push_back({ at, PropertyKind::Parameter, index, valueForAmount(param, flagsOf(index), amount) });
    }
}

/** A host tempo that moves by half a beat per minute on every 512-sample block between two positions. */
void addMovingTempo(std::vector<Change>& changes, float fromBpm, size_t begin, size_t end)
{
    float bpm = fromBpm;
    for (size_t at = begin; at < end; at += 512, bpm += 0.5f)
        changes.push_back({ at, PropertyKind::Tempo, -1, bpm });
}

} // namespace

// A second and a half: the preset's first block (host tempo, Amount), the Amount moved at 0.4 s, both note
// lengths changed at 0.6 s as the pickers change them, a tempo that moves on every block from 0.8 to 1.1 s (the
// taps crossfade all along, one fade chained after the other) and a jump to 97 bpm at 1.2 s.
TEST(SyncDelayEquivalence, EveryDelayPresetMatchesTheReferenceAtEveryAmountRateAndLayout)
{
    const auto presets = delayPresets();
    ASSERT_EQ(presets.size(), 9u);
    double worst = -std::numeric_limits<double>::infinity();
    for (const auto& preset : presets)
        for (const float amount : { 0.0f, 50.0f, 100.0f })
            for (const double rate : { 44100.0, 48000.0, 96000.0 })
                for (const int numChannels : { 2, 1 })
                {
                    const std::string where = preset.name + " at Amount " + std::to_string(int(amount)) + ", " +
                                              std::to_string(int(rate)) + " Hz, " +
                                              (numChannels == 2 ? "stereo" : "mono");
                    std::vector<std::pair<int, float>> fixed;
                    for (const auto& param : preset.description.params)
                    {
                        const int index = parameterIndex(param.name);
                        if (index >= 0 && param.value0 == param.value1)
                            fixed.emplace_back(index, param.value0);
                    }
                    const auto at = [rate](double seconds) { return static_cast<size_t>(seconds * rate); };
                    std::vector<Change> changes { { 0, PropertyKind::Tempo, -1, 120.0f } };
                    addAmount(changes, preset.description, amount, 0);
                    addAmount(changes, preset.description, std::fmod(amount + 50.0f, 150.0f), at(0.4));
                    changes.push_back({ at(0.6), PropertyKind::Parameter, P::DelayL, 8.0f });
                    changes.push_back({ at(0.6), PropertyKind::Parameter, P::DelayR, 5.3333335f });
                    addMovingTempo(changes, 120.0f, at(0.8), at(1.1));
                    changes.push_back({ at(1.2), PropertyKind::Tempo, -1, 97.0f });

                    const double residual = compare(rate, numChannels, fixed, changes, at(1.5), where);
                    EXPECT_LT(residual, -100.0) << where;
                    worst = std::max(worst, residual);
                }
    RecordProperty("WorstResidualDb", std::to_string(worst));
    std::printf("worst residual %.1f dB\n", worst);
}

struct SettingsCase
{
    const char* name;
    std::vector<std::pair<int, float>> settings;
    std::vector<Change> changes; ///< positions in samples at 48 kHz
};

std::ostream& operator<<(std::ostream& out, const SettingsCase& c)
{
    return out << c.name;
}

class SyncDelayEquivalenceSettings : public testing::TestWithParam<SettingsCase>
{
};

// Settings no preset reaches, at 48 kHz for one second, in stereo and mono.
TEST_P(SyncDelayEquivalenceSettings, MatchTheReference)
{
    const auto& c = GetParam();
    for (const int numChannels : { 2, 1 })
    {
        const std::string where = std::string(c.name) + (numChannels == 2 ? ", stereo" : ", mono");
        const double residual = compare(48000.0, numChannels, c.settings, c.changes, 48000, where);
        EXPECT_LT(residual, -100.0) << where;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BeyondThePresets, SyncDelayEquivalenceSettings,
    testing::Values(
        // Crossfeed both ways with inverted feedback on one side.
        SettingsCase { "CrossfeedAndNegativeFeedback",
                       { { P::FeedbackL, -60.0f },
                         { P::FeedbackR, 35.0f },
                         { P::CrossfeedLtoR, 40.0f },
                         { P::CrossfeedRtoL, -30.0f },
                         { P::DelayL, 16.0f },
                         { P::DelayR, 10.666667f } },
                       {} },
        // Loop gain 2: the lines reach their ceiling and saturate there.
        SettingsCase { "RunawayLoopAtTheCeiling",
                       { { P::FeedbackL, 100.0f },
                         { P::FeedbackR, 100.0f },
                         { P::CrossfeedLtoR, 100.0f },
                         { P::CrossfeedRtoL, 100.0f },
                         { P::DelayL, 64.0f },
                         { P::DelayR, 48.0f },
                         { P::HighpassL, 10.0f },
                         { P::LowpassL, 20000.0f },
                         { P::HighpassR, 10.0f },
                         { P::LowpassR, 20000.0f } },
                       {} },
        // Corners that glide over 10 ms while the taps crossfade, and a wet level that ramps meanwhile.
        SettingsCase { "FilterAndWetRampsDuringAFade",
                       { { P::FeedbackL, 70.0f }, { P::FeedbackR, 70.0f }, { P::DelayL, 8.0f } },
                       { { 4000, PropertyKind::Tempo, -1, 133.0f },
                         { 4100, PropertyKind::Parameter, P::LowpassL, 900.0f },
                         { 4100, PropertyKind::Parameter, P::HighpassR, 1200.0f },
                         { 4300, PropertyKind::Parameter, P::WetLevel, 95.0f },
                         { 9000, PropertyKind::Parameter, P::HighpassL, 30.0f },
                         { 9001, PropertyKind::Parameter, P::LowpassR, 15000.0f },
                         { 20000, PropertyKind::Parameter, P::WetLevel, 5.0f } } },
        // The shortest echo (180 samples) in blocks up to 1024: every block holds several passes of the loop.
        SettingsCase { "SixtyFourthAtTheFastestTempo",
                       { { P::DelayL, 64.0f }, { P::DelayR, 42.666668f }, { P::FeedbackL, 85.0f } },
                       { { 0, PropertyKind::Tempo, -1, 999.0f },
                         { 30000, PropertyKind::Parameter, P::DelayR, 64.0f },
                         { 30100, PropertyKind::Tempo, -1, 1e9f } } },
        // Nonsense tempos are ignored, a host reset clears everything mid-stream, and the longest note at the
        // slowest tempo fills the whole line.
        SettingsCase { "NonsenseTemposResetAndTheWholeLine",
                       { { P::FeedbackL, 40.0f }, { P::FeedbackR, -40.0f } },
                       { { 100, PropertyKind::Tempo, -1, 0.0f },
                         { 2000, PropertyKind::Tempo, -1, std::numeric_limits<float>::quiet_NaN() },
                         { 2500, PropertyKind::Tempo, -1, -5.0f },
                         { 7000, PropertyKind::Tempo, -1, 150.0f },
                         { 7100, PropertyKind::Tempo, -1, 90.0f },
                         { 12000, kReset, 0, 0.0f },
                         { 12000, PropertyKind::Tempo, -1, 20.0f },
                         { 12000, PropertyKind::Parameter, P::DelayL, 2.0f },
                         { 30000, PropertyKind::Tempo, -1, 5.0f } } }),
    [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

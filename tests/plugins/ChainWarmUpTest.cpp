#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PresetTestPlugin.h"
#include "core/AllocationCounter.h"
#include "framework/AudioThreadScope.h"
#include "framework/ChainWarmUp.h"
#include "framework/handover/RecentInput.h"

// A new chain hears the recent input before it is heard: a processor whose output depends on a stretch of its past
// (here an exact moving average, as a compressor's level detector depends on its past) then plays on from a preset
// change exactly as if it had been running all along.

namespace
{

using namespace orvane::dspprocessors;
using Velmora::ChainWarmUp;
using Velmora::RecentInput;

constexpr double rate = 48000.0;
constexpr int windowSamples = 2400; // 50 ms: far longer than the 10 ms crossfade

/** The mean of the last 50 ms of its input, per channel; asks to hear "History" samples before its start. */
class WindowMeanProcessor : public Processor
{
public:
    WindowMeanProcessor() { defineParameter(0, "History", { 0.0f, 48000.0f }, 0.0f, 0); }

    bool prepare(int numIn, int numOut, double sampleRateIn, int maxBlock) override
    {
        storeFormat(numIn, numOut, sampleRateIn, maxBlock);
        for (auto& line : lines)
            line.assign(windowSamples, 0.0f);
        reset();
        return true;
    }
    void reset() override
    {
        for (auto& line : lines)
            std::fill(line.begin(), line.end(), 0.0f);
        sums[0] = sums[1] = 0.0;
        at = 0;
    }
    void getProcessingInfo(ProcessingInfoStruct* info) const override
    {
        info->latencySamples = 0;
        info->tailSeconds = windowSamples / sampleRate;
        info->historySamples = static_cast<int>(parameters[0].value);
    }
    void process(float** channels, int numSamples) override
    {
        for (int i = 0; i < numSamples; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                if (channels[ch] == nullptr)
                    continue;
                auto& line = lines[static_cast<size_t>(ch)];
                const float x = channels[ch][i];
                sums[ch] += static_cast<double>(x) - line[at];
                line[at] = x;
                channels[ch][i] = static_cast<float>(sums[ch] / windowSamples);
            }
            at = at + 1 == windowSamples ? 0 : at + 1;
        }
    }

private:
    std::vector<float> lines[2];
    double sums[2] = { 0.0, 0.0 };
    size_t at = 0;
};

/** A look-ahead of 32 samples, for the history counted behind it. */
class LookAheadProcessor : public NullProcessor
{
public:
    void getProcessingInfo(ProcessingInfoStruct* info) const override
    {
        info->latencySamples = 32;
        info->tailSeconds = 0.0;
    }
};

const ProcessorRegistration warmUpTable[] = {
    { "WindowMean", [] { return static_cast<ProcessorBase*>(new WindowMeanProcessor()); } },
    { "LookAhead", [] { return static_cast<ProcessorBase*>(new LookAheadProcessor()); } },
};

ProcessorRegistry& warmUpRegistry()
{
    static ProcessorRegistry registry(warmUpTable, std::size(warmUpTable));
    return registry;
}

std::string document(const std::string& name, const std::string& processors)
{
    return "<?xml version=\"1.0\"?>\n<MixerEffect Name=\"" + name + "\" Id=\"1\">" + processors + "</MixerEffect>";
}

std::string windowMean(int history)
{
    return "<Processor Name=\"WindowMean\"><Param Name=\"History\" Value=\"" + std::to_string(history) +
           "\"/></Processor>";
}

// "M" and "N" sound alike (two descriptions of one moving average that asks to hear its window); "Z" and "Y" alike
// too, asking for nothing.
const std::map<std::string, std::string> warmUpPresets = {
    { "M", document("M", windowMean(windowSamples)) },
    { "N", document("N", windowMean(windowSamples + 1)) },
    { "Y", document("Y", windowMean(0) + "<Processor Name=\"LookAhead\"/>") },
    { "Z", document("Z", windowMean(0)) },
};

class WarmUpPlugin : public velmora_test::PresetTestPlugin
{
public:
    explicit WarmUpPlugin(const std::string& first)
        : PresetTestPlugin(warmUpRegistry(), { warmUpPresets, first, 100.0f, false, "WarmUp" })
    {
    }
};

/** Drums and a bass line: a kick (a falling 60 Hz burst) and a noise hit every quarter of a second over a
    sawtooth bass that changes note every half second; stereo, the right channel a little quieter. */
std::vector<float> drumsAndBass(int numSamples, int channel)
{
    std::vector<float> signal(static_cast<size_t>(numSamples));
    std::minstd_rand noise(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const double notes[] = { 55.0, 65.4, 73.4, 49.0 };
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        const double sinceHit = std::fmod(t, 0.25);
        const double kick = std::exp(-sinceHit * 30.0) * std::sin(2.0 * 3.14159265358979 * 60.0 * sinceHit);
        const double hit = sinceHit < 0.03 ? 0.3 * uniform(noise) * std::exp(-sinceHit * 100.0) : 0.0;
        phase += notes[static_cast<int>(t / 0.5) % 4] / rate;
        const double bass = 0.3 * (2.0 * (phase - std::floor(phase)) - 1.0);
        signal[static_cast<size_t>(i)] = static_cast<float>((channel == 0 ? 0.6 : 0.5) * (kick + hit + bass));
    }
    return signal;
}

struct Played
{
    std::vector<float> left, right;
};

/** Plays input through the plug-in in blocks; before block changeBlock (if any) the host's audio thread chooses
    `to`. Offline (the host renders): the change is built in place, with its block. */
Played playOffline(WarmUpPlugin& plugin, const std::vector<float>& left, const std::vector<float>& right, int blockSize,
                   int changeBlock, const std::string& to)
{
    Played out { left, right };
    const int numBlocks = static_cast<int>(left.size()) / blockSize;
    for (int b = 0; b < numBlocks; ++b)
    {
        float* channels[2] = { out.left.data() + b * blockSize, out.right.data() + b * blockSize };
        juce::AudioBuffer<float> buffer(channels, 2, blockSize);
        const Velmora::AudioThreadScope processCall;
        if (b == changeBlock)
            plugin.automate(to);
        plugin.block(buffer);
    }
    return out;
}

float largestDifference(const Played& a, const Played& b, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = from; i < to; ++i)
        largest = std::max({ largest, std::fabs(a.left[i] - b.left[i]), std::fabs(a.right[i] - b.right[i]) });
    return largest;
}

} // namespace

//==============================================================================
struct HistoryCase
{
    const char* what;
    std::vector<std::string> processors;
    int expected;
};

std::ostream& operator<<(std::ostream& out, const HistoryCase& c)
{
    return out << c.what;
}

class ChainWarmUpHistory : public testing::TestWithParam<HistoryCase>
{
};

// A chain asks for as much as its most demanding processor, counted with the look-ahead of the processors before it
// (they delay what it hears), and never more than a quarter of a second.
TEST_P(ChainWarmUpHistory, IsTheMostAnyProcessorAsksCountedWithTheLatencyBeforeIt)
{
    const auto& c = GetParam();
    ProcessorChain chain(warmUpRegistry());
    ProcessorChain::ChainData data;
    for (const auto& processor : c.processors)
    {
        ProcessorChain::ProcessorData entry;
        const auto colon = processor.find(':');
        entry.processorName = processor.substr(0, colon);
        if (colon != std::string::npos)
        {
            const float history = std::stof(processor.substr(colon + 1));
            entry.params.push_back({ "History", history, history });
        }
        data.processors.push_back(entry);
    }
    chain.setup(data, 2, rate);
    EXPECT_EQ(ChainWarmUp::historyOf(chain), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChainWarmUpHistory,
    testing::Values(HistoryCase { "nothing asked", { "WindowMean:0", "LookAhead" }, 0 },
                    HistoryCase { "one processor", { "WindowMean:2400" }, 2400 },
                    HistoryCase { "behind a look-ahead", { "LookAhead", "WindowMean:2400" }, 2432 },
                    HistoryCase { "before a look-ahead", { "WindowMean:2400", "LookAhead" }, 2400 },
                    HistoryCase { "the most of two", { "WindowMean:100", "LookAhead", "WindowMean:2400" }, 2432 },
                    HistoryCase { "a quarter of a second at most", { "WindowMean:40000" }, 12000 }));

// The building thread warms a chain on a copy of the recent input; the blocks that came since are run at adoption.
// The chain then plays exactly as one that ran all along, and the adoption's part allocates nothing.
TEST(ChainWarmUp, WarmedAndCaughtUpAChainPlaysOnAsOneThatRanAllAlong)
{
    const int total = 48000, blockSize = 256;
    const auto left = drumsAndBass(total, 0), right = drumsAndBass(total, 1);
    ProcessorChain::ChainData data;
    data.processors.push_back({ "WindowMean", { { "History", 2400.0f, 2400.0f } } });
    ProcessorChain running(warmUpRegistry()), fresh(warmUpRegistry());
    running.setup(data, 2, rate);
    fresh.setup(data, 2, rate);
    RecentInput recent;
    recent.prepare(24000);

    const ProcessorChain::PropertyChangeList noChanges;
    std::vector<float> runningOut[2] = { left, right }, freshOut[2] = { left, right };
    const int warmAt = 60, adoptAt = 63; // three blocks go by between the copy and the adoption
    std::vector<float> scratchStorage[2] = { std::vector<float>(ChainWarmUp::scratchLength),
                                             std::vector<float>(ChainWarmUp::scratchLength) };
    float* scratch[2] = { scratchStorage[0].data(), scratchStorage[1].data() };
    std::uint64_t heard = 0;
    float largest = 0.0f;
    for (int b = 0; b < total / blockSize; ++b)
    {
        const int at = b * blockSize;
        if (b == warmAt)
        {
            heard = ChainWarmUp::warm(fresh, recent, ChainWarmUp::historyOf(fresh), blockSize);
            EXPECT_EQ(heard, static_cast<std::uint64_t>(at));
        }
        if (b == adoptAt)
        {
            const velmora_test::ScopedAllocationCounter allocations;
            ChainWarmUp::catchUp(fresh, recent, heard, scratch);
            EXPECT_EQ(allocations.count(), 0u);
        }
        const float* input[2] = { left.data() + at, right.data() + at };
        recent.write(input, blockSize);
        float* r[2] = { runningOut[0].data() + at, runningOut[1].data() + at };
        running.process(r, blockSize, noChanges);
        if (b >= adoptAt)
        {
            float* f[2] = { freshOut[0].data() + at, freshOut[1].data() + at };
            fresh.process(f, blockSize, noChanges);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    largest = std::max(largest, std::fabs(f[ch][i] - r[ch][i]));
        }
    }
    EXPECT_LT(largest, 1.0e-5f) << "the warmed chain plays as the running one from its first sample";
}

//==============================================================================
struct ChangeCase
{
    const char* what;
    std::string from, to;
    bool entersWhereTheRunningChainIs;
};

std::ostream& operator<<(std::ostream& out, const ChangeCase& c)
{
    return out << c.what;
}

class ChainWarmUpChange : public testing::TestWithParam<ChangeCase>
{
};

// Offline, as an export renders: a preset change mid-song, built on its block. A chain that asks to hear its past
// plays on as the same preset run from the start (the whole crossfade included, since both chains sound alike); one
// that asks for nothing starts from rest, its average rising over 50 ms.
TEST_P(ChainWarmUpChange, OfflineAPresetChangeEntersAsThePresetRunFromTheStart)
{
    const auto& c = GetParam();
    const int blockSize = 64, total = 48000;
    const auto left = drumsAndBass(total, 0), right = drumsAndBass(total, 1);
    WarmUpPlugin changed(c.from), reference(c.to);
    for (auto* plugin : { &changed, &reference })
    {
        plugin->setNonRealtime(true);
        plugin->prepareToPlay(rate, blockSize);
    }
    const int changeBlock = 400; // 0.53 s, in the middle of a bass note and between two hits
    const auto out = playOffline(changed, left, right, blockSize, changeBlock, c.to);
    const auto expected = playOffline(reference, left, right, blockSize, -1, c.to);
    ASSERT_EQ(changed.getCurrentEffect().name, c.to);

    const size_t changedAt = static_cast<size_t>(changeBlock * blockSize);
    const float largest = largestDifference(out, expected, changedAt, static_cast<size_t>(total));
    if (c.entersWhereTheRunningChainIs)
        EXPECT_LT(largest, 1.0e-5f) << c.what;
    else
        EXPECT_GT(largest, 0.01f) << c.what << ": a chain that asks for nothing starts from rest";
    // Either way, before the change it is the preset it came from, which sounds as the one it goes to.
    EXPECT_LT(largestDifference(out, expected, 0, changedAt), 1.0e-5f) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainWarmUpChange,
                         testing::Values(ChangeCase { "asks for its window", "M", "N", true },
                                         ChangeCase { "asks for nothing", "Z", "Y", false }));

// In real time the message thread builds the chain while the blocks go on: the copy it warms on, the blocks since
// (run at adoption) and the crossfade leave the output as the preset run from the start.
TEST(ChainWarmUp, InRealTimeAPresetChangeEntersAsThePresetRunFromTheStart)
{
    const int blockSize = 64, total = 48000;
    const int numBlocks = total / blockSize;
    const auto left = drumsAndBass(total, 0), right = drumsAndBass(total, 1);
    WarmUpPlugin changed("M"), reference("N");
    changed.prepareToPlay(rate, blockSize);
    reference.prepareToPlay(rate, blockSize);
    const auto expected = playOffline(reference, left, right, blockSize, -1, "N");

    Played out { left, right };
    std::atomic<bool> done { false };
    std::thread audio(
        [&]
        {
            const auto start = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds(blockSize * 1000000LL / 48000);
            for (int b = 0; b < numBlocks; ++b)
            {
                std::this_thread::sleep_until(start + b * period);
                float* channels[2] = { out.left.data() + b * blockSize, out.right.data() + b * blockSize };
                juce::AudioBuffer<float> buffer(channels, 2, blockSize);
                const Velmora::AudioThreadScope processCall;
                if (b == 300)
                    changed.automate("N");
                changed.block(buffer);
            }
            done = true;
        });
    // This thread is the message thread, coming round now and then.
    while (!done.load())
    {
        changed.runMessageThreadWork();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    audio.join();
    changed.runMessageThreadWork();

    EXPECT_FALSE(changed.isRendering());
    EXPECT_EQ(changed.getCurrentEffect().name, "N");
    EXPECT_LT(largestDifference(out, expected, 0, static_cast<size_t>(total)), 1.0e-5f);
}

// A restarted stream hears nothing of before the restart, and neither does a preset chosen soon after it.
TEST(ChainWarmUp, AfterARestartANewChainHearsOnlyTheNewStream)
{
    const int blockSize = 64, total = 24000;
    const auto left = drumsAndBass(total, 0), right = drumsAndBass(total, 1);
    WarmUpPlugin restarted("M");
    restarted.setNonRealtime(true);
    restarted.prepareToPlay(rate, blockSize);
    const int restartBlock = 200;
    const std::vector<float> before[2] = { { left.begin(), left.begin() + restartBlock * blockSize },
                                           { right.begin(), right.begin() + restartBlock * blockSize } };
    playOffline(restarted, before[0], before[1], blockSize, -1, "M");

    // The same stream from the restart on, played through the restarted plug-in and through a fresh one, each
    // changing to "N" ten blocks in (less than the window since the restart).
    restarted.prepareToPlay(rate, blockSize);
    WarmUpPlugin fresh("M");
    fresh.setNonRealtime(true);
    fresh.prepareToPlay(rate, blockSize);
    const std::vector<float> after[2] = { { left.begin() + restartBlock * blockSize, left.end() },
                                          { right.begin() + restartBlock * blockSize, right.end() } };
    const auto out = playOffline(restarted, after[0], after[1], blockSize, 10, "N");
    const auto expected = playOffline(fresh, after[0], after[1], blockSize, 10, "N");
    EXPECT_LT(largestDifference(out, expected, 0, after[0].size()), 1.0e-6f);
}

// A Compress or Master preset that comes in mid-signal, by a preset change or a restart, against the same preset
// running on that signal from the start: the levels of 10 ms windows and their peaks, in dB.
//
// Both are a chain built as the plug-in builds one (set up, the Amount's values, reset) that starts at t0 on a
// signal in full flow. After a preset change only the new chain is heard from its latency and the 10 ms crossfade
// on; after a restart from its latency on. A third entry runs the new chain over the 0.25 s before t0 first, as a
// hand-over that let a chain hear some history before it is heard would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FactoryPresetRuns.h"
#include "HeapCallCounter.h"
#include "PitchMeasurement.h"
#include "Source/PlaybackEngine/DspProcessors/MasteringProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"

using namespace orvane::dspprocessors;

namespace
{

constexpr double rate = 48000.0;
constexpr int window = 480;    // 10 ms
constexpr int crossfade = 480; // the hand-over's 10 ms

enum class Signal
{
    PinkNoise,
    Tone
};

/** Stereo input: pink noise at -20 dBFS RMS (another seed on the right), or a 220 Hz tone of -12 dBFS peak. */
std::vector<float> input(Signal signal, int channel, int numSamples)
{
    if (signal == Signal::PinkNoise)
        return velmora_test::pinkNoise(numSamples, 0.1f, channel == 0 ? 11u : 12u);
    return velmora_test::sineWave(220.0, rate, numSamples, 0.2512f);
}

/** The chain of a preset as the plug-in builds it: set up, the Amount's values, then every processor reset. */
std::unique_ptr<ProcessorChain> buildChain(const velmora_test::FactoryPreset& preset, float amount, int& latency)
{
    auto chain = std::make_unique<ProcessorChain>();
    chain->setup(preset.chainData, 2, rate);
    for (size_t p = 0; p < preset.chainData.processors.size(); ++p)
        if (auto* processor = processorFromHandle(chain->getHandleForDescriptionPosition(static_cast<int>(p))))
            velmora_test::setParameters(
                *processor, velmora_test::parameterValuesAt(preset.chainData.processors[p], *processor, amount,
                                                            velmora_test::ParameterSet::MovedByAmount));
    latency = 0;
    for (void* handle : chain->getHandles())
        if (auto* processor = processorFromHandle(handle))
        {
            processor->reset();
            ProcessingInfoStruct info;
            processor->getProcessingInfo(&info);
            latency += info.latencySamples;
        }
    return chain;
}

/** Runs a chain over [from, to) of both channels in blocks of blockSize. */
void render(ProcessorChain& chain, std::vector<float> (&x)[2], int from, int to, int blockSize)
{
    const ProcessorChain::PropertyChangeList none;
    for (int position = from; position < to; position += blockSize)
    {
        float* channels[2] = { x[0].data() + position, x[1].data() + position };
        chain.process(channels, std::min(blockSize, to - position), none);
    }
}

/** The chain's Mastering processor with its AGC on, or null. */
MasteringProcessor* agcOf(const ProcessorChain& chain)
{
    for (void* handle : chain.getHandles())
        if (auto* mastering = dynamic_cast<MasteringProcessor*>(processorFromHandle(handle)))
            if (mastering->getParameter(PropertyKind::Parameter, MasteringProcessor::AgcOn) != 0.0f)
                return mastering;
    return nullptr;
}

/** The entry against the running chain over some 10 ms windows, both channels together: the most a window's level
    falls below and rises above the running one's, and the most a window's peak rises above the running one's. */
struct Figures
{
    double lowestDb = 0.0;
    double highestDb = 0.0;
    double peakDb = -300.0;
    double worstAtMs = 0.0; ///< where the window furthest out of 1 dB (level or peak) starts, from the judged start
};

Figures compare(const std::vector<float> (&entry)[2], const std::vector<float> (&running)[2], int judgedFrom,
                int firstWindow, int lastWindow)
{
    Figures f;
    double worst = 0.0;
    for (int w = firstWindow; w < lastWindow; ++w)
    {
        const int from = judgedFrom + w * window;
        double e = 0.0, r = 0.0, ep = 0.0, rp = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = from; i < from + window; ++i)
            {
                const double a = entry[c][static_cast<size_t>(i)], b = running[c][static_cast<size_t>(i)];
                e += a * a;
                r += b * b;
                ep = std::max(ep, std::abs(a));
                rp = std::max(rp, std::abs(b));
            }
        const double level = 10.0 * std::log10((e + 1e-30) / (r + 1e-30));
        const double peak = 20.0 * std::log10((ep + 1e-15) / (rp + 1e-15));
        f.lowestDb = std::min(f.lowestDb, level);
        f.highestDb = std::max(f.highestDb, level);
        f.peakDb = std::max(f.peakDb, peak);
        const double out = std::max({ -level, level, peak });
        if (out > worst)
        {
            worst = out;
            f.worstAtMs = w * window * 1000.0 / rate;
        }
    }
    return f;
}

enum class Entry
{
    PresetChange, ///< judged from t0 + latency + the crossfade
    Restart,      ///< judged from t0 + latency
    WithHistory   ///< a preset change whose chain ran over the 0.25 s before t0 first
};

const char* nameOf(Entry entry)
{
    return entry == Entry::PresetChange ? "preset change" : entry == Entry::Restart ? "restart" : "with history";
}

/** The bounds a part of an entry is held to, dB against the running chain. */
struct Bounds
{
    double low = -1.0, high = 1.0, peak = 1.0;
};

/** Where warming up on the blocks at hand falls short of the 1 dB bound, as measured: a wider bound for one part of
    one entry. A null preset, a negative Amount or a block size of 0 stands for any. */
struct Allowance
{
    const char* plugin;
    const char* preset;
    float amount;
    Signal signal;
    int blockSize;
    Entry entry;
    bool firstWindowOnly;
    Bounds bounds;
};

// Figures measured with 512-sample blocks unless stated; each allowance is the measured figure and about 0.2 dB.
const Allowance allowances[] = {
    // A restarted Mastering chain's crossovers start from silence: extrapolated backwards, a tone's past carries on,
    // but pink noise's lowest octaves do not, and the low band takes a few milliseconds to fill. The first 10 ms
    // fall short by 1.0 to 2.3 dB ("Firm Bass" at 60, crossover A at 90 Hz: -2.33 dB); nothing is louder.
    { "Master", nullptr, -1.0f, Signal::PinkNoise, 0, Entry::Restart, true, { -2.5, 1.0, 1.0 } },
    // A low band's level on pink noise is more than 10 ms of it can tell: the first block's detector settles lower
    // than the running one, and the first 10 ms of a restart are louder (dB: 1.48, 1.86, 1.24, 2.47; Pumping Master
    // detects below 100 Hz only).
    { "Compress", "Bass Guitar", 100.0f, Signal::PinkNoise, 512, Entry::Restart, true, { -1.0, 1.7, 1.7 } },
    { "Compress", "Kick Drum", 100.0f, Signal::PinkNoise, 512, Entry::Restart, true, { -1.0, 2.1, 2.1 } },
    { "Compress", "Snappy Snare", 100.0f, Signal::PinkNoise, 512, Entry::Restart, true, { -1.0, 1.5, 1.5 } },
    { "Compress", "Pumping Master", 100.0f, Signal::PinkNoise, 512, Entry::Restart, true, { -1.0, 2.7, 2.8 } },
    { "Compress", "Pumping Master", 80.0f, Signal::PinkNoise, 1024, Entry::Restart, true, { -1.0, 1.3, 1.3 } },
    // The same for a Mastering band below 90 Hz at ratio 5 ("Firm Bass" at 100: +1.24 dB until 50 ms after the
    // crossfade), and for two presets' low bands with blocks of 64 samples (+1.02 dB; +1.25 dB 10 to 20 ms into a
    // restart) and of 1024 (peaks +1.65 and +1.68 dB in the first 10 ms of a restart).
    { "Master", "Firm Bass", 100.0f, Signal::PinkNoise, 512, Entry::PresetChange, false, { -1.0, 1.5, 1.1 } },
    { "Master", "Firm Bass", 100.0f, Signal::PinkNoise, 512, Entry::Restart, false, { -2.5, 1.5, 1.1 } },
    { "Master", "Pumping 90s", 60.0f, Signal::PinkNoise, 64, Entry::PresetChange, false, { -1.0, 1.2, 1.0 } },
    { "Master", "Pumping 90s", 60.0f, Signal::PinkNoise, 64, Entry::Restart, false, { -1.0, 1.2, 1.0 } },
    { "Master", "Squasher", 50.0f, Signal::PinkNoise, 64, Entry::PresetChange, false, { -1.0, 1.2, 1.0 } },
    { "Master", "Squasher", 50.0f, Signal::PinkNoise, 64, Entry::Restart, false, { -1.0, 1.45, 1.5 } },
    { "Master", "Pumping 90s", 60.0f, Signal::PinkNoise, 1024, Entry::Restart, true, { -1.0, 1.0, 1.9 } },
    { "Master", "Squasher", 50.0f, Signal::PinkNoise, 1024, Entry::Restart, true, { -1.0, 1.0, 1.9 } },
    // A restart in blocks of 64 samples: the first block is a third of the tone's period, and the first warm-up
    // finds the level of that third. The first 10 ms are up to 1.8 dB louder, their peaks up to 5.6 dB ("Bass
    // Guitar"); from 10 ms on, warmed again on more of the signal, they are within 1 dB.
    { "Compress", nullptr, -1.0f, Signal::Tone, 64, Entry::Restart, true, { -1.0, 2.0, 5.8 } },
    { "Compress", "Squasher", 77.0f, Signal::PinkNoise, 64, Entry::Restart, true, { -1.0, 1.0, 1.4 } },
    { "Master", "Modern Hybrid", 50.0f, Signal::Tone, 64, Entry::Restart, true, { -1.0, 1.0, 1.25 } },
};

struct EntryCase
{
    velmora_test::FactoryPreset preset;
    float amount;
    Signal signal;
    int blockSize;
};

void PrintTo(const EntryCase& c, std::ostream* os)
{
    *os << c.preset.plugin << " \"" << c.preset.name << "\" at " << c.amount << ", "
        << (c.signal == Signal::Tone ? "tone" : "noise") << ", blocks of " << c.blockSize;
}

Bounds boundsFor(const EntryCase& c, Entry entry, bool firstWindow, double agcLift)
{
    Bounds b;
    for (const auto& a : allowances)
        if (c.preset.plugin == a.plugin && (a.preset == nullptr || c.preset.name == a.preset) &&
            (a.amount < 0.0f || c.amount == a.amount) && c.signal == a.signal &&
            (a.blockSize == 0 || c.blockSize == a.blockSize) && entry == a.entry && (firstWindow || !a.firstWindowOnly))
        {
            b.low = std::min(b.low, a.bounds.low);
            b.high = std::max(b.high, a.bounds.high);
            b.peak = std::max(b.peak, a.bounds.peak);
        }
    // A new chain's AGC starts without lift and lifts at its own pace (tens of seconds): it may fall short by the
    // lift the running chain's AGC had built up by t0, never play louder.
    b.low -= agcLift;
    return b;
}

std::vector<EntryCase> entryCases()
{
    std::vector<EntryCase> cases;
    for (const char* plugin : { "Compress", "Master" })
        for (const auto& preset : velmora_test::loadFactoryPresets(plugin))
            for (Signal signal : { Signal::PinkNoise, Signal::Tone })
            {
                for (float amount : { preset.amountDefault, 0.0f, 100.0f })
                    cases.push_back({ preset, amount, signal, 512 });
                for (int blockSize : { 64, 1024 })
                    cases.push_back({ preset, preset.amountDefault, signal, blockSize });
            }
    return cases;
}

std::string caseName(const testing::TestParamInfo<EntryCase>& info)
{
    const auto& c = info.param;
    std::string name = c.preset.plugin + "_" + c.preset.name + "_at" + std::to_string(static_cast<int>(c.amount)) +
                       (c.signal == Signal::Tone ? "_Tone_" : "_Noise_") + std::to_string(c.blockSize);
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

class DynamicsEntry : public testing::TestWithParam<EntryCase>
{
};

} // namespace

// Every window from the start judged until 3 s after t0 within 1 dB of the running chain's, and no window's peak
// more than 1 dB above the running one's (the allowances above aside); the last second equal to the running
// chain's within 0.01 dB (the AGC aside, which takes tens of seconds), so that entering leaves nothing behind.
TEST_P(DynamicsEntry, EntersAtTheLevelItSettlesAt)
{
    const auto& c = GetParam();
    const int t0 = (static_cast<int>(2.0 * rate) / c.blockSize) * c.blockSize;
    const int history = (static_cast<int>(0.25 * rate) / c.blockSize) * c.blockSize;
    const int end = t0 + static_cast<int>(3.0 * rate);

    std::vector<float> running[2], entry[2], entryWithHistory[2];
    for (int ch = 0; ch < 2; ++ch)
        running[ch] = entry[ch] = entryWithHistory[ch] = input(c.signal, ch, end);

    int latency = 0;
    auto runningChain = buildChain(c.preset, c.amount, latency);
    render(*runningChain, running, 0, t0, c.blockSize);
    auto* agc = agcOf(*runningChain);
    const double agcLift =
        agc != nullptr ? agc->getParameter(PropertyKind::Parameter, MasteringProcessor::AgcGain) : 0.0;
    render(*runningChain, running, t0, end, c.blockSize);
    render(*buildChain(c.preset, c.amount, latency), entry, t0, end, c.blockSize);
    render(*buildChain(c.preset, c.amount, latency), entryWithHistory, t0 - history, end, c.blockSize);

    std::ostringstream figures;
    for (Entry kind : { Entry::PresetChange, Entry::Restart, Entry::WithHistory })
    {
        const auto& heard = kind == Entry::WithHistory ? entryWithHistory : entry;
        const int judgedFrom = t0 + latency + (kind == Entry::Restart ? 0 : crossfade);
        const int windows = (end - judgedFrom) / window;
        const auto first = compare(heard, running, judgedFrom, 0, 1);
        const auto rest = compare(heard, running, judgedFrom, 1, windows);
        const auto all = compare(heard, running, judgedFrom, 0, windows);
        figures << nameOf(kind) << ": " << all.lowestDb << " to " << all.highestDb << " dB, peak " << all.peakDb
                << " dB, worst at " << all.worstAtMs << " ms; ";
        for (const auto& [part, isFirst] : { std::pair<const Figures&, bool> { first, true }, { rest, false } })
        {
            const Bounds b = boundsFor(c, kind, isFirst, agcLift);
            const char* where = isFirst ? "first 10 ms" : "after the first 10 ms";
            EXPECT_GE(part.lowestDb, b.low) << nameOf(kind) << ", " << where << ", at " << part.worstAtMs << " ms";
            EXPECT_LE(part.highestDb, b.high) << nameOf(kind) << ", " << where << ", at " << part.worstAtMs << " ms";
            EXPECT_LE(part.peakDb, b.peak) << nameOf(kind) << ", " << where << ", at " << part.worstAtMs << " ms";
        }
    }
    testing::Test::RecordProperty("figures", figures.str());

    if (agc == nullptr)
    {
        const int lastSecond = end - static_cast<int>(rate);
        const auto settled = compare(entry, running, lastSecond, 0, static_cast<int>(rate) / window);
        EXPECT_GE(settled.lowestDb, -0.01) << "the last second";
        EXPECT_LE(settled.highestDb, 0.01) << "the last second";
    }
}

INSTANTIATE_TEST_SUITE_P(Presets, DynamicsEntry, testing::ValuesIn(entryCases()), caseName);

namespace
{

/** Every Compress and Master preset at its default Amount. */
std::vector<velmora_test::FactoryPreset> dynamicsPresets()
{
    auto presets = velmora_test::loadFactoryPresets("Compress");
    for (auto& preset : velmora_test::loadFactoryPresets("Master"))
        presets.push_back(std::move(preset));
    return presets;
}

} // namespace

// Entering mid-signal allocates nothing and is the same every time: the first 100 ms of each preset after a reset
// (every warm-up there is, in blocks of 64 samples) twice, identical to the last bit, with no call to the heap.
TEST(DynamicsEntry, WarmingUpIsDeterministicAndAllocatesNothing)
{
    const auto presets = dynamicsPresets();
    ASSERT_EQ(presets.size(), 31u);
    const int t0 = 48000, end = t0 + 4800;
    for (const auto& preset : presets)
    {
        std::vector<float> outputs[2][2];
        for (auto& output : outputs)
        {
            for (int ch = 0; ch < 2; ++ch)
                output[ch] = input(Signal::PinkNoise, ch, end);
            int latency = 0;
            auto chain = buildChain(preset, preset.amountDefault, latency);
            velmora_test::ScopedAllocationCounter allocations;
            velmora_test::ScopedHeapCallCounter heapCalls;
            render(*chain, output, t0, end, 64);
            EXPECT_EQ(allocations.count(), 0u) << preset.plugin << " " << preset.name;
            EXPECT_EQ(heapCalls.count(), 0u) << preset.plugin << " " << preset.name;
        }
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE(std::memcmp(outputs[0][ch].data(), outputs[1][ch].data(), sizeof(float) * end) == 0)
                << preset.plugin << " " << preset.name << ", channel " << ch;
    }
}

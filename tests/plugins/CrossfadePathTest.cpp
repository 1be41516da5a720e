// The host's bypass and chain changes: the dry line gives the input back as late as the chain's latency, the chain
// keeps running on the input meanwhile, processing resumes with nothing from before the bypass, and a chain change
// or a restart crosses over instead of jumping.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "PresetTestPlugin.h"
#include "core/AllocationCounter.h"
#include "core/TestProcessors.h"
#include "framework/handover/CrossfadePath.h"
#include "framework/PluginProcessorBase.h"

namespace
{

using namespace velmora_test;
using Velmora::DryLine;
using Velmora::PluginProcessorBase;

std::vector<float> ramp(int n, float start)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = start + static_cast<float>(i);
    return v;
}

} // namespace

TEST(DryLine, GivesBlocksBackAsLateAsAskedWhateverTheBlockLength)
{
    DryLine line(100); // 128 samples
    ASSERT_EQ(line.getLength(), 128);
    // Written while processing, in blocks of every kind, one longer than the line; then read 50 late.
    float counter = 1.0f;
    for (const int n : { 7, 200, 1, 64 })
    {
        auto block = ramp(n, counter);
        counter += static_cast<float>(n);
        float* channels[2] = { block.data(), nullptr };
        line.write(channels, n);
        EXPECT_EQ(block, ramp(n, counter - static_cast<float>(n))) << "writing leaves the block alone";
    }
    auto later = ramp(300, counter);
    float* channels[2] = { later.data(), nullptr };
    line.delay(channels, 300, 50);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(later[static_cast<size_t>(i)], counter + static_cast<float>(i) - 50.0f) << i;
}

TEST(DryLine, ANewLineContinuesThePreviousOnesHistory)
{
    DryLine previous(64);
    auto block = ramp(64, 1.0f);
    float* channels[2] = { block.data(), block.data() };
    previous.write(channels, 64);

    for (const int length : { 20, 64, 1000 })
    {
        DryLine next(length);
        next.continueFrom(previous);
        std::vector<float> silence(10, 0.0f);
        float* out[2] = { silence.data(), nullptr };
        const int late = std::min(next.getLength(), previous.getLength()) - 1;
        next.delay(out, 10, late);
        // The sample written `late` samples before the end of the previous history comes first.
        EXPECT_EQ(silence[0], 65.0f - static_cast<float>(late)) << length;
        EXPECT_EQ(silence[9], late >= 9 ? 65.0f - static_cast<float>(late) + 9.0f : 0.0f) << length;
    }
}

//==============================================================================
namespace
{

/** A pure delay of "Samples" whole samples, reported as its latency, so that a processed block and a bypassed one
    both give the input back exactly that late. Counts its own parameter changes. */
class PureDelayProcessor : public orvane::dspprocessors::Processor
{
public:
    PureDelayProcessor()
    {
        defineParameter(0, "Samples", { 0.0f, 4096.0f }, 300.0f, Stepped);
        defineParameter(1, "Gain", { 0.0f, 1.0f }, 1.0f, 0);
    }
    bool prepare(int, int, double, int) override
    {
        for (auto& ring : rings)
        {
            ring.ensureSize(8192);
            ring.reset();
        }
        return true;
    }
    void reset() override
    {
        for (auto& ring : rings)
            ring.reset();
    }
    void getProcessingInfo(ProcessingInfoStruct* info) const override
    {
        info->latencySamples = samples();
        info->tempoSynced = false;
    }
    void process(float** channels, int numSamples) override
    {
        for (int ch = 0; ch < 2; ++ch)
            if (channels[ch] != nullptr)
                rings[ch].delayInPlace(channels[ch], numSamples, samples());
    }

private:
    int samples() const { return static_cast<int>(std::lround(parameters[0].value)); }
    orvane::audio::CircularSampleBuffer<float> rings[2];
};

const ProcessorRegistration bypassTable[] = {
    { "PureDelay", [] { return static_cast<ProcessorBase*>(new PureDelayProcessor()); } },
};

ProcessorRegistry& bypassRegistry()
{
    static ProcessorRegistry registry(bypassTable, std::size(bypassTable));
    return registry;
}

std::string document(const std::string& name, const std::string& processors)
{
    return "<?xml version=\"1.0\"?>\n<MixerEffect Name=\"" + name + "\" Id=\"1\">" + processors + "</MixerEffect>";
}

// Two presets with the same latency and different processors behind it (a second delay of 0), and one whose
// Amount moves a gain.
const std::map<std::string, std::string> bypassPresets = {
    { "A", document("A", "<Processor Name=\"PureDelay\"><Param Name=\"Samples\" Value=\"300\"/>"
                         "<Param Name=\"Gain\" Value=\"0|1\"/></Processor>") },
    { "B", document("B", "<Processor Name=\"PureDelay\"><Param Name=\"Samples\" Value=\"0\"/></Processor>"
                         "<Processor Name=\"PureDelay\"><Param Name=\"Samples\" Value=\"300\"/>"
                         "<Param Name=\"Gain\" Value=\"0|1\"/></Processor>") },
};

class BypassPlugin : public PresetTestPlugin
{
public:
    BypassPlugin() : PresetTestPlugin(bypassRegistry(), { bypassPresets, "A", 100.0f, true, "Bypass" }) {}
};

constexpr int latency = 300;

enum class Mode
{
    process,
    bypass
};

/** Feeds blocks of a 441 Hz sine or of silence to the plug-in, processed or bypassed, and remembers everything
    fed, so that each output sample can be held against the input `latency` samples before it. */
struct Session
{
    BypassPlugin& plugin;
    std::vector<float> fed;

    /** The worst difference of the output from the input `latency` samples earlier. */
    float run(int numBlocks, Mode mode, bool silent)
    {
        float worst = 0.0f;
        juce::MidiBuffer midi;
        for (int b = 0; b < numBlocks; ++b)
        {
            const size_t start = fed.size();
            juce::AudioBuffer<float> block(2, 256);
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const float x =
                    silent ? 0.0f : std::sin(2.0f * 3.14159265f * 441.0f * static_cast<float>(start + i) / 48000.0f);
                fed.push_back(x);
                block.setSample(0, i, x);
                block.setSample(1, i, -x);
            }
            if (mode == Mode::process)
                plugin.processBlock(block, midi);
            else
                plugin.processBlockBypassed(block, midi);
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const long source = static_cast<long>(start) + i - latency;
                const float expected = source >= 0 ? fed[static_cast<size_t>(source)] : 0.0f;
                worst = std::max(worst, std::abs(block.getSample(0, i) - expected));
                worst = std::max(worst, std::abs(block.getSample(1, i) + expected));
            }
        }
        return worst;
    }
};

} // namespace

// A steady tone through processing, a bypass, a preset change while bypassed, and processing again: the output is
// the tone exactly `latency` samples late throughout. No gap where the new chain's line would start empty, no
// jump at either switch.
TEST(Bypass, ALatentChainStaysInTimeAcrossBypassAndAPresetChangeWhileBypassed)
{
    BypassPlugin plugin;
    plugin.setRateAndBufferSizeDetails(48000.0, 256);
    plugin.prepareToPlay(48000.0, 256);
    ASSERT_EQ(plugin.getLatencySamples(), latency);

    Session session { plugin, {} };
    EXPECT_LT(session.run(8, Mode::process, false), 1e-6f);
    EXPECT_LT(session.run(8, Mode::bypass, false), 1e-6f);
    plugin.select(1); // "B": the same latency, another chain
    EXPECT_LT(session.run(8, Mode::bypass, false), 1e-6f) << "the new chain's line continues the old one's";
    EXPECT_LT(session.run(8, Mode::process, false), 1e-6f) << "processing resumes where the bypass left off";
}

// A tone, then a long bypass on silence, then processing on silence: nothing of the tone may come back.
TEST(Bypass, ProcessingResumesWithNothingFromBeforeTheBypass)
{
    BypassPlugin plugin;
    plugin.setRateAndBufferSizeDetails(48000.0, 256);
    plugin.prepareToPlay(48000.0, 256);
    Session session { plugin, {} };
    session.run(20, Mode::process, false);
    session.run(20, Mode::bypass, true);
    juce::AudioBuffer<float> block(2, 256);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        block.clear();
        plugin.processBlock(block, midi);
        peak = std::max(peak, block.getMagnitude(0, block.getNumSamples()));
    }
    EXPECT_EQ(peak, 0.0f);
}

// While bypassed, the host keeps automating Amount on the audio thread and the editor keeps choosing presets on
// the message thread. Neither block path allocates, the queue never holds more than one change per parameter, and
// what the chain plays after the bypass is the last Amount.
TEST(Bypass, AutomationAndPresetChangesWhileBypassedNeitherAllocateNorPileUp)
{
    BypassPlugin plugin;
    plugin.setRateAndBufferSizeDetails(48000.0, 64);
    plugin.prepareToPlay(48000.0, 64);

    std::atomic<bool> stop { false };
    std::atomic<size_t> allocations { 0 };
    std::atomic<size_t> longestQueue { 0 };
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 64);
            juce::MidiBuffer midi;
            std::mt19937 random(5u);
            for (int n = 0; n < 20000 || !stop.load(); ++n)
            {
                buffer.clear();
                ScopedAllocationCounter counter;
                // Automation arrives as the wrapper delivers it: one point per block, before the block.
                plugin.setAmount(static_cast<float>(random() % 101));
                if (n % 500 < 450)
                    plugin.processBlockBypassed(buffer, midi);
                else
                    plugin.processBlock(buffer, midi);
                allocations += counter.count();
                longestQueue = std::max(longestQueue.load(), plugin.getPendingChanges().size());
                if (n > 400000)
                    break;
            }
        });
    for (int i = 0; i < 300; ++i)
    {
        plugin.select(i % 2);
        plugin.releaseRetiredChain(); // the timer's work
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    audio.join();

    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_LE(longestQueue.load(), 1u) << "one Amount-moved parameter, at most one queued change for it";

    // With no block running, the editor moving Amount many times leaves one change.
    for (int i = 0; i < 1000; ++i)
        plugin.setAmount(static_cast<float>(i % 100));
    EXPECT_EQ(plugin.getPendingChanges().size(), 1u);
    plugin.setAmount(25.0f);
    juce::AudioBuffer<float> buffer(2, 0); // a host's empty block hands the changes over too
    juce::MidiBuffer midi;
    plugin.processBlockBypassed(buffer, midi);
    EXPECT_TRUE(plugin.getPendingChanges().empty());
    const int gainPosition = plugin.getCurrentEffect().name == "A" ? 0 : 1;
    EXPECT_FLOAT_EQ(plugin.getNewestChainParameter(gainPosition, 1), 0.25f);
}

//==============================================================================
// Chain changes and restarts cross over. The test processor scales the audio by "Gain" at once and reports
// "Latency" without delaying, so that on a block of ones every sample shows whose gain is heard.

namespace
{

class ScaleProcessor : public orvane::dspprocessors::Processor
{
public:
    ScaleProcessor()
    {
        defineParameter(0, "Gain", { 0.0f, 4.0f }, 1.0f, 0);
        defineParameter(1, "Latency", { 0.0f, 1000.0f }, 0.0f, Stepped);
    }
    void getProcessingInfo(ProcessingInfoStruct* info) const override
    {
        info->latencySamples = static_cast<int>(std::lround(parameters[1].value));
        info->tempoSynced = false;
    }
    void process(float** channels, int numSamples) override
    {
        for (int ch = 0; ch < 2; ++ch)
            if (channels[ch] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    channels[ch][i] *= parameters[0].value;
    }
};

const ProcessorRegistration scaleTable[] = {
    { "Scale", [] { return static_cast<ProcessorBase*>(new ScaleProcessor()); } },
};

ProcessorRegistry& scaleRegistry()
{
    static ProcessorRegistry registry(scaleTable, std::size(scaleTable));
    return registry;
}

std::string scalePreset(const std::string& name, float gain, int latencySamples)
{
    return document(name, "<Processor Name=\"Scale\"><Param Name=\"Gain\" Value=\"" + juce::String(gain).toStdString() +
                              "\"/><Param Name=\"Latency\" Value=\"" + std::to_string(latencySamples) +
                              "\"/></Processor>");
}

const std::map<std::string, std::string> scalePresets = {
    { "Half", scalePreset("Half", 0.5f, 0) },
    { "Double", scalePreset("Double", 2.0f, 64) },
    { "One", scalePreset("One", 1.0f, 0) },
    { "OneToo", scalePreset("OneToo", 1.0f, 0) },
};

class ScalePlugin : public PresetTestPlugin
{
public:
    ScalePlugin() : PresetTestPlugin(scaleRegistry(), { scalePresets, "Half", 100.0f, true, "Scale" }) {}

    /** A block of ones (or of silence), processed; answers the output of channel 0. */
    std::vector<float> run(int numSamples, float value = 1.0f)
    {
        juce::AudioBuffer<float> buffer(2, numSamples);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), value, numSamples);
        block(buffer);
        return { buffer.getReadPointer(0), buffer.getReadPointer(0) + numSamples };
    }
};

constexpr int fadeSamples = 480; // 10 ms at 48 kHz

} // namespace

// From "Half" (0.5) to "Double" (2, 64 samples of latency): "Half" is heard alone until "Double" has filled its
// latency, then the two cross in equal steps over 10 ms, and "Double" is heard alone.
TEST(Crossfade, TheReplacedChainPlaysUntilTheNewOneHasFilledItsLatencyThenTheyCrossLinearly)
{
    ScalePlugin plugin;
    plugin.run(1024);
    plugin.select("Double");
    const auto out = plugin.run(1024);
    for (int i = 0; i < 64; ++i)
        ASSERT_FLOAT_EQ(out[static_cast<size_t>(i)], 0.5f) << i;
    for (int k = 0; k < fadeSamples; ++k)
    {
        const float expected = 0.5f + 1.5f * static_cast<float>(k + 1) / fadeSamples;
        ASSERT_NEAR(out[static_cast<size_t>(64 + k)], expected, 1.0e-4f) << k;
    }
    for (size_t i = 64 + fadeSamples; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], 2.0f) << i;
}

// Chain changes faster than a fade, between two presets that both give 1: whatever is fading out, the gains of
// everything heard add up to one, so the output stays 1. More changes than chains can fade out at once make the
// newest wait, never cut one off.
TEST(Crossfade, TheGainsOfEverythingHeardAddUpToOneWhateverComesInBetween)
{
    ScalePlugin plugin;
    plugin.select("One");
    plugin.run(1024);
    for (int k = 0; k < 20; ++k)
    {
        plugin.select(k % 2 == 0 ? "OneToo" : "One");
        plugin.releaseRetiredChain(); // the timer, now and then
        for (float v : plugin.run(100))
            ASSERT_NEAR(v, 1.0f, 1.0e-5f) << "change " << k;
    }
    for (float v : plugin.run(2 * fadeSamples))
        ASSERT_NEAR(v, 1.0f, 1.0e-5f);
    EXPECT_FALSE(plugin.hasWaitingChain());
    EXPECT_EQ(plugin.getCurrentEffect().name, "One");
}

// The host restarts the stream (prepareToPlay) in the middle of a signal, in real time: the new chain comes in
// from silence over 10 ms after its latency instead of jumping in. From silence, offline, or as a new instance,
// it starts at once.
TEST(Crossfade, ARestartInTheMiddleOfASignalFadesInAndOtherStartsDoNot)
{
    const auto restartAfter = [](ScalePlugin& plugin, float lastValue)
    {
        plugin.run(1024, lastValue);
        plugin.releaseResources();
        plugin.prepareToPlay(48000.0, 1024);
        return plugin.run(1024);
    };

    {
        ScalePlugin plugin;
        plugin.select("Double");
        const auto out = restartAfter(plugin, 1.0f);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << i;
        EXPECT_NEAR(out[64 + fadeSamples / 2 - 1], 1.0f, 1.0e-4f); // half of 2
        for (size_t i = 64 + fadeSamples; i < out.size(); ++i)
            ASSERT_FLOAT_EQ(out[i], 2.0f) << i;
    }
    {
        ScalePlugin plugin;
        plugin.select("Double");
        const auto out = restartAfter(plugin, 0.0f);
        EXPECT_FLOAT_EQ(out[0], 2.0f) << "from silence";
    }
    {
        ScalePlugin plugin;
        plugin.setNonRealtime(true);
        plugin.select("Double");
        const auto out = restartAfter(plugin, 1.0f);
        EXPECT_FLOAT_EQ(out[0], 2.0f) << "offline";
    }
    {
        ScalePlugin plugin;
        plugin.select("Double");
        plugin.prepareToPlay(48000.0, 1024);
        EXPECT_FLOAT_EQ(plugin.run(1024)[0], 2.0f) << "a new instance";
    }
}

// The host restarts the stream in the middle of a tone, in real time, and before the first block after it another
// thread chooses a preset (the editor): the chain that preset brings still starts as after a restart. Nothing of
// before the restart is heard: the latency of the new chain is silence, then it fades in.
TEST(Crossfade, APresetChosenBetweenARestartAndItsFirstBlockStillStartsAfresh)
{
    ScalePlugin plugin;
    plugin.select("One");
    plugin.run(2048);
    plugin.releaseResources();
    plugin.prepareToPlay(48000.0, 1024);
    plugin.select("Double"); // builds at once on this thread, replacing the restart's own chain
    const auto out = plugin.run(1024);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << i << ": the chain of before the restart is heard";
    for (size_t i = 64 + fadeSamples; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], 2.0f) << i;
}

// Two offline renders of one input, each starting bypassed, the second prepared again without a reset in between
// (a host that never stops processing): the second is the first to the last bit. Nothing of the first render's
// input comes back from the dry line, and the bypass does not glide in from where the first render left it.
TEST(Bypass, TwoOfflineRendersOfOneInputAreAlikeWhateverTheHostCalledBefore)
{
    BypassPlugin plugin;
    plugin.setNonRealtime(true);
    const auto render = [&plugin]
    {
        plugin.prepareToPlay(48000.0, 256);
        std::vector<float> out;
        juce::MidiBuffer midi;
        for (int b = 0; b < 24; ++b)
        {
            juce::AudioBuffer<float> block(2, 256);
            for (int i = 0; i < 256; ++i)
            {
                const float x = std::sin(0.05f * static_cast<float>(b * 256 + i));
                block.setSample(0, i, x);
                block.setSample(1, i, x);
            }
            // Bypassed, processed, bypassed again: the render ends bypassed, as the next one starts.
            if (b < 8 || b >= 16)
                plugin.processBlockBypassed(block, midi);
            else
                plugin.processBlock(block, midi);
            out.insert(out.end(), block.getReadPointer(0), block.getReadPointer(0) + 256);
        }
        return out;
    };
    const auto first = render();
    const auto second = render();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ(first[i], second[i]) << "sample " << i;
    for (int i = 0; i < latency; ++i)
        ASSERT_EQ(second[static_cast<size_t>(i)], 0.0f) << i << ": the input of the render before";
}

namespace
{

// Nine presets of nine gains and no latency.
std::map<std::string, std::string> gainPresets()
{
    std::map<std::string, std::string> presets;
    for (int k = 1; k <= 9; ++k)
        presets["G" + std::to_string(k)] = scalePreset("G" + std::to_string(k), 0.1f * static_cast<float>(k), 0);
    return presets;
}

class GainPlugin : public PresetTestPlugin
{
public:
    GainPlugin() : PresetTestPlugin(scaleRegistry(), { gainPresets(), "G1", 100.0f, true, "Gains" }) {}
};

} // namespace

// Rendering offline, nine presets automated on nine blocks of 64 samples in a row, more than chains can fade out at
// once: each is built and heard from the block it came with (the oldest fade is cut short to make room), and once
// the last fade is over the last preset plays alone. Nothing waits for the message thread, which never runs here.
TEST(Crossfade, OfflineEveryPresetOfABurstIsHeardFromItsOwnBlock)
{
    GainPlugin plugin;
    plugin.setNonRealtime(true);
    plugin.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    const auto ones = [&buffer]
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 1.0f, 64);
    };
    for (int b = 0; b < 4; ++b)
    {
        ones();
        plugin.block(buffer);
    }
    for (const int k : { 9, 8, 7, 6, 5, 4, 3, 2, 5 }) // each another gain than the one before
    {
        const std::string name = "G" + std::to_string(k);
        const float lastBefore = buffer.getSample(0, 63);
        ones();
        {
            const Velmora::AudioThreadScope processCall; // the host's automation comes with its block
            plugin.automate(name);
            plugin.block(buffer);
        }
        EXPECT_FALSE(plugin.isPresetRequestWaiting()) << name;
        EXPECT_FALSE(plugin.hasWaitingChain()) << name << " is adopted by its own block";
        EXPECT_EQ(plugin.getCurrentEffect().name, name);
        EXPECT_FLOAT_EQ(plugin.getNewestChainParameter(0, 0), 0.1f * static_cast<float>(k));
        EXPECT_NE(buffer.getSample(0, 63), lastBefore) << name << " is heard in its block";
    }
    for (int b = 0; b < 10; ++b)
    {
        ones();
        plugin.block(buffer);
    }
    EXPECT_FLOAT_EQ(buffer.getSample(0, 63), 0.5f);
}

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "PresetTestPlugin.h"
#include "core/TestProcessors.h"
#include "framework/PluginProcessorBase.h"

namespace juce
{
// JUCE's own step of its message loop (juce_events, Linux); the plug-ins' shared code leaves modal loops out.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

using namespace velmora_test;

/** Runs the message loop for a while, as the plug-in's message thread would: answers the number of messages and
    woken callbacks it delivered. */
int letTheMessageLoopRun(int milliseconds)
{
    int delivered = 0;
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
    {
        while (juce::dispatchNextMessageOnSystemQueue(true))
            ++delivered;
        juce::Thread::sleep(1);
    }
    return delivered;
}
using Velmora::PluginProcessorBase;

/** Reports a latency and passes the audio. */
class LatentProcessor : public NullProcessor
{
public:
    void getProcessingInfo(ProcessingInfoStruct* info) const override
    {
        info->latencySamples = 64;
        info->tempoSynced = false;
    }
};

ProcessorBase* makeLatent()
{
    return new LatentProcessor();
}

/** Reports "Samples" as its latency and "Seconds" as its tail, so that a parameter moves both. */
class RingingProcessor : public Processor
{
public:
    RingingProcessor()
    {
        defineParameter(0, "Samples", { 0.0f, 1000.0f }, 0.0f, Stepped);
        defineParameter(1, "Seconds", { 0.0f, 10.0f }, 0.0f, 0);
    }
    void getProcessingInfo(ProcessingInfoStruct* info) const override
    {
        info->latencySamples = static_cast<int>(std::lround(parameters[0].value));
        info->tempoSynced = false;
        info->tailSeconds = parameters[1].value;
    }
    void process(float**, int) override {}
};

/** Feedback that never dies away. */
class EndlessProcessor : public NullProcessor
{
public:
    void getProcessingInfo(ProcessingInfoStruct* info) const override
    {
        info->latencySamples = 0;
        info->tempoSynced = false;
        info->tailSeconds = std::numeric_limits<double>::infinity();
    }
};

ProcessorBase* makeRinging()
{
    return new RingingProcessor();
}
ProcessorBase* makeEndless()
{
    return new EndlessProcessor();
}

const ProcessorRegistration frameworkTestTable[] = {
    { "Null", &makeNull },       { "Recorder", &makeRecorder }, { "Latent", &makeLatent },
    { "Ringing", &makeRinging }, { "Endless", &makeEndless },
};

ProcessorRegistry& testRegistry()
{
    static ProcessorRegistry registry(frameworkTestTable, std::size(frameworkTestTable));
    return registry;
}

std::string document(const std::string& name, const std::string& processors, const std::string& rootExtra = "Id=\"1\"")
{
    return "<?xml version=\"1.0\"?>\n<MixerEffect Name=\"" + name + "\" " + rootExtra + " Color=\"FF112233\">" +
           processors + "</MixerEffect>";
}

// "One": Gain moves linearly from 0 to 2 with Amount; Freq is fixed. "Two": two recorders, the second ranged.
const std::map<std::string, std::string> testPresets = {
    { "One", document("One", "<Processor Name=\"Recorder\"><Param Name=\"Gain\" Value=\"0|2\"/>"
                             "<Param Name=\"Freq\" Value=\"500\"/></Processor>") },
    { "Two", document("Two", "<Processor Name=\"Recorder\"><Param Name=\"Gain\" Value=\"1\"/></Processor>"
                             "<Processor Name=\"Recorder\"><Param Name=\"Gain\" Value=\"1|0\"/></Processor>") },
    { "Latent", document("Latent", "<Processor Name=\"Latent\"/><Processor Name=\"Unknown\"/>"
                                   "<Processor Name=\"Latent\"/>") },
    { "Fixed", document("Fixed", "<Processor Name=\"Recorder\"><Param Name=\"Gain\" Value=\"0.5\"/></Processor>") },
    // Latency 0 to 300 samples and a tail of 1 to 3 s with Amount, behind a fixed 64-sample look-ahead.
    { "Ring", document("Ring", "<Processor Name=\"Latent\"/><Processor Name=\"Ringing\">"
                               "<Param Name=\"Samples\" Value=\"0|300\"/><Param Name=\"Seconds\" Value=\"1|3\"/>"
                               "</Processor>") },
    { "Endless", document("Endless", "<Processor Name=\"Ringing\"><Param Name=\"Seconds\" Value=\"2\"/></Processor>"
                                     "<Processor Name=\"Endless\"/>") },
};

/** The framework over the test registry, with "Preset" (the test presets, sorted) and "Amount", counting the chains
    it builds. */
class TestPlugin : public PresetTestPlugin
{
public:
    explicit TestPlugin(bool withAmount = true)
        : PresetTestPlugin(testRegistry(), { testPresets, "One", 67.0f, withAmount, "Test", false })
    {
        start();
    }

    void onChainRebuilt() override { ++rebuilds; }
    void selectPreset(const std::string& name) { select(name); }

    int rebuilds = 0;
};

/** A play head answering a fixed tempo. */
class FixedTempo : public juce::AudioPlayHead
{
public:
    explicit FixedTempo(double bpmToAnswer) : bpm(bpmToAnswer) {}
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        return info;
    }
    double bpm;
};

juce::AudioBuffer<float> ones(int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 1.0f, numSamples);
    return buffer;
}

void runBlock(PluginProcessorBase& plugin, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    plugin.processBlock(buffer, midi);
}

/** A chain change while the output is heard crosses over within 10 ms (480 samples at 48 kHz) after the new
    chain's latency: runs a block of ones long enough for it and answers the block's last sample. */
float afterTheCrossfade(PluginProcessorBase& plugin)
{
    auto buffer = ones(2, 2048);
    runBlock(plugin, buffer);
    return buffer.getSample(0, 2047);
}

class FrameworkTest : public testing::Test
{
protected:
    void SetUp() override { clearLog(); }
};

TEST_F(FrameworkTest, FreshProcessorRunsTheDefaultChainAt48kHzWithoutPrepare)
{
    TestPlugin plugin;
    EXPECT_TRUE(plugin.hasWaitingChain());
    EXPECT_EQ(plugin.getNewestChainSampleRate(), 48000.0);
    EXPECT_EQ(plugin.getNewestChainNumChannels(), 2);
    EXPECT_EQ(plugin.getCurrentEffect().name, "One");
    EXPECT_EQ(plugin.getCurrentEffect().color, 0xFF112233u);

    // Amount 67 on a Gain from 0 to 2 (linear flags): 1.34 from the first sample on.
    auto buffer = ones(2, 256);
    runBlock(plugin, buffer);
    EXPECT_FALSE(plugin.hasWaitingChain());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; i += 51)
            EXPECT_NEAR(buffer.getSample(ch, i), 1.34f, 1.0e-5f);
}

TEST_F(FrameworkTest, PrepareRebuildsAtTheHostRate)
{
    TestPlugin plugin;
    plugin.setRateAndBufferSizeDetails(44100.0, 512);
    plugin.prepareToPlay(44100.0, 512);
    EXPECT_EQ(plugin.getNewestChainSampleRate(), 44100.0);
}

// A host rate no processor can run at is taken as 48 kHz, whichever way it is unusable.
TEST_F(FrameworkTest, AnUnusableHostRateBuildsAt48kHz)
{
    for (const double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        TestPlugin plugin;
        plugin.setRateAndBufferSizeDetails(rate, 512);
        plugin.prepareToPlay(rate, 512);
        EXPECT_EQ(plugin.getNewestChainSampleRate(), 48000.0) << rate;
    }
}

// What a reader is handed is its own: an edit the plug-in makes afterwards (from another thread, say) never
// changes it under the reader.
TEST_F(FrameworkTest, TheLoadedEffectIsHandedOutAsACopy)
{
    TestPlugin plugin;
    const auto effect = plugin.getCurrentEffect();
    ASSERT_NE(effect.effectInfo, nullptr);
    const auto before = effect.effectInfo->chainData;
    plugin.setProcessorParameter(0, "Freq", { 900.0f, 900.0f });
    plugin.setProcessorParameter(0, "Other", { 1.0f, 1.0f }); // appended to the description
    EXPECT_TRUE(sameDescription(effect.effectInfo->chainData, before));
    EXPECT_FALSE(sameDescription(plugin.getCurrentEffect().effectInfo->chainData, before));
}

// A reader walks the loaded description while automation on another thread edits it (run under ThreadSanitizer,
// a reader that walked the framework's own description would race here).
TEST_F(FrameworkTest, ReadersWalkTheDescriptionWhileAnotherThreadEditsIt)
{
    TestPlugin plugin;
    std::atomic<bool> stop { false };
    std::thread automation(
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
                plugin.setProcessorParameter(0, i % 2 == 0 ? "Freq" : "Gain", { float(i % 100), float(i % 100) });
        });
    size_t entries = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const auto effect = plugin.getCurrentEffect();
        for (const auto& processor : effect.effectInfo->chainData.processors)
            for (const auto& param : processor.params)
                entries += param.name.size() > 0 ? 1 : 0;
    }
    stop = true;
    automation.join();
    EXPECT_GE(entries, 2000u * 2u);
}

struct AmountCase
{
    float amount;
    float expectedGain; // value0 + (value1 - value0) * amount / 100 on the linear Gain from 0 to 2
};

class AmountMapping : public FrameworkTest, public testing::WithParamInterface<AmountCase>
{
};

TEST_P(AmountMapping, QueuesTheRangedParameterOnly)
{
    TestPlugin plugin;
    auto buffer = ones(2, 16);
    runBlock(plugin, buffer); // takes the changes of the construction
    ASSERT_TRUE(plugin.getPendingChanges().empty());

    plugin.applyAmount(GetParam().amount);
    const auto changes = plugin.getPendingChanges();
    ASSERT_EQ(changes.size(), 1u); // Freq is fixed: nothing queued for it
    EXPECT_EQ(changes[0].samplePosition, 0);
    EXPECT_EQ(changes[0].processorIndex, 0);
    EXPECT_EQ(changes[0].kind, PropertyKind::Parameter);
    EXPECT_EQ(changes[0].parameterIndex, 0);
    EXPECT_NEAR(changes[0].value, GetParam().expectedGain, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P(Framework, AmountMapping,
                         testing::Values(AmountCase { 0.0f, 0.0f }, AmountCase { 25.0f, 0.5f },
                                         AmountCase { 67.0f, 1.34f }, AmountCase { 100.0f, 2.0f },
                                         AmountCase { 150.0f, 2.0f }, AmountCase { -10.0f, 0.0f }));

TEST_F(FrameworkTest, AmountParameterChangeReachesTheAudio)
{
    TestPlugin plugin;
    auto buffer = ones(2, 64);
    runBlock(plugin, buffer);
    plugin.setAmount(25.0f); // Gain 0.5
    auto changes = plugin.getPendingChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_NEAR(changes[0].value, 0.5f, 1.0e-6f);
    buffer = ones(2, 64);
    runBlock(plugin, buffer);
    EXPECT_NEAR(buffer.getSample(0, 0), 0.5f, 1.0e-6f);
    EXPECT_NEAR(buffer.getSample(1, 63), 0.5f, 1.0e-6f);
}

TEST_F(FrameworkTest, PresetWithOnlyFixedParametersQueuesNothing)
{
    TestPlugin plugin;
    auto buffer = ones(2, 16);
    runBlock(plugin, buffer);
    plugin.selectPreset("Fixed");
    EXPECT_TRUE(plugin.getPendingChanges().empty());
    EXPECT_NEAR(afterTheCrossfade(plugin), 0.5f, 1.0e-6f);
}

TEST_F(FrameworkTest, TwoRebuildsBeforeOneBlockRunOnlyTheSecondChain)
{
    TestPlugin plugin;
    plugin.rebuildProcessorChain();
    plugin.rebuildProcessorChain();
    // The first waiting chains were destroyed by the rebuilds that replaced them.
    EXPECT_EQ(liveRecorders(), 1);
    const int newestId = nextProcessorId() - 1;

    clearLog();
    nextProcessorId() = newestId + 1;
    auto buffer = ones(2, 32);
    runBlock(plugin, buffer);
    const auto processed = eventsOfType(RecordedEvent::Process);
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_EQ(processed[0].processorId, newestId);
    EXPECT_EQ(plugin.rebuilds, 3);
}

TEST_F(FrameworkTest, AdoptedChainStartsOnTheAmountValuesEvenWithoutItsQueuedChanges)
{
    // A block that takes the queue right before it adopts a new chain hands the queued Amount values to the
    // old chain; the new one must still start on them.
    TestPlugin plugin;
    auto buffer = ones(2, 16);
    runBlock(plugin, buffer);
    plugin.setAmount(100.0f);
    runBlock(plugin, buffer);
    plugin.selectPreset("Two");
    EXPECT_NEAR(plugin.getNewestChainParameter(1, 0), 0.0f, 1.0e-6f); // "Two"'s second Gain at Amount 100
    EXPECT_NEAR(plugin.getNewestChainParameter(0, 0), 1.0f, 1.0e-6f); // fixed
}

TEST_F(FrameworkTest, HostTempoGoesToTheFirstProcessorOncePerChange)
{
    TestPlugin plugin;
    FixedTempo playHead(90.0);
    plugin.setPlayHead(&playHead);

    auto buffer = ones(2, 32);
    runBlock(plugin, buffer);
    auto tempos = eventsOfType(RecordedEvent::TempoSet);
    ASSERT_EQ(tempos.size(), 1u);
    EXPECT_FLOAT_EQ(tempos[0].value, 90.0f);

    // The tempo arrives before the processor's first audio.
    const auto& log = eventLog();
    const auto tempoAt =
        std::find_if(log.begin(), log.end(), [](auto& e) { return e.type == RecordedEvent::TempoSet; });
    const auto audioAt = std::find_if(log.begin(), log.end(), [](auto& e) { return e.type == RecordedEvent::Process; });
    EXPECT_LT(tempoAt - log.begin(), audioAt - log.begin());

    clearLog();
    runBlock(plugin, buffer);
    EXPECT_TRUE(eventsOfType(RecordedEvent::TempoSet).empty());

    playHead.bpm = 100.0;
    runBlock(plugin, buffer);
    tempos = eventsOfType(RecordedEvent::TempoSet);
    ASSERT_EQ(tempos.size(), 1u);
    EXPECT_FLOAT_EQ(tempos[0].value, 100.0f);

    playHead.bpm = std::numeric_limits<double>::quiet_NaN();
    clearLog();
    runBlock(plugin, buffer);
    EXPECT_TRUE(eventsOfType(RecordedEvent::TempoSet).empty());
    plugin.setPlayHead(nullptr);
}

TEST_F(FrameworkTest, NewChainReceivesTheHostTempoInItsFirstBlockOnItsFirstProcessorOnly)
{
    TestPlugin plugin;
    FixedTempo playHead(90.0);
    plugin.setPlayHead(&playHead);
    auto buffer = ones(2, 32);
    runBlock(plugin, buffer);

    clearLog();
    plugin.selectPreset("Two"); // processors 0 and 1 of the new chain
    runBlock(plugin, buffer);
    const auto tempos = eventsOfType(RecordedEvent::TempoSet);
    ASSERT_EQ(tempos.size(), 1u);
    EXPECT_FLOAT_EQ(tempos[0].value, 90.0f);
    EXPECT_EQ(tempos[0].processorId, 0);
    plugin.setPlayHead(nullptr);
}

TEST_F(FrameworkTest, NewChainStartsOnTheHostTempoOfTheLastBlockBeforeItRuns)
{
    TestPlugin plugin;
    FixedTempo playHead(90.0);
    plugin.setPlayHead(&playHead);
    auto buffer = ones(2, 32);
    runBlock(plugin, buffer);

    // What a tempo-synced chain reports (a delay's tail) is right as soon as it is built.
    clearLog();
    plugin.selectPreset("Two");
    const auto tempos = eventsOfType(RecordedEvent::TempoSet);
    ASSERT_EQ(tempos.size(), 1u) << "set on the new chain before any block";
    EXPECT_FLOAT_EQ(tempos[0].value, 90.0f);
    EXPECT_EQ(tempos[0].processorId, 0);
    plugin.setPlayHead(nullptr);
}

// A host that bypasses the plug-in still compensates its latency: the bypassed audio must come out as late as the
// processed audio would (the dry line is written while the chain runs). The bypass crosses over within 10 ms
// (480 samples at 48 kHz); from then on the input comes back exactly.
TEST_F(FrameworkTest, BypassedBlocksGiveTheInputBackAsLateAsTheChainsLatency)
{
    TestPlugin plugin;
    plugin.selectPreset("Latent"); // 128 samples of latency
    auto silence = juce::AudioBuffer<float>(2, 100);
    silence.clear();
    runBlock(plugin, silence); // adopts the chain
    ASSERT_EQ(plugin.getLatencySamples(), 128);

    // An impulse in the last processed block, then bypassed blocks: it comes out of the dry line 128 samples
    // late, while the bypass crosses over (the test processors only report their latency, so the chain's own
    // output is the impulse at once).
    auto processed = juce::AudioBuffer<float>(2, 100);
    processed.clear();
    processed.setSample(0, 90, 1.0f);
    processed.setSample(1, 90, -0.5f);
    runBlock(plugin, processed);
    juce::AudioBuffer<float> crossing(2, 600);
    crossing.clear();
    juce::MidiBuffer midi;
    plugin.processBlockBypassed(crossing, midi);
    const float dryShare = 1.0f - (480.0f - (90 + 128 - 100) - 1) / 480.0f; // the ramp's step at that sample
    EXPECT_NEAR(crossing.getSample(0, 90 + 128 - 100), dryShare, 1.0e-4f);

    juce::AudioBuffer<float> bypassed(2, 300);
    bypassed.clear();
    bypassed.setSample(0, 20, 1.0f);
    bypassed.setSample(1, 20, -0.5f);
    plugin.processBlockBypassed(bypassed, midi);
    for (int i = 0; i < bypassed.getNumSamples(); ++i)
    {
        const bool echo = i == 20 + 128;
        EXPECT_EQ(bypassed.getSample(0, i), echo ? 1.0f : 0.0f) << i;
        EXPECT_EQ(bypassed.getSample(1, i), echo ? -0.5f : 0.0f) << i;
    }
}

TEST_F(FrameworkTest, BypassWithoutLatencyPassesTheInput)
{
    TestPlugin plugin;
    auto buffer = ones(2, 64);
    runBlock(plugin, buffer);
    ASSERT_NEAR(buffer.getSample(0, 63), 1.34f, 1.0e-5f);
    // Over 480 samples the output goes from the processed 1.34 to the input's 1 in equal steps.
    auto bypassed = ones(2, 1024);
    juce::MidiBuffer midi;
    plugin.processBlockBypassed(bypassed, midi);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR(bypassed.getSample(ch, 239), 1.34f - 0.34f * 240.0f / 480.0f, 1.0e-4f);
        for (int i = 480; i < 1024; ++i)
            EXPECT_EQ(bypassed.getSample(ch, i), 1.0f) << i;
    }
}

/** Records which thread the processor told its listeners of a latency change on. */
class LatencyListener : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor* processor, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            reports.push_back({ std::this_thread::get_id(), processor->getLatencySamples() });
    }
    std::vector<std::pair<std::thread::id, int>> reports;
};

TEST_F(FrameworkTest, ChainLatencyIsReportedWhenTheChainIsBuiltBeforeAnyBlock)
{
    TestPlugin plugin;
    EXPECT_EQ(plugin.getLatencySamples(), 0);

    LatencyListener listener;
    plugin.addListener(&listener);
    plugin.selectPreset("Latent"); // two 64-sample look-aheads around an unknown key
    EXPECT_TRUE(plugin.hasWaitingChain());
    EXPECT_EQ(plugin.getLatencySamples(), 128); // before the chain has run
    ASSERT_EQ(listener.reports.size(), 1u);
    EXPECT_EQ(listener.reports[0].first, std::this_thread::get_id());

    plugin.setRateAndBufferSizeDetails(44100.0, 512);
    plugin.prepareToPlay(44100.0, 512);
    EXPECT_EQ(plugin.getLatencySamples(), 128);

    plugin.selectPreset("One");
    EXPECT_EQ(plugin.getLatencySamples(), 0);
    auto buffer = ones(2, 16);
    runBlock(plugin, buffer);
    EXPECT_EQ(plugin.getLatencySamples(), 0); // adopting the chain changes nothing
    plugin.removeListener(&listener);
}

TEST_F(FrameworkTest, PrepareReportsTheLatencyOfTheRebuiltChain)
{
    TestPlugin plugin;
    plugin.selectPreset("Ring"); // 64 + 300 * 0.67 = 265
    auto buffer = ones(2, 16);
    runBlock(plugin, buffer); // this thread is now the audio thread too, as in an offline host
    plugin.setAmount(100.0f); // 64 + 300
    plugin.setRateAndBufferSizeDetails(96000.0, 512);
    plugin.prepareToPlay(96000.0, 512);
    EXPECT_EQ(plugin.getLatencySamples(), 364);
    EXPECT_DOUBLE_EQ(plugin.getTailLengthSeconds(), 3.0 + 364.0 / 96000.0);
}

// Host automation chooses a preset inside the host's process call, on its audio thread: nothing is built there,
// and the host hears of the new chain's latency from the message thread, which builds it.
TEST_F(FrameworkTest, AutomatedPresetChangeIsBuiltAndReportedOnTheMessageThread)
{
    TestPlugin plugin;
    const int rebuildsBefore = plugin.rebuilds;
    LatencyListener listener;
    plugin.addListener(&listener);

    std::thread audio(
        [&plugin]
        {
            auto block = ones(2, 32);
            runBlock(plugin, block);
            {
                const Velmora::AudioThreadScope processCall; // as JUCE's VST 3 client marks it
                plugin.automate("Latent");
            }
            runBlock(plugin, block);
        });
    audio.join();

    EXPECT_EQ(plugin.rebuilds, rebuildsBefore) << "nothing was built on the audio thread";
    EXPECT_TRUE(plugin.isPresetRequestWaiting());
    EXPECT_TRUE(listener.reports.empty()); // the audio thread told nobody
    EXPECT_EQ(plugin.getCurrentEffect().name, "One");

    plugin.buildRequestedPreset(); // the message thread's timer
    EXPECT_EQ(plugin.rebuilds, rebuildsBefore + 1);
    EXPECT_EQ(plugin.getCurrentEffect().name, "Latent");
    EXPECT_EQ(plugin.getLatencySamples(), 128);
    ASSERT_EQ(listener.reports.size(), 1u);
    EXPECT_EQ(listener.reports[0].first, std::this_thread::get_id());
    plugin.buildRequestedPreset();
    plugin.reportNoticedProcessingInfo();
    EXPECT_EQ(listener.reports.size(), 1u);         // told once
    EXPECT_EQ(plugin.rebuilds, rebuildsBefore + 1); // built once
    plugin.removeListener(&listener);
}

// Nothing polls for the audio thread's requests: a preset chosen there wakes the message thread, which builds it as
// soon as its loop runs, with no timer coming round.
TEST_F(FrameworkTest, APresetChosenOnTheAudioThreadWakesTheMessageThreadToBuildIt)
{
    TestPlugin plugin;
    letTheMessageLoopRun(10);
    const int rebuildsBefore = plugin.rebuilds;
    std::thread audio(
        [&plugin]
        {
            auto block = ones(2, 32);
            const Velmora::AudioThreadScope processCall;
            plugin.automate("Latent");
            runBlock(plugin, block);
        });
    audio.join();
    EXPECT_EQ(plugin.rebuilds, rebuildsBefore);

    EXPECT_GT(letTheMessageLoopRun(20), 0);
    EXPECT_EQ(plugin.rebuilds, rebuildsBefore + 1);
    EXPECT_EQ(plugin.getCurrentEffect().name, "Latent");
    EXPECT_EQ(plugin.getLatencySamples(), 128) << "told from the message thread";
    EXPECT_EQ(plugin.getNumRetiredChains(), 0) << "the chain the block replaced is destroyed there too";
}

// An instance that has been prepared and played, then left alone, asks nothing of the message thread: no timer of
// its own or of its parameter tree comes round.
TEST_F(FrameworkTest, AnIdleInstanceLeavesTheMessageThreadAsleep)
{
    TestPlugin plugin;
    plugin.prepareToPlay(48000.0, 512);
    auto block = ones(2, 512);
    for (int i = 0; i < 4; ++i)
        runBlock(plugin, block);
    plugin.selectPreset("Two");
    runBlock(plugin, block);
    letTheMessageLoopRun(20); // whatever the blocks left to do
    EXPECT_EQ(letTheMessageLoopRun(300), 0);
}

// Rendering offline, the host expects every change on its own block: a preset automated there is built in place
// by the block entry of its block, and still told to the host from the message thread.
TEST_F(FrameworkTest, OfflineAnAutomatedPresetIsBuiltInPlaceAndReportedFromTheMessageThread)
{
    TestPlugin plugin;
    plugin.setNonRealtime(true);
    LatencyListener listener;
    plugin.addListener(&listener);

    std::thread audio(
        [&plugin]
        {
            auto block = ones(2, 32);
            runBlock(plugin, block);
            {
                const Velmora::AudioThreadScope processCall;
                plugin.automate("Latent");
            }
            EXPECT_TRUE(plugin.isPresetRequestWaiting());
            plugin.buildRequestedPreset(); // the message thread's timer leaves it to the block
            EXPECT_TRUE(plugin.isPresetRequestWaiting());
            runBlock(plugin, block);
            EXPECT_FALSE(plugin.isPresetRequestWaiting());
            EXPECT_FALSE(plugin.hasWaitingChain()) << "adopted by the block it came with";
        });
    audio.join();

    EXPECT_FALSE(plugin.isPresetRequestWaiting());
    EXPECT_EQ(plugin.getCurrentEffect().name, "Latent");
    EXPECT_TRUE(listener.reports.empty());
    EXPECT_EQ(plugin.getLatencySamples(), 0);
    plugin.reportNoticedProcessingInfo(); // the message thread's timer
    EXPECT_EQ(plugin.getLatencySamples(), 128);
    ASSERT_EQ(listener.reports.size(), 1u);
    EXPECT_EQ(listener.reports[0].first, std::this_thread::get_id());
    plugin.removeListener(&listener);
}

// Ten presets automated on ten blocks in a row while the host renders offline, all before the message thread's
// timer could come round (the test never runs it): each lands on the block it came with (past the 10 ms crossfade
// the block plays it alone), and a second render of the same automation is the same to the last bit.
TEST_F(FrameworkTest, OfflineEveryAutomatedPresetLandsOnItsBlockAndTwoRendersAreAlike)
{
    std::map<std::string, std::string> presets;
    const auto gainOf = [](int k) { return 0.1f + 0.15f * static_cast<float>(k); };
    for (int k = 0; k < 10; ++k)
        presets["P" + std::to_string(k)] =
            document("P" + std::to_string(k), "<Processor Name=\"Recorder\"><Param Name=\"Gain\" Value=\"" +
                                                  juce::String(gainOf(k)).toStdString() + "\"/></Processor>");
    const auto render = [&]
    {
        PresetTestPlugin plugin(testRegistry(), { presets, "P0", 67.0f, true, "Offline" });
        plugin.setNonRealtime(true);
        std::vector<float> output;
        for (int k = 1; k <= 10; ++k)
        {
            const int preset = k % 10;
            auto buffer = ones(2, 1024);
            {
                const Velmora::AudioThreadScope processCall; // the block's parameter changes, then the block
                plugin.automate("P" + std::to_string(preset));
                runBlock(plugin, buffer);
            }
            EXPECT_NEAR(buffer.getSample(0, 1023), gainOf(preset), 1.0e-6f) << "P" << preset << " on its block";
            output.insert(output.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + 1024);
        }
        return output;
    };
    const auto first = render();
    EXPECT_EQ(render(), first);
}

TEST_F(FrameworkTest, LatencyAndTailMovedByAmountAreNoticedAfterTheBlock)
{
    TestPlugin plugin;
    plugin.selectPreset("Ring");
    // Amount 67: Samples 0 + 300 * 0.67 = 201, Seconds 1 + 2 * 0.67 = 2.34; the fixed look-ahead adds 64.
    EXPECT_EQ(plugin.getLatencySamples(), 265);
    EXPECT_NEAR(plugin.getTailLengthSeconds(), 2.34 + 265.0 / 48000.0, 1.0e-6);

    auto buffer = ones(2, 16);
    runBlock(plugin, buffer);
    plugin.setAmount(0.0f); // automation on the audio thread
    runBlock(plugin, buffer);
    EXPECT_EQ(plugin.getLatencySamples(), 265); // not told from the audio thread
    plugin.reportNoticedProcessingInfo();
    EXPECT_EQ(plugin.getLatencySamples(), 64);
    EXPECT_NEAR(plugin.getTailLengthSeconds(), 1.0 + 64.0 / 48000.0, 1.0e-6);
}

TEST_F(FrameworkTest, NoticeOfAReplacedChainIsNotReported)
{
    TestPlugin plugin;
    plugin.selectPreset("Ring");
    auto buffer = ones(2, 16);
    runBlock(plugin, buffer);
    plugin.setAmount(0.0f);
    runBlock(plugin, buffer); // notices Ring at Amount 0: latency 64
    {
        // A preset chosen in the editor (another thread than the audio thread) is reported at once.
        std::thread editor([&plugin] { plugin.selectPreset("Latent"); });
        editor.join();
    }
    EXPECT_EQ(plugin.getLatencySamples(), 128);
    plugin.reportNoticedProcessingInfo(); // the older chain's notice
    EXPECT_EQ(plugin.getLatencySamples(), 128);
}

struct TailCase
{
    const char* preset;
    double expectedSeconds;
};

class ChainTail : public FrameworkTest, public testing::WithParamInterface<TailCase>
{
};

TEST_P(ChainTail, IsTheSumOfWhatItsProcessorsRingPlusItsLatency)
{
    TestPlugin plugin;
    plugin.selectPreset(GetParam().preset);
    const double expected = GetParam().expectedSeconds;
    if (std::isinf(expected))
        EXPECT_EQ(plugin.getTailLengthSeconds(), expected);
    else
        EXPECT_NEAR(plugin.getTailLengthSeconds(), expected, 1.0e-6) << GetParam().preset;
}

INSTANTIATE_TEST_SUITE_P(Framework, ChainTail,
                         testing::Values(TailCase { "One", 0.0 },                // no memory
                                         TailCase { "Fixed", 0.0 },              //
                                         TailCase { "Latent", 128.0 / 48000.0 }, // look-ahead only
                                         // 1 + 2 * 0.67 s, then 64 + 201 samples of latency at 48 kHz
                                         TailCase { "Ring", 1.0 + 2.0 * 0.67 + 265.0 / 48000.0 },
                                         TailCase { "Endless", std::numeric_limits<double>::infinity() }));

TEST_F(FrameworkTest, TheOneProgramIsNamedAfterThePlugin)
{
    TestPlugin plugin;
    EXPECT_EQ(plugin.getNumPrograms(), 1);
    EXPECT_EQ(plugin.getCurrentProgram(), 0);
    EXPECT_EQ(plugin.getProgramName(0), "Test");
}

TEST_F(FrameworkTest, MalformedPresetTextsLeaveTheEffectUnchanged)
{
    TestPlugin plugin;
    const auto before = plugin.getCurrentEffect();
    plugin.setProcessorParameter(0, "Freq", { 700.0f, 700.0f }); // an edit of the loaded description stays too
    const auto edited = plugin.getCurrentDescription();
    for (const std::string& text :
         { std::string(), std::string("not xml at all <"), std::string("<Other Id=\"1\" Name=\"X\"/>"),
           document("NoId", "<Processor Name=\"Recorder\"/>", ""),
           std::string("<MixerEffect Id=\"1\"><Processor Name=\"Recorder\"/></MixerEffect>") })
    {
        plugin.loadEffectXml(text);
        const auto after = plugin.getCurrentEffect();
        EXPECT_EQ(after.name, before.name) << text;
        EXPECT_EQ(after.color, before.color) << text;
        EXPECT_TRUE(sameDescription(plugin.getCurrentDescription(), edited)) << text;
    }

    // The rebuild that follows builds the previous effect again.
    plugin.rebuildProcessorChain();
    EXPECT_EQ(plugin.getNewestChainNumProcessors(), 1);
}

TEST_F(FrameworkTest, UnknownPresetNameBuildsThePreviousEffectAgain)
{
    TestPlugin plugin;
    plugin.loadEffectXml(""); // as a choice without a text would
    plugin.rebuildProcessorChain();
    EXPECT_EQ(plugin.getCurrentEffect().name, "One");
    EXPECT_EQ(plugin.getNewestChainNumProcessors(), 1);
}

TEST_F(FrameworkTest, SetProcessorParameterStoresQueuesAndSurvivesRebuild)
{
    TestPlugin plugin;
    auto buffer = ones(2, 16);
    runBlock(plugin, buffer);

    plugin.setProcessorParameter("Freq", { 800.0f, 800.0f });
    auto changes = plugin.getPendingChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].processorIndex, 0);
    EXPECT_EQ(changes[0].parameterIndex, 1);
    EXPECT_FLOAT_EQ(changes[0].value, 800.0f);
    EXPECT_FLOAT_EQ(plugin.getCurrentDescription().processors[0].params[1].value0, 800.0f);

    plugin.prepareToPlay(48000.0, 512); // a rebuild of the same preset keeps it
    EXPECT_FLOAT_EQ(plugin.getNewestChainParameter(0, 1), 800.0f);

    plugin.selectPreset("Two");
    plugin.selectPreset("One"); // another preset brings back the document's value
    EXPECT_FLOAT_EQ(plugin.getCurrentDescription().processors[0].params[1].value0, 500.0f);
}

TEST_F(FrameworkTest, SetProcessorParameterAppendsUnknownNamesAndIgnoresBadPositions)
{
    TestPlugin plugin;
    auto buffer = ones(2, 16);
    runBlock(plugin, buffer);

    plugin.setProcessorParameter(0, "gain", { 3.0f, 3.0f }); // not in the document; the processor has it
    auto description = plugin.getCurrentDescription();
    ASSERT_EQ(description.processors[0].params.size(), 3u);
    EXPECT_EQ(description.processors[0].params[2].name, "gain");
    auto changes = plugin.getPendingChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].parameterIndex, 2);

    plugin.setProcessorParameter(0, "NoSuchParameter", { 1.0f, 1.0f }); // appended, never queued
    EXPECT_EQ(plugin.getPendingChanges().size(), 1u);
    EXPECT_EQ(plugin.getCurrentDescription().processors[0].params.size(), 4u);

    plugin.setProcessorParameter(1, "Gain", { 1.0f, 1.0f });
    plugin.setProcessorParameter(-1, "Gain", { 1.0f, 1.0f });
    EXPECT_EQ(plugin.getPendingChanges().size(), 1u);
    EXPECT_EQ(plugin.getCurrentDescription().processors.size(), 1u);
}

TEST_F(FrameworkTest, WithoutAmountTheSmallerValueIsSentAndNoAmountFollowsARebuild)
{
    TestPlugin plugin(false);
    auto buffer = ones(2, 16);
    runBlock(plugin, buffer);
    EXPECT_TRUE(plugin.getPendingChanges().empty()); // no Amount: the rebuild queued nothing

    plugin.setProcessorParameter(0, "Gain", { 1.5f, 0.25f });
    const auto changes = plugin.getPendingChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FLOAT_EQ(changes[0].value, 0.25f);
}

TEST_F(FrameworkTest, ResetResetsEveryProcessorOfTheActiveChain)
{
    TestPlugin plugin;
    plugin.selectPreset("Two");
    auto buffer = ones(2, 16);
    runBlock(plugin, buffer);
    clearLog();
    plugin.reset();
    EXPECT_EQ(eventsOfType(RecordedEvent::Reset).size(), 2u);
}

TEST_F(FrameworkTest, BufferWithFewerChannelsThanTheChainIsLeftAlone)
{
    TestPlugin plugin; // stereo chain
    plugin.setAmount(0.0f);
    auto buffer = ones(1, 64);
    runBlock(plugin, buffer);
    EXPECT_FLOAT_EQ(buffer.getSample(0, 10), 1.0f);
    juce::AudioBuffer<float> none(0, 64);
    runBlock(plugin, none);
}

TEST_F(FrameworkTest, TheBlockEntryLeavesTheReplacedChainToTheMessageThread)
{
    TestPlugin plugin;
    auto buffer = ones(2, 16);
    runBlock(plugin, buffer);     // the default chain: one processor
    plugin.releaseRetiredChain(); // the empty chain the processor started with
    plugin.selectPreset("Two");
    runBlock(plugin, buffer); // adopts the two-processor chain; the replaced one fades out
    EXPECT_EQ(liveRecorders(), 3);
    afterTheCrossfade(plugin);
    EXPECT_EQ(liveRecorders(), 3) << "the audio thread destroys nothing";
    EXPECT_EQ(plugin.getNumRetiredChains(), 1);
    plugin.releaseRetiredChain();
    EXPECT_EQ(liveRecorders(), 2);

    // Two hand-overs before the timer comes round: the second rebuild, on the message thread, destroys what the
    // block entry set aside after the first.
    plugin.selectPreset("One");
    afterTheCrossfade(plugin);
    EXPECT_EQ(liveRecorders(), 3); // One's recorder and the retired Two's
    plugin.selectPreset("Two");
    EXPECT_EQ(liveRecorders(), 3); // the new Two's and One's; the retired Two went with the rebuild
    afterTheCrossfade(plugin);
    EXPECT_EQ(liveRecorders(), 3);
    EXPECT_EQ(plugin.getNumRetiredChains(), 1);
    plugin.releaseRetiredChain();
    EXPECT_EQ(liveRecorders(), 2);
}

TEST_F(FrameworkTest, DestroyingWhileAChainWaitsDestroysEveryProcessor)
{
    {
        TestPlugin plugin;
        auto buffer = ones(2, 16);
        runBlock(plugin, buffer);
        plugin.selectPreset("Two");
        EXPECT_TRUE(plugin.hasWaitingChain());
        EXPECT_EQ(liveRecorders(), 3);
    }
    EXPECT_EQ(liveRecorders(), 0);
}

struct LayoutCase
{
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
    bool accepted;
};

class BusesLayout : public FrameworkTest, public testing::WithParamInterface<LayoutCase>
{
};

TEST_P(BusesLayout, AcceptsEqualMonoOrStereoOnly)
{
    TestPlugin plugin;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(GetParam().input);
    layout.outputBuses.add(GetParam().output);
    EXPECT_EQ(plugin.isBusesLayoutSupported(layout), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Framework, BusesLayout,
    testing::Values(LayoutCase { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
                    LayoutCase { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
                    LayoutCase { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
                    LayoutCase { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
                    LayoutCase { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), false },
                    LayoutCase { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(),
                                 false }));

} // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "PresetTestPlugin.h"
#include "core/TestProcessors.h"
#include "core/TryLockFor.h"
#include "framework/handover/ChainHandOver.h"
#include "framework/PluginProcessorBase.h"
#include "plugins/one-knob/OneKnobProcessor.h"

namespace juce
{
// JUCE's own step of its message loop (juce_events, Linux); the plug-ins' shared code leaves modal loops out.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{

using Processor = Velmora::Tonalis::PluginProcessor;

bool processorRegistered(const char* key)
{
    void* handle = orvane::dspprocessors::createProcessor(key);
    orvane::dspprocessors::deleteProcessor(handle);
    return handle != nullptr;
}

} // namespace

// A new instance has queued Presence's Amount values (Gain and Q) and run no block. Choosing "Sub Bass",
// whose Q is fixed at 1, must not hand Presence's Q to the new chain: it would override the fixed value.
// Restoring a state into a fresh instance does exactly this (found by the host test on Compress).
TEST(ChainHandOver, ChangesQueuedForTheReplacedChainAreDropped)
{
    if (!processorRegistered("ParametricEqBand"))
        GTEST_SKIP() << "needs the ParametricEqBand processor";

    Processor p;
    ASSERT_FALSE(p.getPendingChanges().empty());
    auto& preset = *dynamic_cast<juce::AudioParameterChoice*>(p.getValueTreeState().getParameter("Preset"));
    preset = 13; // "Sub Bass": Freq 30 -> 40, Gain 0 -> 6, Q 1
    ASSERT_EQ(p.getCurrentEffect().name, "Sub Bass");

    std::set<int> parameters;
    for (const auto& change : p.getPendingChanges())
        parameters.insert(change.parameterIndex);
    EXPECT_EQ(parameters, (std::set<int> { 0, 1 })); // Freq and Gain; no Q
}

//==============================================================================
// Two kinds of processor with a parameter 0 of disjoint ranges, so that a change computed for one and handed to
// the other shows: each counts the values it receives that were never meant for it. A third holds its build in
// prepare until the test lets it go, so a test can act while a rebuild is half done.

namespace
{

using namespace velmora_test;
using Velmora::PluginProcessorBase;

std::atomic<int>& misdelivered()
{
    static std::atomic<int> count { 0 };
    return count;
}

/** Set while a test's audio thread runs a block or host automation. */
thread_local bool onTestAudioThread = false;

/** Processors destroyed on the audio thread: never any, since destroying one can wait on a process-wide lock. */
std::atomic<int>& destroyedOnAudioThread()
{
    static std::atomic<int> count { 0 };
    return count;
}

/** Processors created on the audio thread: never any, since a chain is built elsewhere. */
std::atomic<int>& createdOnAudioThread()
{
    static std::atomic<int> count { 0 };
    return count;
}

/** Counts what happens to it on a test's audio thread. */
struct AudioThreadWatch
{
    AudioThreadWatch()
    {
        if (onTestAudioThread)
            ++createdOnAudioThread();
    }
    ~AudioThreadWatch()
    {
        if (onTestAudioThread)
            ++destroyedOnAudioThread();
    }
};

/** "Gain" 0 to 2 and "Freq" 20 to 20000 (the presets move Gain from 0 to 2). */
class AlphaProcessor : public orvane::dspprocessors::Processor
{
public:
    AlphaProcessor()
    {
        defineParameter(0, "Gain", { 0.0f, 2.0f }, 1.0f, 0);
        defineParameter(1, "Freq", { 20.0f, 20000.0f }, 1000.0f, 0);
    }
    void setParameter(int kind, int index, float value) override
    {
        if (kind == PropertyKind::Parameter && index == 0 && !(value >= 0.0f && value <= 2.0f))
            ++misdelivered();
        orvane::dspprocessors::Processor::setParameter(kind, index, value);
    }
    void process(float** channels, int numSamples) override
    {
        for (int ch = 0; ch < 2; ++ch)
            if (channels[ch] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    channels[ch][i] *= parameters[0].value;
    }

private:
    AudioThreadWatch watch;
};

/** "Level" -100 to -50 (the presets move it over the whole range). */
class BetaProcessor : public orvane::dspprocessors::Processor
{
public:
    BetaProcessor() { defineParameter(0, "Level", { -100.0f, -50.0f }, -75.0f, 0); }
    void setParameter(int kind, int index, float value) override
    {
        if (kind == PropertyKind::Parameter && index == 0 && !(value >= -100.0f && value <= -50.0f))
            ++misdelivered();
        orvane::dspprocessors::Processor::setParameter(kind, index, value);
    }
    void process(float**, int) override {}

private:
    AudioThreadWatch watch;
};

/** A look-ahead of 32 samples, for a latency to report. */
class LagProcessor : public NullProcessor
{
public:
    void getProcessingInfo(ProcessingInfoStruct* info) const override
    {
        info->latencySamples = 32;
        info->tempoSynced = false;
    }

private:
    AudioThreadWatch watch;
};

/** Its prepare waits while the gate is closed. */
class Gate
{
public:
    static Gate& instance()
    {
        static Gate gate;
        return gate;
    }
    void close()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        holdOnlyOne = false;
        waiting = 0;
    }
    /** Holds the next build that comes, and lets every later one through. */
    void closeForOne()
    {
        close();
        const std::lock_guard<std::mutex> lock(mutex);
        holdOnlyOne = true;
    }
    void open()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            closed = false;
        }
        changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (holdOnlyOne && waiting > 0)
            return;
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return !closed; });
    }
    /** Waits until a build is held at the gate. */
    bool awaitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return waiting > 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool holdOnlyOne = false;
    int waiting = 0;
};

class GateProcessor : public NullProcessor
{
public:
    bool prepare(int, int, double, int) override
    {
        Gate::instance().pass();
        return true;
    }
};

/** Delays its input by a sample per 48 kHz of its rate (one at 48 kHz, two at 96 kHz) and reports that latency: what
    it plays first after a reset is silence, so that a chain of before a restart shows in the first samples after
    it. */
class StepProcessor : public NullProcessor
{
public:
    bool prepare(int, int, double sampleRate, int) override
    {
        delaySamples = std::clamp(static_cast<int>(std::lround(sampleRate / 48000.0)), 1, maxDelay);
        return true;
    }
    void reset() override
    {
        for (auto& line : lines)
            line.fill(0.0f);
    }
    void getProcessingInfo(ProcessingInfoStruct* info) const override
    {
        info->latencySamples = delaySamples;
        info->tempoSynced = false;
    }
    void process(float** channels, int numSamples) override
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            if (channels[ch] == nullptr)
                continue;
            auto& line = lines[static_cast<size_t>(ch)];
            for (int i = 0; i < numSamples; ++i)
            {
                const float out = line[static_cast<size_t>(delaySamples - 1)];
                for (int k = delaySamples - 1; k > 0; --k)
                    line[static_cast<size_t>(k)] = line[static_cast<size_t>(k - 1)];
                line[0] = channels[ch][i];
                channels[ch][i] = out;
            }
        }
    }

private:
    static constexpr int maxDelay = 4;
    int delaySamples = 1;
    std::array<std::array<float, maxDelay>, 2> lines {};
};

const ProcessorRegistration handOverTable[] = {
    { "Alpha", [] { return static_cast<ProcessorBase*>(new AlphaProcessor()); } },
    { "Beta", [] { return static_cast<ProcessorBase*>(new BetaProcessor()); } },
    { "Gate", [] { return static_cast<ProcessorBase*>(new GateProcessor()); } },
    { "Lag", [] { return static_cast<ProcessorBase*>(new LagProcessor()); } },
    { "Step", [] { return static_cast<ProcessorBase*>(new StepProcessor()); } },
};

ProcessorRegistry& handOverRegistry()
{
    static ProcessorRegistry registry(handOverTable, std::size(handOverTable));
    return registry;
}

std::string document(const std::string& name, const std::string& processors)
{
    return "<?xml version=\"1.0\"?>\n<MixerEffect Name=\"" + name + "\" Id=\"1\">" + processors + "</MixerEffect>";
}

// "A" and "B" put different processors at positions 0 and 1, as Chorus's two kinds of preset do.
const std::map<std::string, std::string> handOverPresets = {
    { "A", document("A", "<Processor Name=\"Alpha\"><Param Name=\"Gain\" Value=\"0|2\"/></Processor>"
                         "<Processor Name=\"Beta\"><Param Name=\"Level\" Value=\"-100|-50\"/></Processor>") },
    { "B", document("B", "<Processor Name=\"Beta\"><Param Name=\"Level\" Value=\"-100|-50\"/></Processor>"
                         "<Processor Name=\"Alpha\"><Param Name=\"Gain\" Value=\"0|2\"/></Processor>") },
    { "G", document("G", "<Processor Name=\"Gate\"/><Processor Name=\"Alpha\"><Param Name=\"Gain\" Value=\"0|2\"/>"
                         "<Param Name=\"Freq\" Value=\"500\"/></Processor>") },
    { "L", document("L", "<Processor Name=\"Lag\"/><Processor Name=\"Alpha\"><Param Name=\"Gain\" Value=\"0|2\"/>"
                         "</Processor>") },
    { "S", document("S", "<Processor Name=\"Gate\"/><Processor Name=\"Step\"/>") },
    { "Q", document("Q", "<Processor Name=\"Step\"/><Processor Name=\"Alpha\"><Param Name=\"Gain\" Value=\"0|2\"/>"
                         "</Processor>") },
};

class HandOverPlugin : public PresetTestPlugin
{
public:
    HandOverPlugin() : PresetTestPlugin(handOverRegistry(), { handOverPresets, "A", 67.0f, true, "HandOver" }) {}
};

class HandOver : public testing::Test
{
protected:
    void SetUp() override
    {
        misdelivered() = 0;
        destroyedOnAudioThread() = 0;
        createdOnAudioThread() = 0;
    }
    void TearDown() override { Gate::instance().open(); }
};

/** One thread that runs the calls handed to it, one at a time, as a host's audio thread runs blocks and the
    automation before them: each call is a host's process call (JUCE's VST 3 client marks it so). */
class AudioThread
{
public:
    AudioThread()
        : worker(
              [this]
              {
                  onTestAudioThread = true;
                  std::unique_lock<std::mutex> lock(mutex);
                  for (;;)
                  {
                      changed.wait(lock, [this] { return stop || task != nullptr; });
                      if (task == nullptr)
                          return;
                      {
                          const Velmora::AudioThreadScope processCall;
                          task();
                      }
                      task = nullptr;
                      changed.notify_all();
                  }
              })
    {
    }
    ~AudioThread()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        worker.join();
    }
    void run(std::function<void()> call)
    {
        std::unique_lock<std::mutex> lock(mutex);
        task = std::move(call);
        changed.notify_all();
        changed.wait(lock, [this] { return task == nullptr; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> task;
    bool stop = false;
    std::thread worker;
};

/** Runs a call on another thread and answers whether it finished within ten seconds. */
template <typename Call> bool finishesWhileABuildIsHeld(Call&& call)
{
    auto done = std::async(std::launch::async, std::forward<Call>(call));
    const bool finished = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    Gate::instance().open(); // a call that waits for the build is let go, so the test can end
    done.wait();
    return finished;
}

} // namespace

// The message thread switches between two presets as fast as it can while the audio thread runs blocks and
// automates Amount: every change must reach the chain it was computed for, never the other kind of processor
// at the same position.
TEST_F(HandOver, EveryChangeReachesTheChainItWasQueuedFor)
{
    HandOverPlugin plugin;
    plugin.setRateAndBufferSizeDetails(48000.0, 64);
    plugin.prepareToPlay(48000.0, 64);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio(
        [&]
        {
            // Short blocks, so that many block entries meet the hand-overs.
            juce::AudioBuffer<float> buffer(2, 16);
            std::mt19937 random(3u);
            for (int n = 0; !stop.load(); ++n)
            {
                buffer.clear();
                if (n % 8 == 0)
                    plugin.setAmount(static_cast<float>(random() % 101)); // host automation
                plugin.block(buffer);
                ++blocks;
            }
        });

    for (int i = 0; i < 60000 || blocks.load() < 2000; ++i)
        plugin.select(i % 2 == 0 ? "B" : "A");
    stop = true;
    audio.join();

    EXPECT_EQ(misdelivered().load(), 0);

    // Once both stop, the chain runs the last preset ("A") at the last Amount, once the chains it replaced have
    // faded out (480 samples at 48 kHz each, after the newest was adopted).
    plugin.setAmount(25.0f);
    juce::AudioBuffer<float> buffer(2, 1024);
    for (int b = 0; b < 3; ++b)
        plugin.block(buffer);
    EXPECT_FALSE(plugin.hasWaitingChain());
    EXPECT_EQ(plugin.getCurrentEffect().name, "A");
    EXPECT_FLOAT_EQ(plugin.getNewestChainParameter(0, 0), 0.5f); // Gain at Amount 25
    EXPECT_FLOAT_EQ(plugin.getNewestChainParameter(1, 0), -87.5f);
}

// While another thread is half way through building a chain, nothing the audio thread calls may wait for it.
TEST_F(HandOver, AudioThreadCallsNeverWaitForARebuild)
{
    HandOverPlugin plugin;
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    plugin.block(buffer);

    Gate::instance().close();
    std::thread editor([&plugin] { plugin.select("G"); });
    ASSERT_TRUE(Gate::instance().awaitHeld());

    EXPECT_TRUE(finishesWhileABuildIsHeld(
        [&plugin]
        {
            juce::AudioBuffer<float> block(2, 64);
            block.clear();
            plugin.setAmount(10.0f);
            plugin.applyAmount(20.0f);
            plugin.setProcessorParameter(0, "Gain", { 1.5f, 1.5f });
            plugin.block(block);
        }));
    editor.join();
    EXPECT_EQ(plugin.getCurrentEffect().name, "G");
}

// A rebuild of the same description (prepareToPlay) is held while the plug-in sets a named parameter and the
// host moves Amount; the block that runs meanwhile hands both to the old chain. The new chain must start on them.
TEST_F(HandOver, EditsMadeWhileAChainIsBuiltReachIt)
{
    HandOverPlugin plugin;
    plugin.select("G");
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    plugin.block(buffer);

    Gate::instance().close();
    std::thread host([&plugin] { plugin.prepareToPlay(48000.0, 64); });
    ASSERT_TRUE(Gate::instance().awaitHeld());
    EXPECT_TRUE(finishesWhileABuildIsHeld(
        [&plugin]
        {
            juce::AudioBuffer<float> block(2, 64);
            block.clear();
            plugin.setProcessorParameter(1, "Freq", { 800.0f, 800.0f });
            plugin.setAmount(100.0f);
            plugin.block(block); // the old chain takes both
        }));
    host.join();

    ASSERT_TRUE(plugin.hasWaitingChain());
    EXPECT_FLOAT_EQ(plugin.getNewestChainParameter(1, 1), 800.0f); // Freq
    EXPECT_FLOAT_EQ(plugin.getNewestChainParameter(1, 0), 2.0f);   // Gain at Amount 100
    plugin.block(buffer);
    EXPECT_FLOAT_EQ(plugin.getNewestChainParameter(1, 1), 800.0f);
    EXPECT_FLOAT_EQ(plugin.getNewestChainParameter(1, 0), 2.0f);
}

// A chain still being built for a description that another thread has replaced meanwhile is never handed
// over: the newer description's chain is.
TEST_F(HandOver, AChainBuiltForAReplacedDescriptionIsDiscarded)
{
    HandOverPlugin plugin;
    Gate::instance().close();
    std::thread editor([&plugin] { plugin.select("G"); });
    ASSERT_TRUE(Gate::instance().awaitHeld());
    // Another thread loads and builds "B" meanwhile (through the framework: JUCE's parameter holds its own lock
    // while its listeners run, so a second "Preset" change would wait for the first in JUCE).
    EXPECT_TRUE(finishesWhileABuildIsHeld(
        [&plugin]
        {
            plugin.loadEffectXml(handOverPresets.at("B"));
            plugin.rebuildProcessorChain();
        }));
    editor.join();

    EXPECT_EQ(plugin.getCurrentEffect().name, "B");
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    plugin.block(buffer);
    EXPECT_FLOAT_EQ(plugin.getNewestChainParameter(0, 0), -100.0f + 50.0f * 0.67f); // Beta's Level
    EXPECT_EQ(misdelivered().load(), 0);
}

// A build held on another thread read 48 kHz; meanwhile the host prepares at 44.1 kHz and that build installs.
// When the held one finishes it must not replace the newer chain.
TEST_F(HandOver, AnOlderBuildNeverReplacesANewerOne)
{
    HandOverPlugin plugin;
    plugin.select("G");
    plugin.setRateAndBufferSizeDetails(48000.0, 64);
    plugin.prepareToPlay(48000.0, 64);

    Gate::instance().closeForOne();
    std::thread slow([&plugin] { plugin.rebuildProcessorChain(); });
    ASSERT_TRUE(Gate::instance().awaitHeld());
    plugin.setRateAndBufferSizeDetails(44100.0, 64);
    plugin.prepareToPlay(44100.0, 64);
    EXPECT_EQ(plugin.getNewestChainSampleRate(), 44100.0);
    Gate::instance().open();
    slow.join();

    EXPECT_EQ(plugin.getNewestChainSampleRate(), 44100.0);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    plugin.block(buffer);
    EXPECT_EQ(plugin.getNewestChainSampleRate(), 44100.0);
    EXPECT_FALSE(plugin.hasWaitingChain());
}

// prepareToPlay at 96 kHz builds its chain while another thread loads "Q" (whose own build comes after): when
// prepareToPlay returns, the chain that plays is prepared at 96 kHz, nothing of the 48 kHz stream before it is heard,
// and the host has been told its latency; then "Q" replaces it.
TEST_F(HandOver, ARestartOutlastsADescriptionLoadedDuringItsBuild)
{
    HandOverPlugin plugin;
    plugin.select("S");
    plugin.setRateAndBufferSizeDetails(48000.0, 64);
    plugin.prepareToPlay(48000.0, 64);
    EXPECT_EQ(plugin.getLatencySamples(), 1);
    juce::AudioBuffer<float> buffer(2, 64);
    const auto fill = [&buffer](float value)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), value, buffer.getNumSamples());
    };
    fill(1.0f);
    plugin.block(buffer);
    plugin.block(buffer); // the 48 kHz chain holds a 1.0 in its line

    Gate::instance().closeForOne();
    std::thread host(
        [&plugin]
        {
            plugin.setRateAndBufferSizeDetails(96000.0, 64);
            plugin.prepareToPlay(96000.0, 64);
        });
    ASSERT_TRUE(Gate::instance().awaitHeld());
    std::thread editor([&plugin] { plugin.loadEffectXml(handOverPresets.at("Q")); });
    editor.join();
    Gate::instance().open();
    host.join();

    EXPECT_EQ(plugin.getNewestChainSampleRate(), 96000.0);
    EXPECT_EQ(plugin.getLatencySamples(), 2) << "prepareToPlay tells the host its chain's latency";
    fill(1.0f);
    plugin.block(buffer);
    EXPECT_EQ(buffer.getSample(0, 0), 0.0f) << "the first sample after the restart comes from a fresh chain";
    EXPECT_EQ(buffer.getSample(1, 1), 0.0f);
    // A stream restarted in the middle of a signal fades its chain in after its latency.
    EXPECT_GT(buffer.getSample(0, 63), 0.0f);
    EXPECT_LT(buffer.getSample(0, 63), 0.2f);

    // The description loaded meanwhile is built next, and replaces the restart's chain.
    plugin.rebuildProcessorChain();
    EXPECT_EQ(plugin.getCurrentEffect().name, "Q");
    EXPECT_EQ(plugin.getNewestChainSampleRate(), 96000.0);
    EXPECT_EQ(plugin.getNewestChainNumProcessors(), 2);
    for (int b = 0; b < 20; ++b)
    {
        fill(0.5f);
        plugin.block(buffer);
    }
    EXPECT_NEAR(buffer.getSample(0, 63), 0.5f * 2.0f * 0.67f, 1.0e-4f) << "Q's Alpha at Amount 67";
    EXPECT_EQ(misdelivered().load(), 0);
}

// Presets stepped through faster than the message thread's timer comes round, by the editor and by host
// automation on the audio thread, two and three hand-overs at a time, while the chains they replace still fade
// out: the audio thread builds and destroys no chain. Automation only asks; the timer builds what it asked last,
// and destroys what the block entry set aside.
TEST_F(HandOver, TheAudioThreadNeverDestroysAChain)
{
    HandOverPlugin plugin;
    plugin.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    AudioThread audio;
    const auto onAudioThread = [&audio](std::function<void()> call) { audio.run(std::move(call)); };
    const auto block = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.5f, buffer.getNumSamples());
        plugin.block(buffer);
    };
    // A crossfade takes 480 samples at 48 kHz: eight blocks of 64 and then some.
    const auto untilTheFadesEnd = [&]
    {
        for (int b = 0; b < 16; ++b)
            onAudioThread(block);
    };
    onAudioThread(block);

    for (const int handOvers : { 2, 3 })
    {
        for (int k = 0; k < handOvers; ++k)
        {
            plugin.select(k % 2 == 0 ? "B" : "A"); // the editor
            onAudioThread(block);
            onAudioThread(
                [&]
                {
                    plugin.automate(k % 2 == 0 ? "A" : "B"); // host automation, then its block
                    plugin.automate(k % 2 == 0 ? "B" : "A"); // a second before the block: only the last is built
                    block();
                });
            EXPECT_TRUE(plugin.isPresetRequestWaiting());
            EXPECT_EQ(plugin.getCurrentEffect().name, k % 2 == 0 ? "B" : "A") << "the old chain plays on";
            plugin.buildRequestedPreset(); // the timer
            EXPECT_EQ(plugin.getCurrentEffect().name, k % 2 == 0 ? "B" : "A");
            onAudioThread(block);
        }
        EXPECT_EQ(createdOnAudioThread().load(), 0) << handOvers << " hand-overs";
        EXPECT_EQ(destroyedOnAudioThread().load(), 0) << handOvers << " hand-overs";
        untilTheFadesEnd();
        EXPECT_GT(plugin.getNumRetiredChains(), 0);
        plugin.releaseRetiredChain(); // the timer comes round
        EXPECT_EQ(plugin.getNumRetiredChains(), 0);
    }

    // More hand-overs than chains can fade out at once: the newest chain waits until one has faded out, rather
    // than the audio thread cutting one off or destroying it.
    for (int k = 0; k < 5; ++k)
    {
        plugin.select(k % 2 == 0 ? "A" : "B");
        onAudioThread(block);
    }
    EXPECT_TRUE(plugin.hasWaitingChain()) << "four chains fade out at a time";
    untilTheFadesEnd();
    EXPECT_FALSE(plugin.hasWaitingChain());
    EXPECT_EQ(plugin.getCurrentEffect().name, "A");
    EXPECT_FLOAT_EQ(buffer.getSample(0, 63), 0.5f * 1.34f) << "A's Gain at Amount 67, alone";

    EXPECT_EQ(createdOnAudioThread().load(), 0);
    EXPECT_EQ(destroyedOnAudioThread().load(), 0);
    EXPECT_EQ(misdelivered().load(), 0);
}

/** Records the threads the processor told of a latency change on. */
class LatencyReports : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (!details.latencyChanged)
            return;
        const std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    }
    std::set<std::thread::id> reportingThreads()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

// Hosts run each block on whichever thread of a pool is free, and host automation arrives inside the block's
// process call from the very first block on: none of those threads builds, destroys or reports a chain; the
// message thread's timer does, and the host hears of every latency from there.
TEST_F(HandOver, APoolOfAudioThreadsNeverBuildsDestroysOrReports)
{
    for (const int poolSize : { 2, 3 })
    {
        HandOverPlugin plugin;
        plugin.prepareToPlay(48000.0, 64);
        LatencyReports reports;
        plugin.addListener(&reports);
        std::vector<std::unique_ptr<AudioThread>> pool;
        for (int t = 0; t < poolSize; ++t)
            pool.push_back(std::make_unique<AudioThread>());

        const char* presets[] = { "L", "B", "L", "A" };
        juce::AudioBuffer<float> buffer(2, 64);
        for (int b = 0; b < 48; ++b)
        {
            pool[static_cast<size_t>(b % poolSize)]->run(
                [&]
                {
                    if (b % 6 == 0)
                        plugin.automate(presets[(b / 6) % 4]);
                    buffer.clear();
                    plugin.block(buffer);
                });
            if (b % 6 == 2)
            {
                // The timer comes round.
                plugin.buildRequestedPreset();
                plugin.reportNoticedProcessingInfo();
                plugin.releaseRetiredChain();
            }
        }
        plugin.removeListener(&reports);

        EXPECT_EQ(createdOnAudioThread().load(), 0) << poolSize << " threads";
        EXPECT_EQ(destroyedOnAudioThread().load(), 0) << poolSize << " threads";
        EXPECT_EQ(reports.reportingThreads(), std::set<std::thread::id> { std::this_thread::get_id() })
            << "the latencies of L (32) and the others (0) reach the host from the message thread only";
        EXPECT_EQ(plugin.getCurrentEffect().name, "A");
        EXPECT_EQ(plugin.getLatencySamples(), 0);
    }
}

//==============================================================================
// The hand-over on its own.

namespace
{

Velmora::ChainSlot slotWithLine(float historyValue)
{
    Velmora::ChainSlot slot;
    slot.chain = std::make_unique<orvane::dspprocessors::ProcessorChain>();
    slot.dry = std::make_unique<Velmora::DryLine>(16);
    std::vector<float> history(16, historyValue);
    float* channels[2] = { history.data(), history.data() };
    slot.dry->write(channels, 16);
    return slot;
}

bool installSlot(Velmora::ChainHandOver& handOver, Velmora::ChainSlot& slot, std::uint64_t build,
                 std::vector<Velmora::ChainSlot>& released)
{
    slot.serial = build;
    return handOver.install(slot, true, released, [] { return true; });
}

} // namespace

TEST(ChainHandOverAlone, ABuildInstallsOnlyWhenNoLaterStartedBuildHas)
{
    Velmora::ChainHandOver handOver(slotWithLine(0.0f));
    const auto first = handOver.startBuild();
    const auto second = handOver.startBuild();
    std::vector<Velmora::ChainSlot> released;
    auto newer = slotWithLine(2.0f);
    auto older = slotWithLine(1.0f);
    EXPECT_TRUE(installSlot(handOver, newer, second, released));
    EXPECT_FALSE(installSlot(handOver, older, first, released));
    EXPECT_NE(older.chain, nullptr) << "a refused chain stays with its builder";
    EXPECT_TRUE(handOver.adopt(0.01, true, nullptr).adopted);
    EXPECT_EQ(handOver.active().serial, second);
}

TEST(ChainHandOverAlone, AdoptionCarriesTheDryLineOverAndWaitsForRoom)
{
    Velmora::ChainHandOver handOver(slotWithLine(0.0f));
    std::vector<Velmora::ChainSlot> released;
    for (int k = 1; k <= 9; ++k)
    {
        auto slot = slotWithLine(0.0f);
        // Installed as the audio thread would: nothing put aside is destroyed.
        slot.serial = handOver.startBuild();
        ASSERT_TRUE(handOver.install(slot, false, released, [] { return true; }));
        const bool adopted = handOver.adopt(0.01, true, nullptr).adopted;
        EXPECT_EQ(adopted, k <= 8) << "room for eight chains put aside; hand-over " << k;
        if (k == 1)
        {
            // What the active chain's line hears now must still be there in the next chain's line.
            std::vector<float> ones(16, 1.0f);
            float* channels[2] = { ones.data(), ones.data() };
            handOver.active().dry->write(channels, 16);
        }
        if (k == 2)
        {
            std::vector<float> out(4, 0.0f);
            float* channels[2] = { out.data(), nullptr };
            handOver.active().dry->delay(channels, 4, 8);
            EXPECT_EQ(out, std::vector<float>(4, 1.0f)) << "the adopted chain's line continues the one it replaced";
        }
    }
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(handOver.getNumRetired(), 8);
    EXPECT_TRUE(handOver.hasWaitingChain());
    handOver.releaseRetired();
    EXPECT_EQ(handOver.getNumRetired(), 0);
    EXPECT_TRUE(handOver.adopt(0.01, true, nullptr).adopted);
    EXPECT_FALSE(handOver.hasWaitingChain());
}

//==============================================================================
// Hosts that bounce faster than real time while they say they play, and hosts that really play.

namespace
{

/** A block of 512 (or n) samples on the given audio thread, with the automation of "Preset" before it. */
void blockWithPreset(AudioThread& audio, HandOverPlugin& plugin, juce::AudioBuffer<float>& buffer,
                     const char* preset = nullptr)
{
    audio.run(
        [&]
        {
            if (preset != nullptr)
                plugin.automate(preset);
            buffer.clear();
            plugin.block(buffer);
        });
}

} // namespace

// A bounce in the host's real-time mode, as fast as the blocks can run: once the blocks have run well ahead of the
// clock (a second and a half of audio), every preset automated lands on the block it came with, built there, with no
// message thread ever coming round.
TEST_F(HandOver, ABounceFasterThanRealTimeLandsEveryAutomatedPresetOnItsBlock)
{
    HandOverPlugin plugin;
    plugin.prepareToPlay(48000.0, 512);
    ASSERT_FALSE(plugin.isNonRealtime());
    AudioThread audio;
    juce::AudioBuffer<float> buffer(2, 512);
    for (int b = 0; b < 200; ++b) // 2.13 s of audio, in far less
        blockWithPreset(audio, plugin, buffer);
    EXPECT_TRUE(plugin.isRendering());

    const char* presets[] = { "B", "L", "A", "B", "A", "L", "B", "A" };
    for (const char* preset : presets)
    {
        blockWithPreset(audio, plugin, buffer, preset);
        EXPECT_FALSE(plugin.isPresetRequestWaiting()) << preset;
        EXPECT_FALSE(plugin.hasWaitingChain()) << preset << " is adopted by its own block";
        EXPECT_EQ(plugin.getCurrentEffect().name, preset);
        blockWithPreset(audio, plugin, buffer);
    }
    EXPECT_GT(createdOnAudioThread().load(), 0) << "built in place, as an export is";
}

// The same automation from a host that plays in real time, its blocks paced by the clock: the audio thread builds
// and destroys nothing, and the message thread (here, this one, between blocks) builds every preset.
TEST_F(HandOver, BlocksPacedInRealTimeNeverBuildOnTheAudioThread)
{
    HandOverPlugin plugin;
    plugin.prepareToPlay(48000.0, 64);
    AudioThread audio;
    juce::AudioBuffer<float> buffer(2, 64);
    const char* presets[] = { "B", "L", "A", "B", "A", "L" };
    const auto start = std::chrono::steady_clock::now();
    const auto blockDuration = std::chrono::microseconds(64 * 1000000LL / 48000);
    for (int b = 0; b < 600; ++b) // 0.8 s
    {
        std::this_thread::sleep_until(start + b * blockDuration);
        blockWithPreset(audio, plugin, buffer, b % 100 == 50 ? presets[b / 100] : nullptr);
        if (b % 4 == 0)
            plugin.runMessageThreadWork();
    }
    plugin.runMessageThreadWork();
    blockWithPreset(audio, plugin, buffer);

    EXPECT_FALSE(plugin.isRendering());
    EXPECT_EQ(createdOnAudioThread().load(), 0);
    EXPECT_EQ(destroyedOnAudioThread().load(), 0);
    EXPECT_EQ(plugin.getCurrentEffect().name, "L");
}

//==============================================================================
// The shells' hooks run after the hand-over, off its lock.

namespace
{

/** Runs blocks on the audio thread from inside its hook, once armed: if the hook held a lock the block entry
    needs (to adopt the chain just installed, or to end a fade), those blocks would wait for the hook. */
class BusyHookPlugin : public HandOverPlugin
{
public:
    void onChainRebuilt(const Velmora::RebuiltChain& chain) override
    {
        if (!armed.exchange(false))
            return;
        builtFor = chain.generation;
        auto blocks = std::async(std::launch::async,
                                 [this]
                                 {
                                     for (int b = 0; b < 20; ++b)
                                         blockWithPreset(audio, *this, buffer);
                                 });
        blocksRanDuringTheHook = blocks.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        adoptedDuringTheHook = !hasWaitingChain();
        blocks.wait();
    }

    std::atomic<bool> armed { false };
    bool blocksRanDuringTheHook = false;
    bool adoptedDuringTheHook = false;
    std::uint64_t builtFor = 0;
    AudioThread audio;
    juce::AudioBuffer<float> buffer { 2, 64 };
};

} // namespace

TEST_F(HandOver, TheShellsHookRunsWithNoLockTheBlockEntryNeeds)
{
    BusyHookPlugin plugin;
    plugin.prepareToPlay(48000.0, 64);
    blockWithPreset(plugin.audio, plugin, plugin.buffer);
    plugin.armed = true;
    plugin.select("B"); // the editor: the hook runs on this thread once B's chain is installed
    EXPECT_TRUE(plugin.blocksRanDuringTheHook);
    EXPECT_TRUE(plugin.adoptedDuringTheHook) << "the block entry adopted B's chain while the hook ran";
    EXPECT_EQ(plugin.builtFor, plugin.getDescriptionGeneration()) << "the hook is told which description it built";
}

//==============================================================================
// Destroying a processor while the message thread works for it: the shell stops that work first, and waits for
// a run in progress, so the work never reaches a shell that is half gone.

namespace
{

class SlowShell : public HandOverPlugin
{
public:
    ~SlowShell() override
    {
        stopMessageThreadWork();
        shellGoing = true;
        // Everything of the shell goes after this line.
        EXPECT_FALSE(workRunning.load()) << "the message thread's work still ran in a shell being destroyed";
    }

    /** Asks the message thread for the shell's work, as the audio thread or a read-back does. */
    void poke() { wakeMessageThread(); }

    std::atomic<bool> started { false };
    std::atomic<bool> workRunning { false };
    std::atomic<bool> shellGoing { false };
    std::atomic<bool> workSawTheShellGoing { false };

protected:
    void handleMessageThreadWork() override
    {
        workRunning = true;
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        workSawTheShellGoing = shellGoing.load();
        workRunning = false;
    }
};

} // namespace

TEST_F(HandOver, DestroyingAShellWaitsForTheMessageThreadsWorkAndStopsIt)
{
    auto shell = std::make_unique<SlowShell>();
    auto* raw = shell.get();
    raw->poke();

    std::atomic<bool> destroyed { false };
    std::thread destroyer(
        [&]
        {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!raw->started.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            EXPECT_TRUE(raw->started.load()) << "the message thread was never woken";
            shell.reset(); // the host destroys the processor on another thread, while the work runs
            destroyed = true;
        });
    // This thread is the message thread: its loop runs the woken work.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!destroyed.load() && std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue(true);
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    // Nothing runs for it any more: the loop has nothing left to deliver.
    EXPECT_FALSE(juce::dispatchNextMessageOnSystemQueue(true));
}

//==============================================================================
// A host may delete the plug-in on another thread while it holds a lock of its own that its listener needs, the
// listener being called by the message thread's work at that moment (here, the latency of a preset built). The
// delete must not wait for the listener, nor the listener for the delete, and nothing reaches the host after it.

namespace
{

/** The host's side: told of a latency, it waits for the host's own lock (giving up after five seconds, so that a
    plug-in that deadlocks fails the test instead of hanging it). */
class HostLockListener : public juce::AudioProcessorListener
{
public:
    explicit HostLockListener(std::mutex& lock) : hostLock(lock) {}

    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (!details.latencyChanged)
            return;
        if (deleting.load())
            ++toldWhileDeleting;
        entered = true;
        // The host's other thread takes its lock now, to delete the plug-in.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!deleting.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        if (velmora_test::tryLockFor(hostLock, std::chrono::seconds(5)))
        {
            gotTheLock = true;
            hostLock.unlock();
        }
        returned = true;
    }

    std::mutex& hostLock;
    std::atomic<bool> entered { false };
    std::atomic<bool> gotTheLock { false };
    std::atomic<bool> returned { false };
    std::atomic<bool> deleting { false };
    std::atomic<int> toldWhileDeleting { 0 };
};

} // namespace

TEST_F(HandOver, AHostDeletingThePluginUnderItsOwnLockNeverWaitsForItsListener)
{
    // Whatever an earlier test left for this thread's loop is delivered first.
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
    auto plugin = std::make_unique<HandOverPlugin>();
    plugin->prepareToPlay(48000.0, 64);
    std::mutex hostLock;
    HostLockListener listener(hostLock);
    plugin->addListener(&listener);

    AudioThread audio;
    juce::AudioBuffer<float> buffer(2, 64);
    blockWithPreset(audio, *plugin, buffer, "L"); // built by the message thread: a latency of 32 for the host

    std::atomic<bool> deleted { false };
    std::thread host(
        [&]
        {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!listener.entered.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            const std::lock_guard<std::mutex> held(hostLock);
            listener.deleting = true;
            plugin->removeListener(&listener);
            plugin.reset();
            deleted = true;
        });
    // This thread is the message thread.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!(deleted.load() && listener.returned.load()) && std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue(true);
    host.join();

    EXPECT_TRUE(listener.entered.load()) << "the message thread never told the host of L's latency";
    EXPECT_TRUE(deleted.load());
    EXPECT_TRUE(listener.gotTheLock.load()) << "the delete waited for the host's listener, which waited for the delete";
    EXPECT_EQ(listener.toldWhileDeleting.load(), 0);
    EXPECT_FALSE(juce::dispatchNextMessageOnSystemQueue(true)) << "something of the plug-in still runs";
}

namespace
{

/** Counts its message-thread work. */
class CountingShell : public HandOverPlugin
{
public:
    void poke() { wakeMessageThread(); }
    std::atomic<int> runs { 0 };

protected:
    void handleMessageThreadWork() override { ++runs; }
};

} // namespace

// A wake-up asked for during a host's audio call reaches the message thread only once the call is over, so that its
// work never competes with the block it was asked in; outside one it is written at once.
TEST_F(HandOver, AWakeUpAskedForInAnAudioCallIsWrittenWhenTheCallEnds)
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
    CountingShell shell;
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
    shell.runs = 0;
    {
        const Velmora::AudioThreadScope processCall;
        {
            const Velmora::AudioThreadScope nested; // a call inside the host's process call
            shell.poke();
        }
        EXPECT_FALSE(juce::dispatchNextMessageOnSystemQueue(true)) << "woken during the audio call";
        EXPECT_EQ(shell.runs.load(), 0);
    }
    EXPECT_TRUE(juce::dispatchNextMessageOnSystemQueue(true)) << "the wake-up asked for was lost";
    EXPECT_EQ(shell.runs.load(), 1);

    shell.poke();
    EXPECT_TRUE(juce::dispatchNextMessageOnSystemQueue(true)) << "outside an audio call the wake-up is written at once";
    EXPECT_EQ(shell.runs.load(), 2);

    // A shell destroyed before the audio call ends leaves nothing to write.
    auto gone = std::make_unique<CountingShell>();
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
    {
        const Velmora::AudioThreadScope processCall;
        gone->poke();
        gone.reset();
    }
    EXPECT_FALSE(juce::dispatchNextMessageOnSystemQueue(true));
}

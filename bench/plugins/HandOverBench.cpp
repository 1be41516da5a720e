// How long the audio thread's block takes when it adopts a new chain whose predecessor holds FFT plans, while
// another thread of the process plans with FFTW_MEASURE (another plug-in in the host preparing). Each iteration
// is one, two or three hand-overs inside one period of the message thread's timer: a preset chosen on the
// message thread, then one 512-sample block on the audio thread; the timer's clean-up comes after the
// iteration. The time reported is that of the adopting blocks alone ("max_ms": the slowest); a block that
// destroyed a chain would wait there for the other thread's planning.
//
// Beside it, presets automated from the block entry, as a host's automation brings them inside its process call:
// each iteration is the automated change with its block and the blocks after it until the new chain plays alone
// (the message thread's timer builds the chain after the first of them, and the crossfade runs meanwhile). A
// block entry that built the chain itself would wait for the planner, and allocate.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fftw3.h>

#include "framework/PluginProcessorBase.h"

namespace
{

constexpr int kBlockSize = 512;
constexpr double kSampleRate = 48000.0;

std::string document(const std::string& name, const std::string& tuning)
{
    return "<?xml version=\"1.0\"?>\n<MixerEffect Name=\"" + name +
           "\" Id=\"1\"><Processor Name=\"Intonex\">"
           "<Param Name=\"Tuning\" Value=\"" +
           tuning + "\"/></Processor></MixerEffect>";
}

/** Plans an FFT of a size it has not planned before, with FFTW_MEASURE, again and again until stopped: FFTW's
    wisdom would answer a size it knows at once, so every plan holds the process-wide planner lock while FFTW
    measures (tens of milliseconds). */
class Planner
{
public:
    Planner()
        : worker(
              [this]
              {
                  std::vector<float> in(16384, 0.0f);
                  std::vector<fftwf_complex> out(8193);
                  for (int size = 8192; !stop.load(); size = size + 24 > 16384 ? 8192 : size + 24)
                      fftwf_destroy_plan(
                          fftwf_plan_dft_r2c_1d(size, in.data(), out.data(), FFTW_MEASURE | FFTW_UNALIGNED));
              })
    {
    }
    ~Planner()
    {
        stop = true;
        worker.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread worker;
};

/** The framework with two pitch-correcting presets, whose chains hold FFT plans. */
class FftChainPlugin : public Velmora::PluginProcessorBase
{
public:
    FftChainPlugin()
    {
        presetXmlByName = { { "A", document("A", "440") }, { "B", document("B", "432") } };
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "Preset", 1 }, "Preset",
                                                                juce::StringArray { "A", "B" }, 0));
        valueTreeState =
            std::make_unique<juce::AudioProcessorValueTreeState>(*this, nullptr, "Velmora", std::move(layout));
        preset = dynamic_cast<juce::AudioParameterChoice*>(valueTreeState->getParameter("Preset"));
        valueTreeState->addParameterListener("Preset", this);
        parameterChanged("Preset", 0.0f);
    }
    ~FftChainPlugin() override { valueTreeState->removeParameterListener("Preset", this); }

    const juce::String getName() const override { return "FftChain"; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    juce::RangedAudioParameter* getAmountParameter() override { return nullptr; }

    juce::AudioParameterChoice* preset = nullptr;
};

/** A thread that runs one block at a time when asked, and times it. */
class AudioThread
{
public:
    explicit AudioThread(FftChainPlugin& p) : plugin(p), worker([this] { loop(); }) {}
    ~AudioThread()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        changed.notify_all();
        worker.join();
    }
    /** Runs one block there and answers its duration in seconds; with a preset index, host automation chooses that
        preset inside the same process call first. */
    double block(int automatedPreset = -1)
    {
        std::unique_lock<std::mutex> lock(mutex);
        automated = automatedPreset;
        ++asked;
        changed.notify_all();
        changed.wait(lock, [this] { return done == asked; });
        return lastSeconds;
    }

private:
    void loop()
    {
        juce::AudioBuffer<float> buffer(2, kBlockSize);
        juce::MidiBuffer midi;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;)
        {
            changed.wait(lock, [this] { return finished || asked > done; });
            if (asked == done)
                return;
            buffer.clear();
            const auto start = std::chrono::steady_clock::now();
            {
                const Velmora::AudioThreadScope processCall;
                if (automated >= 0)
                    plugin.preset->setValueNotifyingHost(plugin.preset->convertTo0to1(static_cast<float>(automated)));
                plugin.processBlock(buffer, midi);
            }
            lastSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++done;
            changed.notify_all();
        }
    }

    FftChainPlugin& plugin;
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0, done = 0;
    int automated = -1;
    bool finished = false;
    double lastSeconds = 0.0;
    std::thread worker;
};

void AdoptingBlocksWhileAnotherThreadPlans(benchmark::State& state)
{
    const int handOvers = static_cast<int>(state.range(0));
    juce::ScopedJuceInitialiser_GUI juce;
    FftChainPlugin plugin;
    plugin.setRateAndBufferSizeDetails(kSampleRate, kBlockSize);
    plugin.prepareToPlay(kSampleRate, kBlockSize);
    AudioThread audio(plugin);
    audio.block();

    const Planner planner;

    double slowest = 0.0;
    int next = 1;
    for (auto _ : state)
    {
        double seconds = 0.0;
        for (int k = 0; k < handOvers; ++k)
        {
            *plugin.preset = next++ % 2;
            const double block = audio.block();
            seconds += block;
            slowest = std::max(slowest, block);
        }
        state.SetIterationTime(seconds);
        plugin.releaseRetiredChain(); // the timer comes round
    }
    state.counters["max_ms"] = slowest * 1e3;
}

void AutomatedPresetsWhileAnotherThreadPlans(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    FftChainPlugin plugin;
    plugin.setRateAndBufferSizeDetails(kSampleRate, kBlockSize);
    plugin.prepareToPlay(kSampleRate, kBlockSize);
    AudioThread audio(plugin);
    audio.block();
    const Planner planner;

    // The new chain fills its latency and crosses over within about 14 blocks.
    constexpr int blocksPerChange = 16;
    double slowest = 0.0;
    int next = 1;
    for (auto _ : state)
    {
        double seconds = audio.block(next++ % 2);
        slowest = std::max(slowest, seconds);
        for (int b = 1; b < blocksPerChange; ++b)
        {
            if (b == 1)
            {
                plugin.buildRequestedPreset(); // the timer comes round
                plugin.releaseRetiredChain();
            }
            const double block = audio.block();
            seconds += block;
            slowest = std::max(slowest, block);
        }
        state.SetIterationTime(seconds);
    }
    state.counters["max_ms"] = slowest * 1e3;
}

} // namespace

BENCHMARK(AutomatedPresetsWhileAnotherThreadPlans)->Iterations(20)->UseManualTime();
BENCHMARK(AdoptingBlocksWhileAnotherThreadPlans)->Arg(1)->Arg(2)->Arg(3)->Iterations(20)->UseManualTime();

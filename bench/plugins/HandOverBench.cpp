// How long the audio thread's block takes when it adopts a new chain whose predecessor holds FFT plans, while
// another thread of the process plans with FFTW_MEASURE (another plug-in in the host preparing). Each iteration
// is one, two or three hand-overs inside one period of the message thread's timer: a preset chosen on the
// message thread, then one 512-sample block on the audio thread; the timer's clean-up comes after the
// iteration. The time reported is that of the adopting blocks alone ("max_ms": the slowest); a block that
// destroyed a chain would wait there for the other thread's planning.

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
    /** Runs one block there and answers its duration in seconds. */
    double block()
    {
        std::unique_lock<std::mutex> lock(mutex);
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
            plugin.processBlock(buffer, midi);
            lastSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++done;
            changed.notify_all();
        }
    }

    FftChainPlugin& plugin;
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0, done = 0;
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

    std::atomic<bool> stop { false };
    std::thread planner(
        [&stop]
        {
            std::vector<float> in(8192, 0.0f);
            std::vector<fftwf_complex> out(4097);
            while (!stop.load())
                fftwf_destroy_plan(fftwf_plan_dft_r2c_1d(8192, in.data(), out.data(), FFTW_MEASURE | FFTW_UNALIGNED));
        });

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
    stop = true;
    planner.join();
    state.counters["max_ms"] = slowest * 1e3;
}

} // namespace

BENCHMARK(AdoptingBlocksWhileAnotherThreadPlans)->Arg(1)->Arg(2)->Arg(3)->Iterations(20)->UseManualTime();

// How long host automation of "Amount" takes on the audio thread while another thread rebuilds chains, beside
// the same call with nobody rebuilding. Each iteration is one automation call (the parameter's value set as
// JUCE's VST 3 wrapper sets it, which runs parameterChanged and queues the Amount values) followed by one
// 256-sample block at 48 kHz (about 5.3 ms of audio). The counters give the automation call's own duration:
// "p50_us", "p999_us" (99.9th percentile) and "max_us"; a call that waited for a rebuild would show the
// rebuild's duration there.
//
// Two cases: Tonalis, whose presets build in microseconds, switched by a message thread as fast as it can; and
// the framework over a processor whose preparation takes 2 ms (as a long reverb or a multi-band chain does),
// switched the same way.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <juce_events/juce_events.h>

#include "framework/PluginProcessorBase.h"
#include "plugins/one-knob/OneKnobProcessor.h"

namespace
{

constexpr int kBlockSize = 256;
constexpr double kSampleRate = 48000.0;
constexpr int kCalls = 4000;

using orvane::dspprocessors::ProcessorBase;
using orvane::dspprocessors::ProcessorRegistration;
using orvane::dspprocessors::ProcessorRegistry;

/** A gain whose preparation takes 2 ms of work. */
class SlowToPrepareProcessor : public orvane::dspprocessors::Processor
{
public:
    SlowToPrepareProcessor() { defineParameter(0, "Gain", { 0.0f, 2.0f }, 1.0f, 0); }
    bool prepare(int numIn, int numOut, double rate, int maxBlock) override
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < until)
        {
        }
        storeFormat(numIn, numOut, rate, maxBlock);
        return true;
    }
    void process(float** channels, int numSamples) override
    {
        for (int ch = 0; ch < 2; ++ch)
            if (channels[ch] != nullptr)
                for (int i = 0; i < numSamples; ++i)
                    channels[ch][i] *= parameters[0].value;
    }
};

const ProcessorRegistration slowTable[] = {
    { "Slow", [] { return static_cast<ProcessorBase*>(new SlowToPrepareProcessor()); } },
};

ProcessorRegistry& slowRegistry()
{
    static ProcessorRegistry registry(slowTable, std::size(slowTable));
    return registry;
}

/** The framework with "Preset" (two presets over the slow processor) and "Amount". */
class SlowPlugin : public Velmora::PluginProcessorBase
{
public:
    SlowPlugin() : PluginProcessorBase(slowRegistry())
    {
        for (const char* name : { "First", "Second" })
            presetXmlByName[name] = std::string("<MixerEffect Name=\"") + name +
                                    "\" Id=\"1\"><Processor Name=\"Slow\"><Param Name=\"Gain\" Value=\"0|2\"/>"
                                    "</Processor></MixerEffect>";
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "Preset", 1 }, "Preset",
                                                                juce::StringArray { "First", "Second" }, 0));
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "Amount", 1 }, "Amount",
                                                               juce::NormalisableRange<float>(0.0f, 100.0f), 67.0f));
        valueTreeState =
            std::make_unique<juce::AudioProcessorValueTreeState>(*this, nullptr, "Velmora", std::move(layout));
        amount = valueTreeState->getParameter("Amount");
        valueTreeState->addParameterListener("Preset", this);
        valueTreeState->addParameterListener("Amount", this);
        parameterChanged("Preset", 0.0f);
    }
    ~SlowPlugin() override
    {
        valueTreeState->removeParameterListener("Preset", this);
        valueTreeState->removeParameterListener("Amount", this);
    }
    const juce::String getName() const override { return "Slow"; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    juce::RangedAudioParameter* getAmountParameter() override { return amount; }
    juce::AudioProcessorValueTreeState& getValueTreeState() { return *valueTreeState; }

    juce::RangedAudioParameter* amount = nullptr;
};

/** The message thread's part: choose one preset after the other until told to stop. */
template <typename Plugin> class PresetSwitcher
{
public:
    PresetSwitcher(Plugin& pluginToUse, bool run) : plugin(pluginToUse)
    {
        if (run)
            thread = std::thread([this] { loop(); });
    }
    ~PresetSwitcher()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

private:
    void loop()
    {
        auto* preset = plugin.getValueTreeState().getParameter("Preset");
        const int steps = std::max(preset->getNumSteps(), 2);
        for (int i = 0; !stop.load(); ++i)
            preset->setValueNotifyingHost(static_cast<float>(i % steps) / static_cast<float>(steps - 1));
    }

    Plugin& plugin;
    std::atomic<bool> stop { false };
    std::thread thread;
};

template <typename Plugin> void measureAmountAutomation(benchmark::State& state, bool rebuilding)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Plugin plugin;
    plugin.setRateAndBufferSizeDetails(kSampleRate, kBlockSize);
    plugin.prepareToPlay(kSampleRate, kBlockSize);
    auto* amount = plugin.getAmountParameter();
    juce::AudioBuffer<float> buffer(2, kBlockSize);
    juce::MidiBuffer midi;

    std::vector<double> callMicroseconds;
    callMicroseconds.reserve(static_cast<size_t>(state.max_iterations));
    {
        PresetSwitcher<Plugin> switcher(plugin, rebuilding);
        float value = 0.0f;
        for (auto _ : state)
        {
            value = value > 0.9f ? 0.05f : value + 0.01f;
            const auto start = std::chrono::steady_clock::now();
            amount->setValueNotifyingHost(value);
            const auto end = std::chrono::steady_clock::now();
            callMicroseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());

            buffer.clear();
            plugin.processBlock(buffer, midi);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
        }
    }

    std::sort(callMicroseconds.begin(), callMicroseconds.end());
    auto percentile = [&](double p)
    {
        if (callMicroseconds.empty())
            return 0.0;
        const auto index = static_cast<size_t>(p * static_cast<double>(callMicroseconds.size() - 1));
        return callMicroseconds[index];
    };
    state.counters["p50_us"] = percentile(0.5);
    state.counters["p999_us"] = percentile(0.999);
    state.counters["max_us"] = callMicroseconds.empty() ? 0.0 : callMicroseconds.back();
}

void TonalisAmountAutomationIdle(benchmark::State& state)
{
    measureAmountAutomation<Velmora::Tonalis::PluginProcessor>(state, false);
}
void TonalisAmountAutomationWhilePresetsChange(benchmark::State& state)
{
    measureAmountAutomation<Velmora::Tonalis::PluginProcessor>(state, true);
}
void SlowChainAmountAutomationIdle(benchmark::State& state)
{
    measureAmountAutomation<SlowPlugin>(state, false);
}
void SlowChainAmountAutomationWhilePresetsChange(benchmark::State& state)
{
    measureAmountAutomation<SlowPlugin>(state, true);
}

BENCHMARK(TonalisAmountAutomationIdle)->Iterations(kCalls)->UseRealTime();
BENCHMARK(TonalisAmountAutomationWhilePresetsChange)->Iterations(kCalls)->UseRealTime();
BENCHMARK(SlowChainAmountAutomationIdle)->Iterations(kCalls)->UseRealTime();
BENCHMARK(SlowChainAmountAutomationWhilePresetsChange)->Iterations(kCalls)->UseRealTime();

} // namespace

// The cost of one plug-in's whole block entry at each of its factory presets: stereo, 48 kHz, 512-sample blocks
// of noise at about -20 dBFS RMS, the preset at its own default Amount. Built once per plug-in against that
// plug-in's shared code, so the same source measures every shell. "ns_per_sample_channel" is nanoseconds per
// sample of one channel (a stereo frame costs twice that).

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include <juce_audio_processors/juce_audio_processors.h>

#include "framework/PluginProcessorBase.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

constexpr int kBlockSize = 512;
constexpr int kNumChannels = 2;
constexpr double kSampleRate = 48000.0;
// A second of noise, walked block by block, so that level detectors see a signal that changes.
constexpr int kNoiseBlocks = 94;

juce::RangedAudioParameter* findParameter(juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

struct Plugin
{
    Plugin()
    {
        processor.reset(createPluginFilter());
        processor->setPlayConfigDetails(kNumChannels, kNumChannels, kSampleRate, kBlockSize);
        processor->prepareToPlay(kSampleRate, kBlockSize);

        // Pink-ish noise is not needed for cost: white noise at -20 dBFS RMS (uniform, peak 0.173).
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> dist(-0.1732f, 0.1732f);
        noise.setSize(kNumChannels, kBlockSize * kNoiseBlocks);
        for (int ch = 0; ch < kNumChannels; ++ch)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample(ch, i, dist(rng));
    }

    /** Chooses a preset as a host would, then its default Amount, and runs a second of audio so that the new
        chain is adopted and its ramps have settled before timing. */
    void choosePreset(int index)
    {
        auto* preset = findParameter(*processor, "Preset");
        preset->setValueNotifyingHost(preset->convertTo0to1(static_cast<float>(index)));
        if (auto* base = dynamic_cast<Velmora::PluginProcessorBase*>(processor.get()))
            if (auto* amount = base->getAmountParameter())
                amount->setValueNotifyingHost(amount->convertTo0to1(base->getCurrentEffect().amountDefault));
        for (int i = 0; i < kNoiseBlocks; ++i)
            runBlock();
    }

    void runBlock()
    {
        for (int ch = 0; ch < kNumChannels; ++ch)
            work.copyFrom(ch, 0, noise, ch, position * kBlockSize, kBlockSize);
        position = (position + 1) % kNoiseBlocks;
        processor->processBlock(work, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> processor;
    juce::AudioBuffer<float> noise;
    juce::AudioBuffer<float> work { kNumChannels, kBlockSize };
    juce::MidiBuffer midi;
    int position = 0;
};

Plugin& plugin()
{
    static Plugin instance;
    return instance;
}

void runPreset(benchmark::State& state, int index)
{
    auto& p = plugin();
    p.choosePreset(index);
    for (auto _ : state)
    {
        p.runBlock();
        benchmark::DoNotOptimize(p.work.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * kBlockSize * kNumChannels;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    auto& p = plugin();
    const auto name = p.processor->getName();
    if (auto* preset = findParameter(*p.processor, "Preset"))
    {
        const auto choices = preset->getAllValueStrings();
        for (int i = 0; i < choices.size(); ++i)
        {
            const auto label = (name + "/" + choices[i]).toStdString();
            benchmark::RegisterBenchmark(label.c_str(), [i](benchmark::State& state) { runPreset(state, i); });
        }
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

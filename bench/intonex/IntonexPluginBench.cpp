#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "plugins/intonex/IntonexPlugin.h"

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The whole block entry of the Intonex plug-in (chain hand-over check, change queue, chain, corrector) on stereo
// 48 kHz blocks of 512 samples of a sung-like tone between the notes of C major. Reports nanoseconds per sample
// frame.
void BM_IntonexBlockEntry(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Velmora::Intonex::PluginProcessor plugin;
    plugin.setPlayConfigDetails(2, 2, sampleRate, blockSize);
    plugin.prepareToPlay(sampleRate, blockSize);
    auto& scale = *plugin.getValueTreeState().getParameter("Scale");
    scale.setValueNotifyingHost(scale.convertTo0to1(1.0f)); // C major

    std::vector<float> source(static_cast<size_t>(sampleRate) * 10);
    double phase = 0.0;
    for (size_t i = 0; i < source.size(); ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        const double hz = 200.0 + 30.0 * std::sin(2.0 * M_PI * 0.1 * t) + 2.0 * std::sin(2.0 * M_PI * 5.5 * t);
        phase += 2.0 * M_PI * hz / sampleRate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin(h * phase) / h;
        source[i] = static_cast<float>(0.2 * v);
    }

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    size_t position = 0;
    for (auto _ : state)
    {
        if (position + blockSize > source.size())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, source.data() + position, blockSize);
        position += blockSize;
        plugin.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * blockSize;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_IntonexBlockEntry);

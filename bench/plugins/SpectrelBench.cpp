// Spectrel's whole block entry (stereo, 48 kHz, 512-sample blocks) called directly, as JUCE's VST 3 wrapper
// calls it, beside four bare ParametricEqBand processors running Pop Vocals' bands on the same block: the
// difference is the framework's own cost (the hand-over check, the change queue, the chain's walk). Also
// Megaphone, whose two cut processors make six sections, and a block that carries a band change, as under
// host automation. "time_per_sample" is per stereo sample frame.

#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include <juce_events/juce_events.h>

#include "Source/PlaybackEngine/DspProcessors/ParametricEqBandProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"
#include "plugins/spectrel/SpectrelProcessor.h"

namespace
{

constexpr int kBlockSize = 512;
constexpr double kSampleRate = 48000.0;

void reportPerSample(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize);
    state.counters["time_per_sample"] =
        benchmark::Counter(kBlockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

juce::AudioBuffer<float> noiseBlock()
{
    juce::AudioBuffer<float> input(2, kBlockSize);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kBlockSize; ++i)
            input.setSample(ch, i, dist(rng));
    return input;
}

struct Fixture
{
    explicit Fixture(const char* preset)
    {
        auto& choice = *processor.getValueTreeState().getParameter("Preset");
        choice.setValueNotifyingHost(choice.convertTo0to1((float)processor.getPresetNames().indexOf(preset)));
        processor.setRateAndBufferSizeDetails(kSampleRate, kBlockSize);
        processor.prepareToPlay(kSampleRate, kBlockSize);
        // Adopt the prepared chain and take the queue before timing.
        runOnce();
    }

    // The block is processed in place, so each pass starts again from the same input (the copy is measured).
    void runOnce()
    {
        work.makeCopyOf(input, true);
        processor.processBlock(work, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    Velmora::EQ::PluginProcessor processor;
    juce::AudioBuffer<float> input = noiseBlock();
    juce::AudioBuffer<float> work { 2, kBlockSize };
    juce::MidiBuffer midi;
};

void SpectrelBlockEntryPopVocals(benchmark::State& state)
{
    Fixture fixture("Pop Vocals");
    for (auto _ : state)
    {
        fixture.runOnce();
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}
BENCHMARK(SpectrelBlockEntryPopVocals);

void SpectrelBlockEntryMegaphone(benchmark::State& state)
{
    Fixture fixture("Megaphone");
    for (auto _ : state)
    {
        fixture.runOnce();
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}
BENCHMARK(SpectrelBlockEntryMegaphone);

void SpectrelBlockEntryWithBandChange(benchmark::State& state)
{
    Fixture fixture("Pop Vocals");
    auto* gain = fixture.processor.getValueTreeState().getParameter("GainMids");
    int step = 0;
    for (auto _ : state)
    {
        // Queues one Gain change per block; the band then glides to it.
        step = (step + 1) % 30;
        gain->setValueNotifyingHost(gain->convertTo0to1((float)step - 15.0f));
        fixture.runOnce();
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}
BENCHMARK(SpectrelBlockEntryWithBandChange);

/** The baseline: Pop Vocals' four bands as bare processors, in place on the same block. */
void FourBareBandsPopVocals(benchmark::State& state)
{
    using orvane::dspprocessors::ParametricEqBandProcessor;
    orvane::audio::DenormalGuard guard;
    const float bands[4][3] = { { 300, -1, 0.8f }, { 650, -1.5f, 1 }, { 4500, 4, 0.4f }, { 15000, 1.5f, 0.2f } };
    std::array<ParametricEqBandProcessor, 4> processors;
    for (int b = 0; b < 4; ++b)
    {
        auto& band = processors[(size_t)b];
        band.setParameter(orvane::dspprocessors::Parameter, ParametricEqBandProcessor::Freq, bands[b][0]);
        band.setParameter(orvane::dspprocessors::Parameter, ParametricEqBandProcessor::Gain, bands[b][1]);
        band.setParameter(orvane::dspprocessors::Parameter, ParametricEqBandProcessor::Q, bands[b][2]);
        band.prepare(2, 2, kSampleRate, kBlockSize);
        band.reset();
    }
    const auto input = noiseBlock();
    juce::AudioBuffer<float> work(2, kBlockSize);
    float* channels[2] = { work.getWritePointer(0), work.getWritePointer(1) };
    for (auto _ : state)
    {
        work.makeCopyOf(input, true);
        for (auto& band : processors)
            band.process(channels, kBlockSize);
        benchmark::DoNotOptimize(work.getReadPointer(0));
    }
    reportPerSample(state);
}
BENCHMARK(FourBareBandsPopVocals);

} // namespace

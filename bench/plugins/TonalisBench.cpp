// Tonalis's whole block entry (stereo, 48 kHz, 512-sample blocks) called directly, as JUCE's VST 3 wrapper
// calls it: the hand-over checks, the change queue, the chain and its ParametricEqBand. "time_per_sample" is
// per stereo sample frame; compare with ParametricEqBandBench (velmora_core_bench) for the framework's own
// cost. Beside it, a block that also carries an Amount change, as under host automation, and what the crossfades
// cost: a block in which a new chain takes over from the one before (both run, and their outputs are mixed over
// 480 samples), a block in which the host's bypass crosses over, and a bypassed block. The crossfades run only
// for the 10 ms of the fade.

#include <benchmark/benchmark.h>

#include <random>

#include <juce_events/juce_events.h>

#include "plugins/one-knob/OneKnobProcessor.h"

namespace
{

constexpr int kBlockSize = 512;
constexpr double kSampleRate = 48000.0;

struct Fixture
{
    Fixture()
    {
        processor.setRateAndBufferSizeDetails(kSampleRate, kBlockSize);
        processor.prepareToPlay(kSampleRate, kBlockSize);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlockSize; ++i)
                input.setSample(ch, i, dist(rng));
        // Adopt the prepared chain and take the queue before timing.
        runOnce();
    }

    // The block is processed in place, so each pass starts again from the same input (the copy is measured).
    void runOnce(bool bypassed = false)
    {
        work.makeCopyOf(input, true);
        if (bypassed)
            processor.processBlockBypassed(work, midi);
        else
            processor.processBlock(work, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    Velmora::Tonalis::PluginProcessor processor;
    juce::AudioBuffer<float> input { 2, kBlockSize };
    juce::AudioBuffer<float> work { 2, kBlockSize };
    juce::MidiBuffer midi;
};

void reportPerSample(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize);
    state.counters["time_per_sample"] =
        benchmark::Counter(kBlockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void TonalisBlockEntry(benchmark::State& state)
{
    Fixture fixture; // "Presence" at Amount 67
    for (auto _ : state)
    {
        fixture.runOnce();
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}
BENCHMARK(TonalisBlockEntry);

void TonalisBlockEntryWithAmountChange(benchmark::State& state)
{
    Fixture fixture;
    auto* amount = fixture.processor.getAmountParameter();
    float value = 0.0f;
    for (auto _ : state)
    {
        // Queues the preset's three ranged values; each block then glides to them.
        value = value > 0.9f ? 0.1f : value + 0.01f;
        amount->setValueNotifyingHost(value);
        fixture.runOnce();
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}
BENCHMARK(TonalisBlockEntryWithAmountChange);

// Each iteration chooses another preset (built on this thread, outside the timing) and times the block that adopts
// its chain: the replaced chain fades out within it.
void TonalisBlockCrossingToANewChain(benchmark::State& state)
{
    Fixture fixture;
    auto& preset =
        *dynamic_cast<juce::AudioParameterChoice*>(fixture.processor.getValueTreeState().getParameter("Preset"));
    int next = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fixture.processor.releaseRetiredChain();
        preset = next++ % preset.choices.size();
        state.ResumeTiming();
        fixture.runOnce();
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}
BENCHMARK(TonalisBlockCrossingToANewChain);

// The host's bypass toggled with every block: each block crosses between the processed and the dry signal.
void TonalisBlockCrossingTheBypass(benchmark::State& state)
{
    Fixture fixture;
    bool bypassed = false;
    for (auto _ : state)
    {
        bypassed = !bypassed;
        fixture.runOnce(bypassed);
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}
BENCHMARK(TonalisBlockCrossingTheBypass);

// Bypassed: the chain runs on a copy and the host hears the dry line.
void TonalisBlockBypassed(benchmark::State& state)
{
    Fixture fixture;
    fixture.runOnce(true);
    fixture.runOnce(true);
    for (auto _ : state)
    {
        fixture.runOnce(true);
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}
BENCHMARK(TonalisBlockBypassed);

} // namespace

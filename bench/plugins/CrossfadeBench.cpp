// What the crossfades cost the block entry, over Tonalis (stereo, 48 kHz, 512-sample blocks): a block in which a
// new chain takes over from the one before (both run, and their outputs are mixed over 480 samples), a block in
// which the host's bypass crosses over, and a bypassed block, beside a block that only processes. The crossfades
// run only for the 10 ms of the fade; "time_per_sample" is per stereo sample frame of the block.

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
        preset = dynamic_cast<juce::AudioParameterChoice*>(processor.getValueTreeState().getParameter("Preset"));
        run(false);
    }

    void run(bool bypassed)
    {
        work.makeCopyOf(input, true);
        if (bypassed)
            processor.processBlockBypassed(work, midi);
        else
            processor.processBlock(work, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    Velmora::Tonalis::PluginProcessor processor;
    juce::AudioParameterChoice* preset = nullptr;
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

void BlockThatOnlyProcesses(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state)
    {
        fixture.run(false);
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}

// Each iteration chooses another preset (built on this thread, outside the timing) and times the block that adopts
// its chain: the replaced chain fades out within it.
void BlockThatCrossesToANewChain(benchmark::State& state)
{
    Fixture fixture;
    int next = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        fixture.processor.releaseRetiredChain();
        *fixture.preset = next++ % fixture.preset->choices.size();
        state.ResumeTiming();
        fixture.run(false);
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}

// The host's bypass toggled with every block: each block crosses between the processed and the dry signal.
void BlockThatCrossesTheBypass(benchmark::State& state)
{
    Fixture fixture;
    bool bypassed = false;
    for (auto _ : state)
    {
        bypassed = !bypassed;
        fixture.run(bypassed);
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}

// Bypassed: the chain runs on a copy and the host hears the dry line.
void BlockThatIsBypassed(benchmark::State& state)
{
    Fixture fixture;
    fixture.run(true);
    fixture.run(true);
    for (auto _ : state)
    {
        fixture.run(true);
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}

} // namespace

BENCHMARK(BlockThatOnlyProcesses);
BENCHMARK(BlockThatCrossesToANewChain);
BENCHMARK(BlockThatCrossesTheBypass);
BENCHMARK(BlockThatIsBypassed);

// The Delay's whole block entry (stereo, 48 kHz, 512-sample blocks) called directly, as JUCE's VST 3 wrapper
// calls it, with a play head at 120 bpm: the hand-over checks, the change queue, the tempo check and the chain
// with its SyncDelay on "Triplet Delay" at Amount 67. "time_per_sample" is per stereo sample frame; compare
// with SyncDelayBench (velmora_core_bench) for the framework's own cost. Beside it, a host whose tempo moves
// on every block, so that the taps always crossfade and every block carries a tempo change.

#include <benchmark/benchmark.h>

#include <random>

#include <juce_events/juce_events.h>

#include "plugins/delay/DelayProcessor.h"

namespace
{

constexpr int kBlockSize = 512;
constexpr double kSampleRate = 48000.0;

struct HostTempo : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setIsPlaying(true);
        return info;
    }
    double bpm = 120.0;
};

struct Fixture
{
    Fixture()
    {
        processor.setPlayHead(&playHead);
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
    ~Fixture() { processor.setPlayHead(nullptr); }

    // The block is processed in place, so each pass starts again from the same input (the copy is measured).
    void runOnce()
    {
        work.makeCopyOf(input, true);
        processor.processBlock(work, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    HostTempo playHead;
    Velmora::Delay::PluginProcessor processor;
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

void DelayBlockEntry(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state)
    {
        fixture.runOnce();
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}
BENCHMARK(DelayBlockEntry);

void DelayBlockEntryWithMovingTempo(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state)
    {
        fixture.playHead.bpm = fixture.playHead.bpm >= 140.0 ? 100.0 : fixture.playHead.bpm + 0.5;
        fixture.runOnce();
        benchmark::DoNotOptimize(fixture.work.getReadPointer(0));
    }
    reportPerSample(state);
}
BENCHMARK(DelayBlockEntryWithMovingTempo);

} // namespace

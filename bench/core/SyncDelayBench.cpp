// The tempo-synchronised delay on stereo 48 kHz blocks of 512 samples, beside the bare cost of reading and
// writing two rings sample by sample (what any per-sample delay line pays before filtering or mixing).
// "ns_per_sample" is per stereo sample frame.

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <random>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/SyncDelayProcessor.h"
#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/DenormalGuard.h"

using orvane::dspprocessors::PropertyKind;
using orvane::dspprocessors::SyncDelayProcessor;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Input
{
    Input()
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        for (int i = 0; i < blockSize; ++i)
        {
            left[static_cast<size_t>(i)] = uniform(random);
            right[static_cast<size_t>(i)] = uniform(random);
        }
    }
    std::vector<float> left = std::vector<float>(blockSize), right = std::vector<float>(blockSize);
};

void report(benchmark::State& state)
{
    velmora_bench::reportPerSample(state, blockSize);
}

// settings: 0 the defaults (a quarter note, feedback 50 %), 1 with crossfeed, 2 with a tap crossfade running
// in every block (a tempo change every 0.2 s keeps one going).
void runSyncDelay(benchmark::State& state, int numChannels, int settings)
{
    orvane::audio::DenormalGuard denormals;
    SyncDelayProcessor delay;
    delay.prepare(numChannels, numChannels, sampleRate, blockSize);
    delay.setParameter(PropertyKind::Parameter, SyncDelayProcessor::WetLevel, 40.0f);
    if (settings == 1)
    {
        delay.setParameter(PropertyKind::Parameter, SyncDelayProcessor::CrossfeedLtoR, 20.0f);
        delay.setParameter(PropertyKind::Parameter, SyncDelayProcessor::CrossfeedRtoL, -15.0f);
    }
    delay.reset();

    const Input input;
    std::vector<float> left(blockSize), right(blockSize);
    float* channels[2] = { left.data(), numChannels == 2 ? right.data() : nullptr };
    float tempo = 120.0f;
    for (auto _ : state)
    {
        if (settings == 2 && delay.getCrossfadePosition() == 1.0f)
        {
            tempo = tempo == 120.0f ? 97.0f : 120.0f;
            delay.setParameter(PropertyKind::Tempo, -1, tempo);
        }
        std::copy(input.left.begin(), input.left.end(), left.begin());
        std::copy(input.right.begin(), input.right.end(), right.begin());
        delay.process(channels, blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_SyncDelayStereo(benchmark::State& state)
{
    runSyncDelay(state, 2, 0);
}
void BM_SyncDelayStereoCrossfeed(benchmark::State& state)
{
    runSyncDelay(state, 2, 1);
}
void BM_SyncDelayStereoCrossfading(benchmark::State& state)
{
    runSyncDelay(state, 2, 2);
}
void BM_SyncDelayMono(benchmark::State& state)
{
    runSyncDelay(state, 1, 0);
}

// The baseline: two rings of the delay's size, each sample read 24000 slots back and the input written,
// as a bare delay line without feedback, filters or mixing.
void BM_BareRingReadWriteStereo(benchmark::State& state)
{
    orvane::audio::CircularSampleBuffer<float> rings[2];
    for (auto& ring : rings)
    {
        ring.ensureSize(SyncDelayProcessor::longestDelaySamples(sampleRate));
        ring.reset();
    }
    const Input input;
    std::vector<float> left(blockSize), right(blockSize);
    for (auto _ : state)
    {
        std::copy(input.left.begin(), input.left.end(), left.begin());
        std::copy(input.right.begin(), input.right.end(), right.begin());
        for (int i = 0; i < blockSize; ++i)
        {
            const float l = rings[0].sampleAt(-24000), r = rings[1].sampleAt(-24000);
            rings[0].writeAndAdvance(left[static_cast<size_t>(i)]);
            rings[1].writeAndAdvance(right[static_cast<size_t>(i)]);
            left[static_cast<size_t>(i)] = l;
            right[static_cast<size_t>(i)] = r;
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    report(state);
}

} // namespace

BENCHMARK(BM_SyncDelayStereo);
BENCHMARK(BM_SyncDelayStereoCrossfeed);
BENCHMARK(BM_SyncDelayStereoCrossfading);
BENCHMARK(BM_SyncDelayMono);
BENCHMARK(BM_BareRingReadWriteStereo);

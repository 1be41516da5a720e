// The tempo-synchronised delay at 48 kHz in 512-sample blocks, walked through a second of tones over noise, as
// the Delay's default preset plays it ("Triplet Delay" at Amount 60: 1/4 triplets, feedback 45 %, low-pass at
// 4 kHz) and with crossfeed on top, in stereo and mono, at a steady host tempo and at one that moves on every
// block (the taps then always crossfade, one fade chained after the other), beside the bare cost of reading and
// writing two rings sample by sample. "ns_per_sample" is per sample frame,
// "ns_per_sample_channel" per sample of one channel (what mono and stereo compare by).

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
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
constexpr int numBlocks = 94; // about a second

/** A second of three swelling tones over a little noise, different on each side. */
struct Input
{
    Input()
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> noise(-0.03f, 0.03f);
        for (int c = 0; c < 2; ++c)
        {
            auto& x = c == 0 ? left : right;
            x.resize(static_cast<size_t>(blockSize * numBlocks));
            for (size_t i = 0; i < x.size(); ++i)
            {
                const double t = static_cast<double>(i) / sampleRate;
                double v = 0.0;
                for (int k = 0; k < 3; ++k)
                    v += 0.15 * (0.6 + 0.4 * std::sin(6.283185307179586 * (0.7 + k) * t)) *
                         std::sin(6.283185307179586 * (110.0 + 550.0 * k + 3.0 * c) * t);
                x[i] = static_cast<float>(v) + noise(random);
            }
        }
    }
    std::vector<float> left, right;
};

const Input& input()
{
    static const Input instance;
    return instance;
}

enum class Settings
{
    DefaultPreset,
    WithCrossfeed
};

enum class Tempo
{
    Steady,
    Moving
};

void runSyncDelay(benchmark::State& state, int numChannels, Settings settings, Tempo tempo)
{
    orvane::audio::DenormalGuard denormals;
    SyncDelayProcessor delay;
    const auto set = [&delay](int index, float value) { delay.setParameter(PropertyKind::Parameter, index, value); };
    set(SyncDelayProcessor::DelayL, 6.0f);
    set(SyncDelayProcessor::DelayR, 6.0f);
    set(SyncDelayProcessor::FeedbackL, 45.0f);
    set(SyncDelayProcessor::FeedbackR, 45.0f);
    set(SyncDelayProcessor::LowpassL, 4000.0f);
    if (settings == Settings::WithCrossfeed)
    {
        set(SyncDelayProcessor::CrossfeedLtoR, 20.0f);
        set(SyncDelayProcessor::CrossfeedRtoL, -15.0f);
    }
    delay.prepare(numChannels, numChannels, sampleRate, blockSize);
    set(SyncDelayProcessor::WetLevel, 60.0f);
    delay.setParameter(PropertyKind::Tempo, -1, 120.0f);

    const auto& source = input();
    std::vector<float> left(blockSize), right(blockSize);
    float* channels[2] = { left.data(), numChannels == 2 ? right.data() : nullptr };
    const auto runBlock = [&](int block)
    {
        const auto from = static_cast<std::ptrdiff_t>(block * blockSize);
        std::copy(source.left.begin() + from, source.left.begin() + from + blockSize, left.begin());
        std::copy(source.right.begin() + from, source.right.begin() + from + blockSize, right.begin());
        delay.process(channels, blockSize);
    };
    // A second of audio first: the echoes are in the lines and the wet level has settled.
    for (int block = 0; block < numBlocks; ++block)
        runBlock(block);

    float bpm = 120.0f;
    int block = 0;
    for (auto _ : state)
    {
        if (tempo == Tempo::Moving)
        {
            bpm = bpm >= 140.0f ? 100.0f : bpm + 0.5f;
            delay.setParameter(PropertyKind::Tempo, -1, bpm);
        }
        runBlock(block);
        block = (block + 1) % numBlocks;
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    velmora_bench::reportPerSample(state, blockSize);
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * blockSize * numChannels * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
    const auto& source = input();
    std::vector<float> left(blockSize), right(blockSize);
    for (auto _ : state)
    {
        std::copy(source.left.begin(), source.left.begin() + blockSize, left.begin());
        std::copy(source.right.begin(), source.right.begin() + blockSize, right.begin());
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
    velmora_bench::reportPerSample(state, blockSize);
}

// BM_SyncDelay/<layout>/<settings>/<tempo>.
const bool registered = []
{
    for (const int numChannels : { 2, 1 })
        for (const auto settings : { Settings::DefaultPreset, Settings::WithCrossfeed })
            for (const auto tempo : { Tempo::Steady, Tempo::Moving })
            {
                if (numChannels == 1 && settings == Settings::WithCrossfeed)
                    continue; // crossfeed needs two sides
                const std::string name = std::string("BM_SyncDelay/") + (numChannels == 2 ? "Stereo" : "Mono") +
                                         (settings == Settings::WithCrossfeed ? "/Crossfeed" : "/DefaultPreset") +
                                         (tempo == Tempo::Moving ? "/MovingTempo" : "/SteadyTempo");
                benchmark::RegisterBenchmark(name.c_str(),
                                             [=](benchmark::State& state) {
                                                 runSyncDelay(state, numChannels, settings, tempo);
                                             });
            }
    benchmark::RegisterBenchmark("BM_BareRingReadWriteStereo", BM_BareRingReadWriteStereo);
    return true;
}();

} // namespace

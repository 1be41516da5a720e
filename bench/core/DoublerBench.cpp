#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/DoublerProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"

using orvane::dspprocessors::DoublerProcessor;
using orvane::dspprocessors::PropertyKind;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Two seconds of input, played in a loop: the shifters see a changing signal, not one block over and over.
constexpr int sourceBlocks = 188;

/** Two seconds of a voice-like signal per channel: a 196 Hz tone with falling harmonics under a syllable envelope,
    over noise 30 dB down; the channels differ in phases and noise. */
std::vector<float> voiceLike(unsigned seed)
{
    constexpr double pi = 3.14159265358979323846;
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * pi);
    double phases[8];
    for (auto& p : phases)
        p = phase(random);
    std::vector<float> x(static_cast<size_t>(sourceBlocks * blockSize));
    for (size_t t = 0; t < x.size(); ++t)
    {
        const double time = static_cast<double>(t) / sampleRate;
        double tones = 0.0;
        for (int h = 1; h <= 8; ++h)
            tones += 0.3 / h * std::sin(2.0 * pi * 196.0 * h * time + phases[h - 1]);
        x[t] = static_cast<float>((0.6 + 0.4 * std::sin(2.0 * pi * 3.0 * time)) * tones) + noise(random);
    }
    return x;
}

/** Two seconds of white noise at about -20 dBFS RMS (uniform, peak 0.173), as the plug-ins' preset benchmark
    feeds. */
std::vector<float> whiteNoise(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.1732f, 0.1732f);
    std::vector<float> x(static_cast<size_t>(sourceBlocks * blockSize));
    for (auto& v : x)
        v = uniform(random);
    return x;
}

/** The Chorus preset "Vocals Thickener" at its default Amount of 80: both sides on, 1 cent down and up, at
    -30 + 0.8 x 23 dB, 20 ms late, panned half left and half right. */
void setThickener(DoublerProcessor& doubler)
{
    const std::pair<int, float> settings[] = {
        { DoublerProcessor::DetuneL, -1.0f },  { DoublerProcessor::DetuneR, 1.0f },  { DoublerProcessor::LevelDry, 0.0f },
        { DoublerProcessor::LevelL, -11.6f },  { DoublerProcessor::LevelR, -11.6f }, { DoublerProcessor::DelayMsL, 20.0f },
        { DoublerProcessor::DelayMsR, 20.0f }, { DoublerProcessor::PanL, -0.5f },    { DoublerProcessor::PanR, 0.5f },
    };
    for (const auto& [index, value] : settings)
        doubler.setParameter(PropertyKind::Parameter, index, value);
}

// "Vocals Thickener" on 48 kHz blocks of 512 samples, stereo (first argument 2) or mono (1), of the voice-like
// signal (second argument 0) or of noise (1). Reports nanoseconds per sample and channel.
void BM_VocalsThickener(benchmark::State& state)
{
    const int numChannels = static_cast<int>(state.range(0));
    const bool noise = state.range(1) != 0;
    orvane::audio::DenormalGuard denormals;
    DoublerProcessor doubler;
    doubler.prepare(numChannels, numChannels, sampleRate, 1024);
    setThickener(doubler);
    doubler.reset();
    const std::vector<float> sources[2] = { noise ? whiteNoise(1) : voiceLike(1),
                                            noise ? whiteNoise(2) : voiceLike(2) };
    std::vector<float> left(blockSize), right(blockSize);
    float* channels[2] = { left.data(), numChannels == 2 ? right.data() : nullptr };
    size_t block = 0;
    for (auto _ : state)
    {
        const size_t start = block * blockSize;
        std::copy_n(sources[0].begin() + static_cast<std::ptrdiff_t>(start), blockSize, left.begin());
        std::copy_n(sources[1].begin() + static_cast<std::ptrdiff_t>(start), blockSize, right.begin());
        block = (block + 1) % sourceBlocks;
        doubler.process(channels, blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    velmora_bench::reportPerSample(state, static_cast<double>(blockSize) * numChannels);
}

// Stereo 48 kHz blocks of 512 samples of noise through the doubler at its defaults (both sides on: two
// phase-vocoder shifters). Reports nanoseconds per stereo sample frame.
void BM_Doubler(benchmark::State& state)
{
    orvane::audio::DenormalGuard denormals;
    DoublerProcessor doubler;
    doubler.prepare(2, 2, sampleRate, 1024);
    doubler.reset();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> sourceLeft(blockSize), sourceRight(blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        sourceLeft[static_cast<size_t>(i)] = uniform(random);
        sourceRight[static_cast<size_t>(i)] = uniform(random);
    }
    velmora_bench::timeStereoBlocks(state, sourceLeft, sourceRight,
                                    [&](float** channels, int numSamples) { doubler.process(channels, numSamples); });
}

} // namespace

BENCHMARK(BM_Doubler);
BENCHMARK(BM_VocalsThickener)
    ->Args({ 2, 0 })
    ->Args({ 1, 0 })
    ->Args({ 2, 1 })
    ->Args({ 1, 1 });

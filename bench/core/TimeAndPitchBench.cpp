#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Source/Utils/DSP/DenormalGuard.h"
#include "Source/Utils/DSP/MagnitudeSort.h"
#include "Source/Utils/DSP/TimeAndPitch.h"
#include "core/FactoryPresetRuns.h"

using orvane::audio::TimeAndPitch;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A minute of source, so that the spectra keep changing the way a voice's do: a 220 Hz sawtooth-ish sum of
// harmonics with a slow vibrato over a little noise.
const std::vector<float>& voice()
{
    static const std::vector<float> source = []
    {
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 0.01f);
        std::vector<float> x(static_cast<size_t>(sampleRate) * 10);
        for (size_t i = 0; i < x.size(); ++i)
        {
            double v = 0.0;
            const double vibrato = 220.0 * (1.0 + 0.01 * std::sin(2.0 * M_PI * 5.0 * i / sampleRate));
            for (int h = 1; h <= 20; ++h)
                v += std::sin(2.0 * M_PI * vibrato * h * i / sampleRate) / h;
            x[i] = static_cast<float>(0.2 * v) + noise(random);
        }
        return x;
    }();
    return source;
}

// Ten seconds of the detuned note, as the corrector takes it to 440 Hz.
const std::vector<float>& detunedNote()
{
    static const std::vector<float> source =
        velmora_test::detunedNote(static_cast<size_t>(sampleRate) * 10, sampleRate);
    return source;
}

// The engine with the pitch corrector's settings on 48 kHz blocks of 512 samples of a source at a steady factor.
// Reports nanoseconds per sample frame.
void runEngine(benchmark::State& state, double factor, int numChannels, const std::vector<float>& source)
{
    orvane::audio::DenormalGuard denormals;
    TimeAndPitch engine(numChannels);
    engine.setup(1024);
    TimeAndPitch::Settings settings;
    settings.overlap = 8;
    settings.lowBinFraction = 0.0004f;
    engine.setSettings(settings);
    engine.reset();

    std::vector<float> left(blockSize), right(blockSize);
    float* channels[2] = { left.data(), right.data() };
    size_t position = 0;
    for (auto _ : state)
    {
        if (position + blockSize > source.size())
            position = 0;
        std::copy_n(source.begin() + static_cast<long>(position), blockSize, left.begin());
        std::copy_n(source.begin() + static_cast<long>(position), blockSize, right.begin());
        position += blockSize;
        engine.setPitchFactor(factor);
        engine.feedAudio(channels, blockSize);
        engine.retrieveAudio(channels, blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    velmora_bench::reportPerSample(state, blockSize);
}

void runEngine(benchmark::State& state, double factor, int numChannels)
{
    runEngine(state, factor, numChannels, voice());
}

void BM_TimeAndPitchUnitFactor(benchmark::State& state)
{
    runEngine(state, 1.0, 1);
}
void BM_TimeAndPitchSemitoneDown(benchmark::State& state)
{
    runEngine(state, std::pow(2.0, -1.0 / 12.0), 1);
}
void BM_TimeAndPitchSemitoneUp(benchmark::State& state)
{
    runEngine(state, std::pow(2.0, 1.0 / 12.0), 1);
}
void BM_TimeAndPitchSemitoneUpStereo(benchmark::State& state)
{
    runEngine(state, std::pow(2.0, 1.0 / 12.0), 2);
}

// The magnitude sort on a frame's worth of entries (2049), the shape of the engine's per-hop sort.
void BM_MagnitudeSort2049(benchmark::State& state)
{
    std::mt19937 random(1);
    std::exponential_distribution<float> magnitude(8.0f);
    std::vector<orvane::audio::phase_heap_entry> source;
    for (int bin = 0; bin < 2049; ++bin)
        source.emplace_back(bin, std::min(magnitude(random), 1.0f));
    auto entries = source;
    for (auto _ : state)
    {
        entries = source;
        orvane::audio::sortByDescendingMagnitude(entries.data(), entries.data() + entries.size());
        benchmark::DoNotOptimize(entries.data());
    }
}

} // namespace

BENCHMARK(BM_TimeAndPitchUnitFactor);
BENCHMARK(BM_TimeAndPitchSemitoneDown);
BENCHMARK(BM_TimeAndPitchSemitoneUp);
BENCHMARK(BM_TimeAndPitchSemitoneUpStereo);
BENCHMARK(BM_MagnitudeSort2049);

namespace
{

// Correcting the detuned note to 440 Hz, mono and stereo.
const double correction = 440.0 / 446.0;

void BM_TimeAndPitchCorrecting(benchmark::State& state)
{
    runEngine(state, correction, static_cast<int>(state.range(0)), detunedNote());
}

} // namespace

BENCHMARK(BM_TimeAndPitchCorrecting)->Arg(1)->Arg(2);

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/IntonexProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"

using orvane::dspprocessors::IntonexProcessor;
using orvane::dspprocessors::PropertyKind;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Ten seconds of a voice-like tone: a sum of harmonics with a slow vibrato, its fundamental from 150 Hz up to
// 180 Hz and back, so that the detector keeps finding pitches between the notes.
std::vector<float> voice()
{
    std::vector<float> x(static_cast<size_t>(sampleRate) * 10);
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        const double hz = 165.0 + 15.0 * std::sin(2.0 * M_PI * 0.1 * t) + 2.0 * std::sin(2.0 * M_PI * 5.5 * t);
        phase += 2.0 * M_PI * hz / sampleRate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin(h * phase) / h;
        x[i] = static_cast<float>(0.2 * v);
    }
    return x;
}

// The processor on 48 kHz blocks of 512 samples; reports nanoseconds per sample. The correcting case keeps the
// engine off unit factor; the unvoiced one (noise) stays at unit factor, where the engine only overlap-adds.
void runIntonex(benchmark::State& state, int numChannels, bool voiced)
{
    orvane::audio::DenormalGuard denormals;
    IntonexProcessor corrector;
    corrector.prepare(numChannels, numChannels, sampleRate, 1024);
    // C major, Attack 10: corrections of up to half a semitone, moving every detection step.
    for (int k : { 1, 4, 6, 9, 11 })
        corrector.setParameter(PropertyKind::Parameter, IntonexProcessor::NoteA + k, 0.0f);
    corrector.setParameter(PropertyKind::Parameter, IntonexProcessor::Attack, 10.0f);
    corrector.reset();

    auto source = voice();
    if (!voiced)
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = 0.2f * static_cast<float>(std::sin(static_cast<double>(i * i % 7919)));
    std::vector<float> left(blockSize), right(blockSize);
    float* channels[2] = { left.data(), numChannels == 2 ? right.data() : nullptr };
    size_t position = 0;
    for (auto _ : state)
    {
        if (position + blockSize > source.size())
            position = 0;
        std::copy_n(source.begin() + static_cast<long>(position), blockSize, left.begin());
        std::copy_n(source.begin() + static_cast<long>(position), blockSize, right.begin());
        position += blockSize;
        corrector.process(channels, blockSize);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    velmora_bench::reportPerSample(state, blockSize);
    state.counters["ratio"] = corrector.getPitchRatio();
}

void BM_IntonexCorrecting(benchmark::State& state)
{
    runIntonex(state, 1, true);
}
void BM_IntonexCorrectingStereo(benchmark::State& state)
{
    runIntonex(state, 2, true);
}
void BM_IntonexUnvoiced(benchmark::State& state)
{
    runIntonex(state, 1, false);
}

} // namespace

BENCHMARK(BM_IntonexCorrecting);
BENCHMARK(BM_IntonexCorrectingStereo);
BENCHMARK(BM_IntonexUnvoiced);

namespace
{

// The detector alone on one 4096-sample window of the voice, once per 512 samples: nanoseconds per sample of
// input it covers.
void BM_IntonexDetector(benchmark::State& state)
{
    IntonexProcessor corrector;
    corrector.prepare(1, 1, sampleRate, 1024);
    const auto source = voice();
    size_t position = 0;
    for (auto _ : state)
    {
        if (position + IntonexProcessor::detectionLength > source.size())
            position = 0;
        auto found = corrector.detect(source.data() + position);
        position += IntonexProcessor::detectionInterval;
        benchmark::DoNotOptimize(found);
    }
    velmora_bench::reportPerSample(state, IntonexProcessor::detectionInterval);
}

} // namespace

BENCHMARK(BM_IntonexDetector);

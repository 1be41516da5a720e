#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/VfdnReverbProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"
#include "Source/Utils/DSP/IvnDecorrelation.h"
#include "VfdnReverbTestSupport.h"

using orvane::dspprocessors::PropertyKind;
using orvane::dspprocessors::VfdnReverbProcessor;
using P = VfdnReverbProcessor;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> x(static_cast<size_t>(n));
    for (auto& v : x)
        v = uniform(random);
    return x;
}

// Stereo 48 kHz blocks of 512 samples of noise through the whole reverb. The input is built outside the loop;
// restoring it costs two 2 KiB copies per block. Reports nanoseconds per stereo sample frame.
void runReverb(benchmark::State& state, bool networkOnly)
{
    orvane::audio::DenormalGuard denormals;
    P reverb;
    reverb.prepare(2, 2, sampleRate, blockSize);
    reverb.setParameter(PropertyKind::Parameter, P::Quality, static_cast<float>(state.range(0)));
    if (networkOnly)
    {
        // No decorrelators, no early reflections, no wet filters, no width: the network loop and the output taps.
        for (const auto& [index, value] :
             { std::pair { P::VelvetIn, 0.0f }, std::pair { P::VelvetOut, 0.0f }, std::pair { P::ERDirect, -60.0f },
               std::pair { P::ERtoLate, -60.0f }, std::pair { P::LowCut, 10.0f }, std::pair { P::HighCut, 25000.0f } })
            reverb.setParameter(PropertyKind::Parameter, index, value);
    }
    reverb.reset();

    const auto sourceLeft = noise(blockSize, 1), sourceRight = noise(blockSize, 2);
    velmora_bench::timeStereoBlocks(state, sourceLeft, sourceRight,
                                    [&](float** channels, int numSamples) { reverb.process(channels, numSamples); });
}

//==============================================================================
// Every factory preset at its default Amount, as a musician runs it: 48 kHz, 512-sample blocks of noise at about
// -20 dBFS with two tones, walked through a second of signal, stereo and mono; with the inner loops eight lanes
// wide where the processor has them (no suffix) and four lanes wide ("four-lanes"). "ns_per_sample_channel" is
// nanoseconds per sample of one channel (a stereo frame costs twice that).
constexpr int presetSignalBlocks = 94;

std::vector<float> presetSignal(unsigned seed, float toneGain)
{
    auto x = velmora_test::reverb::noise(static_cast<size_t>(blockSize * presetSignalBlocks), seed, 0.1f);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        x[i] += static_cast<float>(toneGain * (0.1 * std::sin(6.283185307179586 * 220.0 * t) +
                                               0.05 * std::sin(6.283185307179586 * 1870.0 * t)));
    }
    return x;
}

void runPreset(benchmark::State& state, const std::filesystem::path& preset, int channels, bool wide)
{
    orvane::audio::DenormalGuard denormals;
    VfdnReverbProcessor reverb;
    VfdnReverbProcessor::allowWideKernels(wide);
    reverb.prepare(channels, channels, sampleRate, blockSize);
    VfdnReverbProcessor::allowWideKernels(true);
    for (const auto& [index, value] :
         velmora_test::reverb::documentSettings(preset, velmora_test::reverb::amountDefault(preset)))
        reverb.setParameter(PropertyKind::Parameter, index, value);
    reverb.reset();

    const auto sourceLeft = presetSignal(21, 1.0f), sourceRight = presetSignal(22, 0.7f);
    std::vector<float> left(blockSize), right(blockSize);
    float* ptrs[2] = { left.data(), channels == 2 ? right.data() : nullptr };
    int block = 0;
    const auto next = [&]
    {
        const auto offset = static_cast<std::ptrdiff_t>(block) * blockSize;
        std::copy(sourceLeft.begin() + offset, sourceLeft.begin() + offset + blockSize, left.begin());
        std::copy(sourceRight.begin() + offset, sourceRight.begin() + offset + blockSize, right.begin());
        block = (block + 1) % presetSignalBlocks;
        reverb.process(ptrs, blockSize);
    };
    // A second first, so that the network is full and every ramp has run out.
    for (int b = 0; b < presetSignalBlocks; ++b)
        next();
    for (auto _ : state)
    {
        next();
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * blockSize * channels;
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const bool presetBenchmarksRegistered = []
{
    for (const auto& preset : velmora_test::reverb::reverbPresetFiles())
        for (const int channels : { 2, 1 })
        {
            const std::string name =
                "VfdnReverbPreset/" + preset.stem().string() + (channels == 2 ? "/stereo" : "/mono");
            benchmark::RegisterBenchmark(name.c_str(), [preset, channels](benchmark::State& state)
                                         { runPreset(state, preset, channels, true); });
            benchmark::RegisterBenchmark((name + "/four-lanes").c_str(), [preset, channels](benchmark::State& state)
                                         { runPreset(state, preset, channels, false); });
        }
    return true;
}();

void BM_VfdnReverb(benchmark::State& state)
{
    runReverb(state, false);
}

void BM_VfdnReverbNetworkLoop(benchmark::State& state)
{
    runReverb(state, true);
}

// The decorrelators alone: as many as the reverb runs at each quality ("VelvetIn": one per line; "VelvetOut"
// another per line when on), here one per line on a mono block.
void BM_VelvetDecorrelators(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    std::vector<orvane::audio::ImprovedVelvetNoiseDecorrelation> decorrelators(static_cast<size_t>(lines));
    for (int j = 0; j < lines; ++j)
    {
        decorrelators[static_cast<size_t>(j)].configure(j, sampleRate, blockSize);
        decorrelators[static_cast<size_t>(j)].reset();
    }
    const auto source = noise(blockSize, 3);
    std::vector<float> out(static_cast<size_t>(blockSize) * static_cast<size_t>(lines));
    for (auto _ : state)
    {
        for (int j = 0; j < lines; ++j)
            decorrelators[static_cast<size_t>(j)].processBlock(source.data(), out.data() + j * blockSize, blockSize);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    velmora_bench::reportPerSample(state, blockSize);
}

//==============================================================================
// Baseline for the four-lane layout: the same network loop with each line's top damping and two shelves as its
// own scalar record (an array of structures), one line after the other. Same lengths, same mix, no modulation.
struct ScalarLine
{
    std::vector<float> ring;
    int mask = 0, position = 0, delay = 0;
    float topB0 = 0.3f, topB1 = 0.3f, topA1 = -0.4f, topIn = 0.0f, topOut = 0.0f;
    float a1[2] = { -1.8f, -1.7f }, a2[2] = { 0.81f, 0.75f }, b0[2] = { 0.9f, 0.95f }, b1[2] = { -1.7f, -1.6f },
          b2[2] = { 0.8f, 0.7f }, s1[2] = {}, s2[2] = {};
};

void BM_ScalarNetworkLoopBaseline(benchmark::State& state)
{
    orvane::audio::DenormalGuard denormals;
    const int lines = static_cast<int>(state.range(0));
    // Stable, lossy loop filters, so the state stays in the normal range.
    const int lengths[24] = { 913,  954,  991,  1031, 1078, 1122, 1163, 1215, 1266, 1320, 1370, 1435,
                              1494, 1553, 1618, 1686, 1755, 1842, 1908, 1984, 2069, 2153, 2245, 2332 };
    std::vector<ScalarLine> network(static_cast<size_t>(lines));
    for (int j = 0; j < lines; ++j)
    {
        auto& line = network[static_cast<size_t>(j)];
        line.ring.assign(4096, 0.0f);
        line.mask = 4095;
        line.delay = lengths[j];
    }
    const auto source = noise(blockSize, 4);
    std::vector<float> outputs(static_cast<size_t>(blockSize) * static_cast<size_t>(lines));
    float v[24], m[24];
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            for (int j = 0; j < lines; ++j)
            {
                auto& line = network[static_cast<size_t>(j)];
                const float y = line.ring[static_cast<size_t>((line.position - line.delay) & line.mask)];
                float x = line.topB0 * y + line.topB1 * line.topIn - line.topA1 * line.topOut;
                line.topIn = y;
                line.topOut = x;
                for (int k = 0; k < 2; ++k)
                {
                    const float u = line.b0[k] * x + line.s1[k];
                    line.s1[k] = line.b1[k] * x - line.a1[k] * u + line.s2[k];
                    line.s2[k] = line.b2[k] * x - line.a2[k] * u;
                    x = u;
                }
                v[j] = x * 0.5f;
                outputs[static_cast<size_t>(j * blockSize + i)] = v[j];
            }
            P::mix(lines, v, m);
            for (int j = 0; j < lines; ++j)
            {
                auto& line = network[static_cast<size_t>(j)];
                line.ring[static_cast<size_t>(line.position)] = source[static_cast<size_t>(i)] + m[j];
                line.position = (line.position + 1) & line.mask;
            }
        }
        benchmark::DoNotOptimize(outputs.data());
        benchmark::ClobberMemory();
    }
    velmora_bench::reportPerSample(state, blockSize);
}

void BM_Mix(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    auto v = noise(24, 5);
    std::vector<float> m(24);
    for (auto _ : state)
    {
        P::mix(lines, v.data(), m.data());
        benchmark::DoNotOptimize(m.data());
        benchmark::ClobberMemory();
        std::swap(v, m);
    }
    state.counters["ns_per_mix"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// "Quality" 1 to 4: 8, 12, 16 and 24 lines.
BENCHMARK(BM_VfdnReverb)->DenseRange(1, 4);
BENCHMARK(BM_VfdnReverbNetworkLoop)->DenseRange(1, 4);
BENCHMARK(BM_ScalarNetworkLoopBaseline)->Arg(8)->Arg(12)->Arg(16)->Arg(24);
BENCHMARK(BM_VelvetDecorrelators)->Arg(8)->Arg(12)->Arg(16)->Arg(24);
BENCHMARK(BM_Mix)->Arg(8)->Arg(12)->Arg(16)->Arg(24);

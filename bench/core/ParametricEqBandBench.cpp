// The bare ParametricEqBand processor on the framework's usual block: stereo, 48 kHz, 512 samples. "time_per_sample"
// is per stereo sample frame (both channels). Beside it, the double section it wraps, to show the processor's own
// cost, and the band with a glide running in every block, the worst case.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ParametricEqBandProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"
#include "Source/Utils/DSP/IirBiquadFilter.h"

using namespace orvane::dspprocessors;
using namespace orvane::audio;

namespace
{

constexpr int kBlockSize = 512;
constexpr double kSampleRate = 48000.0;

struct StereoBlock
{
    StereoBlock()
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        for (auto* channel : { &inputL, &inputR })
            for (auto& x : *channel)
                x = dist(rng);
    }

    // The block is filtered in place, so each pass starts again from the same input; otherwise a boosting bell
    // would feed its own output back and grow without bound. The copy is part of every measurement below.
    float** fresh()
    {
        std::copy(inputL.begin(), inputL.end(), workL.begin());
        std::copy(inputR.begin(), inputR.end(), workR.begin());
        return channels;
    }

    std::vector<float> inputL = std::vector<float>(kBlockSize), inputR = std::vector<float>(kBlockSize);
    std::vector<float> workL = std::vector<float>(kBlockSize), workR = std::vector<float>(kBlockSize);
    float* channels[2] = { workL.data(), workR.data() };
};

void reportPerSample(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize);
    // Seconds per stereo sample frame, printed with its SI prefix (for example "6.3ns").
    state.counters["time_per_sample"] =
        benchmark::Counter(kBlockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

ParametricEqBandProcessor& preparedBand(ParametricEqBandProcessor& band)
{
    band.setParameter(Parameter, ParametricEqBandProcessor::Freq, 2500.0f);
    band.setParameter(Parameter, ParametricEqBandProcessor::Gain, 6.0f);
    band.setParameter(Parameter, ParametricEqBandProcessor::Q, 1.2f);
    band.prepare(2, 2, kSampleRate, kBlockSize);
    band.reset();
    return band;
}

void BM_ParametricEqBandStereo48k(benchmark::State& state)
{
    DenormalGuard guard;
    ParametricEqBandProcessor band;
    preparedBand(band);
    StereoBlock block;
    for (auto _ : state)
    {
        band.process(block.fresh(), kBlockSize);
        benchmark::DoNotOptimize(block.workL.data());
        benchmark::DoNotOptimize(block.workR.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state);
}
BENCHMARK(BM_ParametricEqBandStereo48k);

void BM_ParametricEqBandStereo48kGliding(benchmark::State& state)
{
    DenormalGuard guard;
    ParametricEqBandProcessor band;
    preparedBand(band);
    StereoBlock block;
    bool up = false;
    for (auto _ : state)
    {
        // A new gain every block restarts the 2400-sample glide, so every sample runs on ramped coefficients.
        band.setParameter(Parameter, ParametricEqBandProcessor::Gain, up ? 6.0f : 5.0f);
        up = !up;
        band.process(block.fresh(), kBlockSize);
        benchmark::DoNotOptimize(block.workL.data());
        benchmark::DoNotOptimize(block.workR.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state);
}
BENCHMARK(BM_ParametricEqBandStereo48kGliding);

void BM_DoubleSectionStereo48k(benchmark::State& state)
{
    DenormalGuard guard;
    IirBiquadFilter::DF1Processor<double> section;
    section.setTargetCoefficients(IirBiquadFilter::makePeak(2500.0, 1.2, 1.9952623, kSampleRate));
    section.reset();
    StereoBlock block;
    for (auto _ : state)
    {
        section.process(block.fresh(), 2, kBlockSize);
        benchmark::DoNotOptimize(block.workL.data());
        benchmark::DoNotOptimize(block.workR.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state);
}
BENCHMARK(BM_DoubleSectionStereo48k);

} // namespace

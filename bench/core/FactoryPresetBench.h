#pragma once

// A factory preset as a musician runs it: built by a chain as the plug-in builds it, at its default Amount, on
// 48 kHz blocks of 512 samples of a test signal (a second of it, walked block by block).

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/Utils/DSP/DenormalGuard.h"
#include "core/FactoryPresetRuns.h"

namespace velmora_bench
{

/** One channel of a test signal: numSamples at a rate, for channel 0 or 1. */
using PresetSignal = std::vector<float> (*)(size_t numSamples, double sampleRate, int channel);

/** Times the preset's single processor in stereo (numChannels 2) or mono (1) after a first second that lets it
    settle. Reports "ns_per_sample" per sample frame and "ns_per_sample_channel", nanoseconds per sample of one
    channel, as the plug-ins' preset benchmarks do. */
inline void runFactoryPreset(benchmark::State& state, const velmora_test::FactoryPreset& preset, int numChannels,
                             PresetSignal signal)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numBlocks = 94;

    orvane::audio::DenormalGuard denormals;
    orvane::dspprocessors::ProcessorChain chain;
    chain.setup(preset.chainData, numChannels, sampleRate);
    orvane::dspprocessors::ProcessorBase* processor =
        orvane::dspprocessors::processorFromHandle(chain.getHandles().at(0));
    velmora_test::setParameters(*processor, velmora_test::parameterValuesAt(preset.chainData.processors.at(0),
                                                                            *processor, preset.amountDefault,
                                                                            velmora_test::ParameterSet::MovedByAmount));

    const auto length = static_cast<size_t>(blockSize * numBlocks);
    std::vector<float> source[2], work[2];
    for (int c = 0; c < numChannels; ++c)
    {
        source[c] = signal(length, sampleRate, c);
        work[c].resize(blockSize);
    }
    float* channels[2] = { work[0].data(), numChannels == 2 ? work[1].data() : nullptr };
    int block = 0;
    const auto runBlock = [&]
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy_n(source[c].begin() + block * blockSize, blockSize, work[c].begin());
        block = (block + 1) % numBlocks;
        processor->process(channels, blockSize);
    };
    for (int i = 0; i < numBlocks; ++i) // the first second: delays, filters and envelopes settle
        runBlock();
    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize(work[0].data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, blockSize);
    const double samples = static_cast<double>(state.iterations()) * blockSize * numChannels;
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace velmora_bench

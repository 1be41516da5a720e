#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackEngine/DspProcessors/SibilexerProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"
#include "reference/SibilexerPresetRuns.h"
#include "reference/SibilexerProcessorReference.h"

using orvane::dspprocessors::ProcessorBase;
using orvane::dspprocessors::ProcessorChain;
using orvane::dspprocessors::ProcessorRegistration;
using orvane::dspprocessors::ProcessorRegistry;
using orvane::dspprocessors::PropertyKind;
using orvane::dspprocessors::SibilexerProcessor;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Stereo 48 kHz blocks of 512 samples at the defaults on noise loud enough to keep the reduction moving.
// Reports nanoseconds per stereo sample frame.
void BM_Sibilexer(benchmark::State& state)
{
    orvane::audio::DenormalGuard denormals;
    SibilexerProcessor sibilexer;
    sibilexer.prepare(2, 2, sampleRate, 1024);
    sibilexer.setParameter(PropertyKind::Parameter, SibilexerProcessor::Threshold, -30.0f);
    sibilexer.reset();
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> sourceLeft(blockSize), sourceRight(blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const float level = (i / 128) % 2 == 0 ? 1.0f : 0.01f;
        sourceLeft[static_cast<size_t>(i)] = level * uniform(random);
        sourceRight[static_cast<size_t>(i)] = level * uniform(random);
    }
    velmora_bench::timeStereoBlocks(state, sourceLeft, sourceRight,
                                    [&](float** channels, int numSamples) { sibilexer.process(channels, numSamples); });
}

//==============================================================================
// Every Sibilex factory preset as a musician runs it: built by a chain as the plug-in builds it, at its default
// Amount, 48 kHz, blocks of 512 samples of noise and tones whose level comes and goes (a second of it, walked block
// by block), in stereo and in mono, beside the reference copy of the processor's earlier audio path. Reports
// "ns_per_sample_channel", nanoseconds per sample of one channel, as the plug-ins' preset benchmarks do.

ProcessorBase* makeCurrent()
{
    return new SibilexerProcessor();
}

ProcessorBase* makeReference()
{
    return new velmora_reference::SibilexerProcessor();
}

const ProcessorRegistration currentTable[] = { { "Sibilexer", &makeCurrent } };
const ProcessorRegistration referenceTable[] = { { "Sibilexer", &makeReference } };

void runPreset(benchmark::State& state, const velmora_reference::SibilexerPreset& preset, int numChannels,
               const ProcessorRegistration* table)
{
    orvane::audio::DenormalGuard denormals;
    ProcessorRegistry registry(table, 1);
    ProcessorChain chain(registry);
    chain.setup(preset.chainData, numChannels, sampleRate);
    ProcessorBase* processor = registry.processorFromHandle(chain.getHandles().at(0));
    for (const auto& [index, value] : velmora_reference::valuesForAmount(preset, *processor, preset.amountDefault))
        processor->setParameter(PropertyKind::Parameter, index, value);

    constexpr int numBlocks = 94;
    const auto length = static_cast<size_t>(blockSize * numBlocks);
    std::vector<float> source[2], work[2];
    for (int c = 0; c < numChannels; ++c)
    {
        source[c] = velmora_reference::sibilantNoiseAndTones(length, sampleRate, c);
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
    for (int i = 0; i < numBlocks; ++i) // the first second: the band filters and the envelope settle
        runBlock();
    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize(work[0].data());
        benchmark::ClobberMemory();
    }
    velmora_bench::reportPerSample(state, blockSize);
    const double samples = static_cast<double>(state.iterations()) * blockSize * numChannels;
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const bool presetsRegistered = []
{
    static const auto presets = velmora_reference::loadSibilexerPresets(VELMORA_SOURCE_DIR);
    for (const auto& preset : presets)
        for (int numChannels : { 2, 1 })
            for (const auto* table : { currentTable, referenceTable })
            {
                const std::string name = "SibilexerPreset/" + preset.name + (numChannels == 2 ? "/stereo" : "/mono") +
                                         (table == currentTable ? "/current" : "/reference");
                benchmark::RegisterBenchmark(name.c_str(), [&preset, numChannels, table](benchmark::State& state)
                                             { runPreset(state, preset, numChannels, table); });
            }
    return true;
}();

} // namespace

BENCHMARK(BM_Sibilexer);

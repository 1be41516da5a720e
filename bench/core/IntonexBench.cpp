#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/IntonexProcessor.h"
#include "Source/Utils/DSP/DenormalGuard.h"
#include "core/FactoryPresetRuns.h"
#include "core/PitchMeasurement.h"

using orvane::dspprocessors::IntonexProcessor;

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Unvoiced input: noise, over which no detection succeeds and the engine passes its input through.
std::vector<float> unvoiced()
{
    std::vector<float> x(static_cast<size_t>(sampleRate) * 10);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (auto& v : x)
        v = noise(random);
    return x;
}

enum class Source
{
    DetunedNote, ///< a voice-like note the corrector keeps shifting
    WhiteNoise,  ///< no detection succeeds: the engine passes its input through
    PinkNoise    ///< breath and room noise at -20 dBFS: the detector finds a pitch in it now and then
};

const std::vector<float>& source(Source kind)
{
    static const std::vector<float> note = velmora_test::detunedNote(static_cast<size_t>(sampleRate) * 10, sampleRate);
    static const std::vector<float> white = unvoiced();
    static const std::vector<float> pink = velmora_test::pinkNoise(static_cast<int>(sampleRate) * 10, 0.1f, 9);
    switch (kind)
    {
    case Source::WhiteNoise:
        return white;
    case Source::PinkNoise:
        return pink;
    default:
        return note;
    }
}

// A processor on 48 kHz blocks of 512 samples of the source, mono or stereo, at a factory preset's default Amount
// (or, with preset -1, at its defaults). Reports nanoseconds per sample frame, per sample and channel, and the
// ratio the corrector ended on.
const std::vector<velmora_test::FactoryPreset>& intonexPresets()
{
    static const auto presets = velmora_test::loadFactoryPresets("Intonex");
    return presets;
}

void runIntonex(benchmark::State& state, int preset, int numChannels, Source kind)
{
    orvane::audio::DenormalGuard denormals;
    IntonexProcessor corrector;
    corrector.prepare(numChannels, numChannels, sampleRate, blockSize);
    if (preset >= 0)
    {
        const auto& p = intonexPresets()[static_cast<size_t>(preset)];
        velmora_test::setParameters(corrector, velmora_test::parameterValuesAt(p.chainData.processors.at(0), corrector,
                                                                               p.amountDefault,
                                                                               velmora_test::ParameterSet::Every));
    }
    corrector.reset();

    const auto& x = source(kind);
    std::vector<float> left(blockSize), right(blockSize);
    float* channels[2] = { left.data(), numChannels == 2 ? right.data() : nullptr };
    size_t position = 0;
    // A second first, so that the detector has found the note and the engine is shifting when timing starts.
    auto runBlock = [&]
    {
        if (position + blockSize > x.size())
            position = 0;
        std::copy_n(x.begin() + static_cast<long>(position), blockSize, left.begin());
        std::copy_n(x.begin() + static_cast<long>(position), blockSize, right.begin());
        position += blockSize;
        corrector.process(channels, blockSize);
    };
    for (int b = 0; b < 94; ++b)
        runBlock();
    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    velmora_bench::reportPerSample(state, blockSize);
    const double samples = static_cast<double>(state.iterations()) * blockSize * numChannels;
    state.counters["ns_per_sample_channel"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ratio"] = corrector.getPitchRatio();
}

// Every factory preset correcting the detuned note and on pink noise, mono and stereo, and white noise at the
// defaults.
const bool registered = []
{
    const auto& presets = intonexPresets();
    for (int p = 0; p < static_cast<int>(presets.size()); ++p)
        for (Source kind : { Source::DetunedNote, Source::PinkNoise })
            for (int channels : { 1, 2 })
            {
                const std::string name =
                    std::string(kind == Source::DetunedNote ? "BM_IntonexCorrecting/" : "BM_IntonexOnPinkNoise/") +
                    presets[static_cast<size_t>(p)].name + "/" + (channels == 1 ? "mono" : "stereo");
                benchmark::RegisterBenchmark(name.c_str(), [p, channels, kind](benchmark::State& state)
                                             { runIntonex(state, p, channels, kind); });
            }
    for (int channels : { 1, 2 })
    {
        const std::string name = std::string("BM_IntonexUnvoiced/") + (channels == 1 ? "mono" : "stereo");
        benchmark::RegisterBenchmark(name.c_str(), [channels](benchmark::State& state)
                                     { runIntonex(state, -1, channels, Source::WhiteNoise); });
    }
    return true;
}();

// The detector alone on one 4096-sample window of the note, once per 512 samples: nanoseconds per sample of
// input it covers.
void BM_IntonexDetector(benchmark::State& state)
{
    IntonexProcessor corrector;
    corrector.prepare(1, 1, sampleRate, blockSize);
    const auto& x = source(Source::DetunedNote);
    size_t position = 0;
    for (auto _ : state)
    {
        if (position + IntonexProcessor::detectionLength > x.size())
            position = 0;
        auto found = corrector.detect(x.data() + position);
        position += IntonexProcessor::detectionInterval;
        benchmark::DoNotOptimize(found);
    }
    velmora_bench::reportPerSample(state, IntonexProcessor::detectionInterval);
}

} // namespace

BENCHMARK(BM_IntonexDetector);

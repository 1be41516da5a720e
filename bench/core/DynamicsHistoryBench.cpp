#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <algorithm>
#include <vector>

#include "DynamicsRuns.h"
#include "MusicSignals.h"
#include "Source/Utils/DSP/DenormalGuard.h"

namespace
{

// A fresh Compress or Master chain (set up as the plug-in sets one up, reset) run over the input before it is heard:
// the quarter of a second a host keeps, in pieces of 1024 samples with the odd remainder first, or the two host
// blocks of 512 samples since; against the same chain running on over the same span. The difference is what a
// chain's warm-up costs where it is spent: off the audio thread for the quarter of a second, on it for the blocks
// since. Drums, whose hits move the detectors. Reports nanoseconds per stereo frame of the span.
void runHistory(benchmark::State& state, const char* plugin, const char* name, bool fresh, bool quarterSecond)
{
    orvane::audio::DenormalGuard denormals;
    velmora_test::FactoryPreset preset;
    for (auto& p : velmora_test::loadFactoryPresets(plugin))
        if (p.name == name)
            preset = p;
    auto c = velmora_test::buildDynamicsChain(preset, preset.amountDefault);
    const int span = quarterSecond ? static_cast<int>(0.25 * velmora_test::dynamicsRate) : 2 * 512;
    const int piece = quarterSecond ? 1024 : 512;
    std::vector<float> source[2], work[2];
    velmora_test::drums(source, span, velmora_test::dynamicsRate);
    const auto run = [&]
    {
        work[0] = source[0];
        work[1] = source[1];
        velmora_test::renderDynamics(*c.chain, work, 0, span, piece, span % piece);
    };
    run();
    for (auto _ : state)
    {
        if (fresh)
            for (void* handle : c.chain->getHandles())
                if (auto* processor = orvane::dspprocessors::processorFromHandle(handle))
                    processor->reset();
        run();
        benchmark::DoNotOptimize(work[0].data());
        benchmark::DoNotOptimize(work[1].data());
        benchmark::ClobberMemory();
    }
    velmora_bench::reportPerSample(state, span);
}

void BM_CompressHistoryQuarterSecondFresh(benchmark::State& state)
{
    runHistory(state, "Compress", "Snappy Snare", true, true);
}
void BM_CompressHistoryQuarterSecondRunning(benchmark::State& state)
{
    runHistory(state, "Compress", "Snappy Snare", false, true);
}
void BM_CompressHistoryTwoBlocksFresh(benchmark::State& state)
{
    runHistory(state, "Compress", "Snappy Snare", true, false);
}
void BM_CompressHistoryTwoBlocksRunning(benchmark::State& state)
{
    runHistory(state, "Compress", "Snappy Snare", false, false);
}
void BM_MasterHistoryQuarterSecondFresh(benchmark::State& state)
{
    runHistory(state, "Master", "Modern Hybrid", true, true);
}
void BM_MasterHistoryQuarterSecondRunning(benchmark::State& state)
{
    runHistory(state, "Master", "Modern Hybrid", false, true);
}
void BM_MasterHistoryTwoBlocksFresh(benchmark::State& state)
{
    runHistory(state, "Master", "Modern Hybrid", true, false);
}
void BM_MasterHistoryTwoBlocksRunning(benchmark::State& state)
{
    runHistory(state, "Master", "Modern Hybrid", false, false);
}

} // namespace

BENCHMARK(BM_CompressHistoryQuarterSecondFresh);
BENCHMARK(BM_CompressHistoryQuarterSecondRunning);
BENCHMARK(BM_CompressHistoryTwoBlocksFresh);
BENCHMARK(BM_CompressHistoryTwoBlocksRunning);
BENCHMARK(BM_MasterHistoryQuarterSecondFresh);
BENCHMARK(BM_MasterHistoryQuarterSecondRunning);
BENCHMARK(BM_MasterHistoryTwoBlocksFresh);
BENCHMARK(BM_MasterHistoryTwoBlocksRunning);

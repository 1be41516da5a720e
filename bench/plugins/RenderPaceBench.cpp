// What the block entry pays per block to tell a render from real time: RenderPace::noteBlock over a host's
// pattern of block timings (precomputed), beside the clock read the block entry makes for it. Host patterns: real
// time in blocks of 64 (the most blocks per second), real time bunched four blocks at once, a stall of 2 s and its
// catch-up, and a bounce at 500 times real time. "items_per_second" is blocks per second.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "framework/RenderPace.h"

namespace
{

constexpr double block64 = 64.0 / 48000.0;
constexpr double block512 = 512.0 / 48000.0;
constexpr int numBlocks = 1 << 16;

struct Pattern
{
    double blockSeconds;
    std::vector<double> gaps; ///< wall seconds before each block; the first is negative (a new stream)
};

Pattern makePattern(int which)
{
    Pattern pattern { which == 0 ? block64 : block512, std::vector<double>(numBlocks) };
    const double block = pattern.blockSeconds;
    const int stallCatchUp = static_cast<int>(std::ceil(2.0 / block));
    for (int n = 0; n < numBlocks; ++n)
    {
        double gap = block;
        if (which == 1)
            gap = n % 4 == 3 ? 4.0 * block - 0.0003 : 0.0001;
        else if (which == 2)
            gap = n % 1000 == 500 ? block + 2.0 : (n % 1000 > 500 && n % 1000 <= 500 + stallCatchUp ? 0.00005 : block);
        else if (which == 3)
            gap = block / 500.0;
        pattern.gaps[static_cast<size_t>(n)] = n == 0 ? -1.0 : gap;
    }
    return pattern;
}

void BM_NoteBlock(benchmark::State& state)
{
    const auto pattern = makePattern(static_cast<int>(state.range(0)));
    Velmora::RenderPace pace;
    size_t n = 0;
    int ahead = 0;
    for (auto _ : state)
    {
        pace.noteBlock(pattern.blockSeconds, pattern.gaps[n]);
        ahead += pace.isAhead() ? 1 : 0;
        n = (n + 1) % pattern.gaps.size();
    }
    benchmark::DoNotOptimize(ahead);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_NoteBlock)->ArgName("host")->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The clock read that comes with every block.
void BM_ClockRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ClockRead);

} // namespace

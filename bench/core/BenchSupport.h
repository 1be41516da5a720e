#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmora_bench
{

/** Reports the sample frames processed and "ns_per_sample": nanoseconds per sample frame (a stereo frame counts
    once). */
inline void reportPerSample(benchmark::State& state, double framesPerIteration)
{
    const double samples = static_cast<double>(state.iterations()) * framesPerIteration;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["ns_per_sample"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/** Times process(channels, numSamples) in place on a stereo block that is restored from the two sources before
    each pass (two copies of the block, about 1 % of a processor's cost), and reports per sample frame. */
template <typename Process>
void timeStereoBlocks(benchmark::State& state, const std::vector<float>& sourceLeft,
                      const std::vector<float>& sourceRight, Process&& process)
{
    std::vector<float> left(sourceLeft.size()), right(sourceRight.size());
    float* channels[2] = { left.data(), right.data() };
    const int numSamples = static_cast<int>(std::min(left.size(), right.size()));
    for (auto _ : state)
    {
        std::copy(sourceLeft.begin(), sourceLeft.end(), left.begin());
        std::copy(sourceRight.begin(), sourceRight.end(), right.begin());
        process(channels, numSamples);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, numSamples);
}

/** Times a processor over a span of stereo input in host blocks of hostBlock samples, restored from the two sources
    before each pass, after a reset of the processor before each pass (afterReset) or as it runs on (the span is
    run once before the timing so that it has heard it), and reports per sample frame of the span. */
template <typename Processor>
void timeSpanInBlocks(benchmark::State& state, Processor& processor, const std::vector<float>& sourceLeft,
                      const std::vector<float>& sourceRight, int hostBlock, bool afterReset)
{
    const int span = static_cast<int>(std::min(sourceLeft.size(), sourceRight.size()));
    std::vector<float> left(sourceLeft.size()), right(sourceRight.size());
    const auto runSpan = [&]
    {
        std::copy(sourceLeft.begin(), sourceLeft.end(), left.begin());
        std::copy(sourceRight.begin(), sourceRight.end(), right.begin());
        for (int start = 0; start < span; start += hostBlock)
        {
            float* channels[2] = { left.data() + start, right.data() + start };
            processor.process(channels, std::min(hostBlock, span - start));
        }
    };
    runSpan();
    for (auto _ : state)
    {
        if (afterReset)
            processor.reset();
        runSpan();
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, span);
}

} // namespace velmora_bench

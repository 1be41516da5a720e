#include <benchmark/benchmark.h>

#include <random>

#include "Source/Utils/DSP/RealFft.h"

using namespace orvane::audio;

namespace
{

Signal<float> noise(int n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Signal<float> s(1, n, 0.0f);
    float* p = s.getWritableChannel(0);
    for (int i = 0; i < n; ++i)
        p[i] = dist(rng);
    return s;
}

// One channel per call, set up before timing: the cost an owner pays per frame on the audio thread.
void RealFftForward(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Signal<float> in = noise(n);
    ComplexSignal32 out(1, n / 2 + 1, 0.0f);
    RealFft fft;
    fft.forward(in, out);
    for (auto _ : state)
    {
        fft.forward(in, out);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void RealFftInverse(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Signal<float> in = noise(n);
    ComplexSignal32 spectrum(1, n / 2 + 1, 0.0f);
    Signal<float> out(1, n, 0.0f);
    RealFft fft;
    fft.forward(in, spectrum);
    fft.inverse(spectrum, out);
    for (auto _ : state)
    {
        fft.inverse(spectrum, out);
        benchmark::DoNotOptimize(out[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The set-up itself (planning with FFTW_ESTIMATE and the buffers), paid when prepared or when a size changes.
void RealFftSetUp(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    RealFft fft;
    for (auto _ : state)
    {
        fft.init(n);
        benchmark::DoNotOptimize(fft.getTransformSize());
    }
}

} // namespace

BENCHMARK(RealFftForward)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kNanosecond);
BENCHMARK(RealFftInverse)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kNanosecond);
BENCHMARK(RealFftSetUp)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond);

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "Source/Utils/DSP/DenormalGuard.h"
#include "Source/Utils/DSP/PhaseVocoderPitchShifter.h"
#include "Source/Utils/DSP/RealFft.h"
#include "Source/Utils/DSP/VectorPrimitives.h"

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int hopSize = 256;
constexpr int frameSize = 1024;
constexpr int numBins = frameSize / 2 + 1;

void reportPerSample(benchmark::State& state, double samplesPerIteration)
{
    velmora_bench::reportPerSample(state, samplesPerIteration);
}

std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v)
        x = uniform(random);
    return v;
}

// One mono shifter, 5 cents up, in place on 512-sample blocks of noise: two hops per block. ns per mono sample.
void BM_PitchShifter(benchmark::State& state)
{
    orvane::audio::DenormalGuard denormals;
    orvane::audio::PhaseVocoderPitchShifter shifter;
    shifter.prepare(sampleRate);
    shifter.reset();
    const auto source = noise(blockSize, 1);
    std::vector<float> samples(blockSize);
    for (auto _ : state)
    {
        std::copy(source.begin(), source.end(), samples.begin());
        shifter.process(1.0028922f, samples.data(), samples.data(), blockSize);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, blockSize);
}

// The transforms of one hop (a forward and an inverse 1024-point real FFT), per sample of the hop: the part of the
// shifter's time that the FFT takes.
void BM_PitchShifterFftShare(benchmark::State& state)
{
    orvane::audio::RealFft fft;
    orvane::audio::Signal<float> frame(1, frameSize, 0.0f);
    orvane::audio::ComplexSignal32 spectrum(1, numBins, 0.0f);
    const auto source = noise(frameSize, 2);
    std::copy(source.begin(), source.end(), frame.getWritableChannel(0));
    fft.forward(frame, spectrum);
    for (auto _ : state)
    {
        fft.forward(frame, spectrum);
        fft.inverse(spectrum, frame);
        frame *= 1.0f / frameSize;
        benchmark::DoNotOptimize(frame.getWritableChannel(0));
        benchmark::ClobberMemory();
    }
    reportPerSample(state, hopSize);
}

// The polar conversions of one hop through the toolkit's primitives (magnitudes, phases, back to complex), per
// sample of the hop: what a hop's per-bin work costs when it goes through polar form.
void BM_PitchShifterPolarShare(benchmark::State& state)
{
    namespace p = orvane::audio::primitives;
    std::vector<std::complex<float>> bins(numBins);
    std::mt19937 random(3);
    std::normal_distribution<float> normal;
    for (auto& b : bins)
        b = { normal(random), normal(random) };
    std::vector<float> magnitude(numBins), phase(numBins);
    std::vector<std::complex<float>> out(numBins);
    for (auto _ : state)
    {
        p::magnitude(bins.data(), magnitude.data(), numBins);
        p::phase(bins.data(), phase.data(), numBins);
        p::polarToComplex(magnitude.data(), phase.data(), out.data(), numBins);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportPerSample(state, hopSize);
}

} // namespace

BENCHMARK(BM_PitchShifter);
BENCHMARK(BM_PitchShifterFftShare);
BENCHMARK(BM_PitchShifterPolarShare);

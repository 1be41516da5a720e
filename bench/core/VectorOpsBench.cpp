/*
 * Benchmarks the vector and complex primitives on one fixed set of buffers, with GCC-unvectorised
 * loops beside some of them. Each benchmark function hands a lambda to run, which builds a single
 * Buffers and then calls the lambda once per timed iteration. After each call it issues a memory
 * clobber, so the compiler must keep the writes. The BENCHMARK lines at the end register every
 * function under its own name.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <random>

#include "Source/Utils/DSP/Signals.h"
#include "Source/Utils/DSP/VectorPrimitives.h"

using namespace orvane::audio;

// The vector operations at 1024 floats (512 complex values), each next to a plain loop compiled without the
// vectoriser where one is worth comparing: the ratio shows whether g++ vectorised the operation.

namespace
{

// The complex buffers hold half as many elements, so they cover the same 1024 floats as the real
// ones.
constexpr int numFloats = 1024;
constexpr int numComplex = numFloats / 2;

// Owns six arrays, all created by the member initialisers below and given back in the destructor.
struct Buffers
{
    Buffers()
    {
        // A fixed seed gives every run the same data, so timings of value-dependent operations
        // stay comparable.
        std::mt19937 rng(3);
        // Values lie between 0.5 and 2, so divisors never approach zero and every quotient falls
        // between 0.25 and 4.
        std::uniform_real_distribution<float> dist(0.5f, 2.0f);
        for (int i = 0; i < numFloats; ++i)
        {
            a[i] = dist(rng);
            b[i] = dist(rng);
            dst[i] = dist(rng);
        }
        for (int i = 0; i < numComplex; ++i)
        {
            // The imaginary parts of ca are negative and those of cb positive, so the complex
            // product mixes signs.
            ca[i] = { dist(rng), -dist(rng) };
            cb[i] = { dist(rng), dist(rng) };
            cdst[i] = {};
        }
    }
    // Each array is released exactly once here, which is why copying is deleted below.
    ~Buffers()
    {
        primitives::releaseAligned(a);
        primitives::releaseAligned(b);
        primitives::releaseAligned(dst);
        primitives::releaseAligned(ca);
        primitives::releaseAligned(cb);
        primitives::releaseAligned(cdst);
    }
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;

    // Member initialisers run before the constructor body, so the arrays exist when the body fills
    // them.
    float* a = primitives::allocateArray<float>(numFloats);
    float* b = primitives::allocateArray<float>(numFloats);
    float* dst = primitives::allocateArray<float>(numFloats);
    std::complex<float>* ca = primitives::allocateArray<std::complex<float>>(numComplex);
    std::complex<float>* cb = primitives::allocateArray<std::complex<float>>(numComplex);
    std::complex<float>* cdst = primitives::allocateArray<std::complex<float>>(numComplex);
};

// The buffers are built outside the timed loop, so neither allocation nor random filling is
// measured.
template <typename F> void run(benchmark::State& state, F f)
{
    Buffers buffers;
    for (auto _ : state)
    {
        f(buffers);
        benchmark::ClobberMemory();
    }
}

// noinline keeps each plain loop a separate call, and the GCC optimize attribute turns off tree
// vectorisation for that function alone.
#define VELMORA_NO_VECTORISE __attribute__((noinline, optimize("no-tree-vectorize")))

VELMORA_NO_VECTORISE void plainAdd(const float* a, const float* b, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] + b[i];
}

// Computes the second array divided by the first; Div passes a then b, so this loop gives b / a.
VELMORA_NO_VECTORISE void plainDiv(const float* divisor, const float* dividend, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = dividend[i] / divisor[i];
}

VELMORA_NO_VECTORISE void plainMulC(const float* src, float value, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] * value;
}

VELMORA_NO_VECTORISE void plainAddProductC(const float* src, float value, float* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] += src[i] * value;
}

// Reads src[0] before the loop, so n must be at least 1.
VELMORA_NO_VECTORISE float plainMax(const float* src, int n)
{
    float m = src[0];
    for (int i = 1; i < n; ++i)
        m = src[i] > m ? src[i] : m;
    return m;
}

VELMORA_NO_VECTORISE void plainComplexMul(const std::complex<float>* a, const std::complex<float>* b,
                                          std::complex<float>* dst, int n)
{
    // std::complex<float> arrays may be read as interleaved real and imaginary float pairs. For
    // example, (1+2i)(3+4i) gives real part 3−8 = −5 and imaginary part 4+6 = 10.
    const float* x = reinterpret_cast<const float*>(a);
    const float* y = reinterpret_cast<const float*>(b);
    float* d = reinterpret_cast<float*>(dst);
    for (int i = 0; i < n; ++i)
    {
        d[2 * i] = x[2 * i] * y[2 * i] - x[2 * i + 1] * y[2 * i + 1];
        d[2 * i + 1] = x[2 * i] * y[2 * i + 1] + x[2 * i + 1] * y[2 * i];
    }
}

VELMORA_NO_VECTORISE void plainMagnitude(const std::complex<float>* src, float* dst, int n)
{
    const float* x = reinterpret_cast<const float*>(src);
    for (int i = 0; i < n; ++i)
        dst[i] = std::sqrt(x[2 * i] * x[2 * i] + x[2 * i + 1] * x[2 * i + 1]);
}

// Outputs go to a separate buffer (or the operation is its own inverse over two calls) so that values stay in
// range however long a benchmark runs.
void Add(benchmark::State& s)
{
    run(s, [](Buffers& b) { vectorAdd(b.a, b.b, b.dst, numFloats); });
}
void AddPlainLoop(benchmark::State& s)
{
    run(s, [](Buffers& b) { plainAdd(b.a, b.b, b.dst, numFloats); });
}
void AddInPlace(benchmark::State& s)
{
    // Adding a and then subtracting it returns dst to its starting value, up to rounding. This
    // keeps it bounded over any number of iterations.
    run(s,
        [](Buffers& b)
        {
            vectorAdd(b.a, b.dst, b.dst, numFloats);
            vectorSub(b.a, b.dst, b.dst, numFloats);
        });
}
void Sub(benchmark::State& s)
{
    run(s, [](Buffers& b) { vectorSub(b.a, b.b, b.dst, numFloats); });
}
void Mul(benchmark::State& s)
{
    run(s, [](Buffers& b) { vectorMul(b.a, b.b, b.dst, numFloats); });
}
void Div(benchmark::State& s)
{
    run(s, [](Buffers& b) { vectorDiv(b.a, b.b, b.dst, numFloats); });
}
void DivPlainLoop(benchmark::State& s)
{
    run(s, [](Buffers& b) { plainDiv(b.a, b.b, b.dst, numFloats); });
}
void MulC(benchmark::State& s)
{
    run(s, [](Buffers& b) { vectorMulC(b.a, 0.99f, b.dst, numFloats); });
}
void MulCPlainLoop(benchmark::State& s)
{
    run(s, [](Buffers& b) { plainMulC(b.a, 0.99f, b.dst, numFloats); });
}
void AddProductC(benchmark::State& s)
{
    run(s,
        [](Buffers& b)
        {
            vectorAddProductC(b.a, 0.25f, b.dst, numFloats);
            // The +0.25 and −0.25 passes cancel each other, so dst does not drift however many
            // iterations run.
            vectorAddProductC(b.a, -0.25f, b.dst, numFloats);
        });
}
void AddProductCPlainLoop(benchmark::State& s)
{
    run(s,
        [](Buffers& b)
        {
            plainAddProductC(b.a, 0.25f, b.dst, numFloats);
            plainAddProductC(b.a, -0.25f, b.dst, numFloats);
        });
}
void Copy(benchmark::State& s)
{
    run(s, [](Buffers& b) { vectorCopy(b.a, b.dst, numFloats); });
}
void Zero(benchmark::State& s)
{
    run(s, [](Buffers& b) { vectorZero(b.dst, numFloats); });
}
void Fill(benchmark::State& s)
{
    run(s, [](Buffers& b) { primitives::fill(0.5f, b.dst, numFloats); });
}
void Maximum(benchmark::State& s)
{
    run(s,
        [](Buffers& b)
        {
            // DoNotOptimize on m keeps the reduction from being discarded as unused.
            float m = 0.0f;
            primitives::maximum(b.a, numFloats, &m);
            benchmark::DoNotOptimize(m);
        });
}
void MaximumPlainLoop(benchmark::State& s)
{
    run(s, [](Buffers& b) { benchmark::DoNotOptimize(plainMax(b.a, numFloats)); });
}
void MaximumWithIndex(benchmark::State& s)
{
    run(s,
        [](Buffers& b)
        {
            float m = 0.0f;
            int index = 0;
            primitives::maximumWithIndex(b.a, numFloats, &m, &index);
            // Only the index is kept observable. The maximum value is written through the same
            // call.
            benchmark::DoNotOptimize(index);
        });
}
void ComplexMultiply(benchmark::State& s)
{
    run(s, [](Buffers& b) { primitives::multiply(b.ca, b.cb, b.cdst, numComplex); });
}
void ComplexMultiplyPlainLoop(benchmark::State& s)
{
    run(s, [](Buffers& b) { plainComplexMul(b.ca, b.cb, b.cdst, numComplex); });
}
void Conjugate(benchmark::State& s)
{
    run(s, [](Buffers& b) { primitives::conjugate(b.ca, b.cdst, numComplex); });
}
void Magnitude(benchmark::State& s)
{
    run(s, [](Buffers& b) { primitives::magnitude(b.ca, b.dst, numComplex); });
}
void MagnitudePlainLoop(benchmark::State& s)
{
    run(s, [](Buffers& b) { plainMagnitude(b.ca, b.dst, numComplex); });
}
void Phase(benchmark::State& s)
{
    run(s, [](Buffers& b) { primitives::phase(b.ca, b.dst, numComplex); });
}
void PolarToComplex(benchmark::State& s)
{
    // a and b supply numComplex (512) values each, the first half of their 1024 floats.
    run(s, [](Buffers& b) { primitives::polarToComplex(b.a, b.b, b.cdst, numComplex); });
}

} // namespace

BENCHMARK(Add);
BENCHMARK(AddPlainLoop);
BENCHMARK(AddInPlace);
BENCHMARK(Sub);
BENCHMARK(Mul);
BENCHMARK(Div);
BENCHMARK(DivPlainLoop);
BENCHMARK(MulC);
BENCHMARK(MulCPlainLoop);
BENCHMARK(AddProductC);
BENCHMARK(AddProductCPlainLoop);
BENCHMARK(Copy);
BENCHMARK(Zero);
BENCHMARK(Fill);
BENCHMARK(Maximum);
BENCHMARK(MaximumPlainLoop);
BENCHMARK(MaximumWithIndex);
BENCHMARK(ComplexMultiply);
BENCHMARK(ComplexMultiplyPlainLoop);
BENCHMARK(Conjugate);
BENCHMARK(Magnitude);
BENCHMARK(MagnitudePlainLoop);
BENCHMARK(Phase);
BENCHMARK(PolarToComplex);

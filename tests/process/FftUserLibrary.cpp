// A stand-in for one plug-in: a shared library with its own copy of the toolkit (hidden symbols, like a
// plug-in), linking the process's one FFTW. The process test loads two of them and plans from several threads.

#include <cmath>
#include <random>

#include "Source/Utils/DSP/RealFft.h"

using namespace orvane::audio;

/** Sets up, runs forward and inverse, and destroys transforms of changing sizes, rounds times; answers how many
    round trips did not give back N times their input. */
extern "C" __attribute__((visibility("default"))) int velmoraFftUserRoundTrips(int rounds, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    int failures = 0;
    for (int round = 0; round < rounds; ++round)
    {
        const int n = 16 << (rng() % 9); // 16 to 4096
        Signal<float> x(1, n, 0.0f);
        for (int i = 0; i < n; ++i)
            x.getWritableChannel(0)[i] = dist(rng);
        ComplexSignal32 spectrum(1, n / 2 + 1, 0.0f);
        Signal<float> back(1, n, 0.0f);
        RealFft fft;
        fft.forward(x, spectrum);
        fft.inverse(spectrum, back);
        for (int i = 0; i < n; ++i)
            if (!(std::abs(back[0][i] / static_cast<float>(n) - x[0][i]) < 1e-4f))
            {
                ++failures;
                break;
            }
    }
    return failures;
}

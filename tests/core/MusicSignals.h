#pragma once

// What musicians put a compressor on, made in the test: a drum pattern, speech-like syllables with gaps, a
// sawtooth bass line and pink noise, stereo, deterministic. Levels as they reach a mix bus: drums peaking at about
// -3 dBFS, the voice at about -16 dBFS RMS while it speaks, the bass at about -12 dBFS RMS.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "PitchMeasurement.h"

namespace velmora_test
{

/** A kick and a noise hit (a snare) every half second, a quarter of a second apart: the kick a sine falling from
    150 to 50 Hz in 40 ms that dies away over 200 ms, the snare a 190 Hz body under white noise that dies away
    over 120 ms. The channels differ in their noise (the kick is the same in both). */
inline void drums(std::vector<float> (&x)[2], int numSamples, double rate)
{
    const int beat = static_cast<int>(0.25 * rate);
    for (int c = 0; c < 2; ++c)
    {
        x[c].assign(static_cast<size_t>(numSamples), 0.0f);
        std::mt19937 random(31u + static_cast<unsigned>(c));
        std::uniform_real_distribution<float> white(-1.0f, 1.0f);
        for (int start = 0; start < numSamples; start += beat)
        {
            const bool kick = (start / beat) % 2 == 0;
            const int length = std::min(static_cast<int>(0.5 * rate), numSamples - start);
            double phase = 0.0;
            for (int i = 0; i < length; ++i)
            {
                const double t = i / rate;
                double v;
                if (kick)
                {
                    const double hz = 50.0 + 100.0 * std::exp(-t / 0.04);
                    phase += 2.0 * M_PI * hz / rate;
                    v = 0.7 * std::exp(-t / 0.2) * std::sin(phase) * std::min(1.0, t / 0.001);
                }
                else
                {
                    v = std::exp(-t / 0.12) * (0.25 * std::sin(2.0 * M_PI * 190.0 * t) + 0.35 * white(random)) *
                        std::min(1.0, t / 0.0005);
                }
                x[c][static_cast<size_t>(start + i)] += static_cast<float>(v);
            }
        }
    }
}

/** Syllables of 80 to 300 ms with gaps of 30 to 250 ms between them (silence): a voice of eight harmonics whose
    fundamental glides between 110 and 220 Hz, a 10 ms onset with a burst of noise for the consonant, levels 9 dB
    apart from one syllable to the next. The right channel a little quieter, with its own noise. */
inline void speech(std::vector<float> (&x)[2], int numSamples, double rate)
{
    for (auto& channel : x)
        channel.assign(static_cast<size_t>(numSamples), 0.0f);
    std::mt19937 random(57u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    int position = static_cast<int>(unit(random) * 0.1 * rate);
    double phase = 0.0;
    while (position < numSamples)
    {
        const int length = static_cast<int>((0.08 + 0.22 * unit(random)) * rate);
        const double level = 0.12 * std::pow(10.0, (unit(random) - 0.5) * 9.0 / 20.0);
        const double hzFrom = 110.0 + 110.0 * unit(random), hzTo = 110.0 + 110.0 * unit(random);
        for (int i = 0; i < length && position + i < numSamples; ++i)
        {
            const double t = i / rate, s = static_cast<double>(i) / length;
            phase = std::fmod(phase + 2.0 * M_PI * (hzFrom + (hzTo - hzFrom) * s) / rate, 2.0 * M_PI);
            double voice = 0.0;
            for (int h = 1; h <= 8; ++h)
                voice += std::sin(h * phase) / h;
            // Up over 10 ms, down over the last 30 ms of the syllable.
            const double envelope = std::min({ 1.0, t / 0.01, (length - i) / (0.03 * rate) });
            const double consonant = t < 0.02 ? 0.6 * (1.0 - t / 0.02) : 0.0;
            for (int c = 0; c < 2; ++c)
            {
                const double v = level * envelope * (voice + consonant * white(random)) * (c == 0 ? 1.0 : 0.8);
                x[c][static_cast<size_t>(position + i)] = static_cast<float>(v);
            }
        }
        position += length + static_cast<int>((0.03 + 0.22 * unit(random)) * rate);
    }
}

/** A bass line of sawtooth notes (E1 to A2, band-limited with polyBLEP), a quarter or half a second each, plucked
    (its level falls to 40 % over the note) with 10 ms between notes. The right channel is the left one. */
inline void bassLine(std::vector<float> (&x)[2], int numSamples, double rate)
{
    static const double notesHz[] = { 41.2, 55.0, 49.0, 61.7, 73.4, 55.0, 82.4, 110.0, 65.4, 41.2 };
    x[0].assign(static_cast<size_t>(numSamples), 0.0f);
    const auto blep = [](double t, double dt)
    {
        if (t < dt)
        {
            t /= dt;
            return t + t - t * t - 1.0;
        }
        if (t > 1.0 - dt)
        {
            t = (t - 1.0) / dt;
            return t * t + t + t + 1.0;
        }
        return 0.0;
    };
    int position = 0;
    for (int note = 0; position < numSamples; ++note)
    {
        const int length = static_cast<int>((note % 3 == 2 ? 0.5 : 0.25) * rate);
        const double dt = notesHz[note % 10] / rate;
        double t = 0.0;
        for (int i = 0; i < length - static_cast<int>(0.01 * rate) && position + i < numSamples; ++i)
        {
            const double saw = 2.0 * t - 1.0 - blep(t, dt);
            const double envelope = std::min(1.0, i / (0.003 * rate)) * (1.0 - 0.6 * i / length);
            x[0][static_cast<size_t>(position + i)] = static_cast<float>(0.35 * envelope * saw);
            t += dt;
            if (t >= 1.0)
                t -= 1.0;
        }
        position += length;
    }
    x[1] = x[0];
}

/** Pink noise at the given RMS, another seed on the right. */
inline void pinkNoiseAt(std::vector<float> (&x)[2], int numSamples, float rms)
{
    x[0] = pinkNoise(numSamples, rms, 11u);
    x[1] = pinkNoise(numSamples, rms, 12u);
}

} // namespace velmora_test

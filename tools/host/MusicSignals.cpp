/*
 * Fills a cleared stereo buffer with one of five test signals: `makeMusic` picks the generator for
 * a `Music` value, and `musicName` gives its label for logs. Each generator seeds its own
 * `std::mt19937` with a fixed number, so the same music, length and rate always give the same
 * samples. The speech and pink generators scale their result to a set RMS level after generating
 * it. The drums and bass generators use fixed amplitudes.
 */
#include "tools/host/MusicSignals.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace velmora_host
{

namespace
{

constexpr double twoPi = juce::MathConstants<double>::twoPi;

void drums(juce::AudioBuffer<float>& x, double rate)
{
    const int n = x.getNumSamples();
    // At 48 kHz a hit starts every 24000 samples and lasts 21600, leaving 2400 samples of silence
    // before the next.
    const int every = static_cast<int>(0.5 * rate);
    const int length = static_cast<int>(0.45 * rate);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Each channel has its own seed, so the noise part differs between left and right while
        // the kick is identical in both.
        std::mt19937 random(301u + static_cast<unsigned>(ch));
        std::uniform_real_distribution<double> white(-1.0, 1.0);
        for (int start = 0; start < n; start += every)
        {
            // The phase restarts at each hit and is accumulated rather than computed as `hz * t`,
            // so the pitch glide from 60 Hz down to 50 Hz stays continuous.
            double phase = 0.0;
            for (int i = 0; i < length && start + i < n; ++i)
            {
                const double t = i / rate;
                const double hz = 50.0 + 10.0 * std::exp(-t / 0.05);
                phase += twoPi * hz / rate;
                // The `min(1, t / 0.001)` ramp opens the kick over 1 ms, and the hit's over 0.5
                // ms, so a hit does not start with a step.
                const double kick = 0.6 * std::exp(-t / 0.15) * std::sin(phase) * std::min(1.0, t / 0.001);
                const double hit = 0.3 * std::exp(-t / 0.04) * white(random) * std::min(1.0, t / 0.0005);
                x.setSample(ch, start + i, static_cast<float>(kick + hit));
            }
        }
    }
}

/** A two-pole resonator at a formant, its gain at the centre about one. */
struct Resonator
{
    Resonator(double hz, double bandwidthHz, double rate)
    {
        // `r` is the pole radius: a wider bandwidth pulls the poles further in from the unit
        // circle.
        const double r = std::exp(-juce::MathConstants<double>::pi * bandwidthHz / rate);
        a1 = -2.0 * r * std::cos(twoPi * hz / rate);
        a2 = r * r;
        // This scales the input so that the peak response near `hz` is about one, whatever `r`;
        // without it, the narrow formants would be far louder than the wide ones.
        gain = (1.0 - r) * std::sqrt(1.0 - 2.0 * r * std::cos(2.0 * twoPi * hz / rate) + r * r);
    }

    double process(double in)
    {
        // The two-pole recursion `y = g*x - a1*y[-1] - a2*y[-2]`; `y1` and `y2` carry the state
        // from one call to the next.
        const double y = gain * in - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }

    double a1 = 0.0, a2 = 0.0, gain = 1.0, y1 = 0.0, y2 = 0.0;
};

void speech(juce::AudioBuffer<float>& x, double rate)
{
    // F1, F2 and F3 of a, e, i, o, u.
    static const double formants[5][3] = {
        { 730.0, 1090.0, 2440.0 }, { 530.0, 1840.0, 2480.0 }, { 270.0, 2290.0, 3010.0 },
        { 570.0, 840.0, 2410.0 },  { 300.0, 870.0, 2240.0 },
    };
    static const double bandwidthsHz[3] = { 60.0, 90.0, 120.0 };
    static const double formantGains[3] = { 1.0, 0.6, 0.3 };

    const int n = x.getNumSamples();
    std::vector<double> voice(static_cast<size_t>(n), 0.0);
    std::mt19937 random(577u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int position = static_cast<int>(0.05 * rate);
    const double glottis = std::exp(-twoPi * 600.0 / rate);
    while (position < n)
    {
        // Each syllable lasts 150 to 250 ms and is followed by a gap of 100 to 200 ms; the level
        // varies by up to ±4 dB, and the pitch glides between two values in 100–190 Hz.
        const int length = static_cast<int>((0.15 + 0.1 * unit(random)) * rate);
        const int gap = static_cast<int>((0.1 + 0.1 * unit(random)) * rate);
        const auto& vowel = formants[static_cast<int>(unit(random) * 5.0) % 5];
        const double level = std::pow(10.0, (unit(random) - 0.5) * 8.0 / 20.0);
        const double hzFrom = 100.0 + 90.0 * unit(random), hzTo = 100.0 + 90.0 * unit(random);
        Resonator resonators[3] = { { vowel[0], bandwidthsHz[0], rate },
                                    { vowel[1], bandwidthsHz[1], rate },
                                    { vowel[2], bandwidthsHz[2], rate } };
        // Starting `phase` at 1.0 makes the first sample of every syllable emit a glottal pulse.
        double phase = 1.0, pulse = 0.0;
        for (int i = 0; i < length && position + i < n; ++i)
        {
            const double s = static_cast<double>(i) / length;
            phase += (hzFrom + (hzTo - hzFrom) * s) / rate;
            double excitation = 0.0;
            if (phase >= 1.0)
            {
                phase -= 1.0;
                excitation = 1.0;
            }
            // A one-pole lowpass smooths the unit impulse train into rounded glottal pulses before
            // they excite the three formants.
            pulse = (1.0 - glottis) * excitation + glottis * pulse;
            double v = 0.0;
            for (int f = 0; f < 3; ++f)
                v += formantGains[f] * resonators[f].process(pulse);
            // Up over 15 ms, down over the last 30 ms: silence on both sides.
            const double envelope = std::min({ 1.0, i / (0.015 * rate), (length - 1 - i) / (0.03 * rate) });
            voice[static_cast<size_t>(position + i)] = level * envelope * v;
        }
        position += length + gap;
    }
    double sum = 0.0;
    int voiced = 0;
    for (double v : voice)
        if (v != 0.0)
        {
            sum += v * v;
            ++voiced;
        }
    // The RMS is taken over non-zero samples only, so the gaps do not lower it: the voiced parts
    // reach an RMS of 0.158 however much silence there is. An all-silent buffer stays at zero.
    const double scale = voiced > 0 && sum > 0.0 ? 0.158 / std::sqrt(sum / voiced) : 0.0;
    for (int i = 0; i < n; ++i)
    {
        const auto v = voice[static_cast<size_t>(i)] * scale;
        x.setSample(0, i, static_cast<float>(v));
        // The right channel is the left at 0.9 times the level.
        x.setSample(1, i, static_cast<float>(0.9 * v));
    }
}

void bass(juce::AudioBuffer<float>& x, double rate)
{
    static const double notesHz[] = { 41.2, 55.0, 73.4, 49.0, 110.0, 61.7, 82.4, 43.65, 98.0, 65.4 };
    // This corrects the naive sawtooth within one sample step `dt` of its wrap. The jump is
    // rounded off, which lowers aliasing; the saw is unchanged elsewhere.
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
    const int n = x.getNumSamples();
    const int length = static_cast<int>(0.5 * rate);
    // The last 10 ms of each note are silent. At 48 kHz a note spans 24000 samples, of which 23520
    // sound.
    const int sounding = length - static_cast<int>(0.01 * rate);
    for (int note = 0; note * length < n; ++note)
    {
        const double dt = notesHz[note % 10] / rate;
        // `t` restarts at 0 for every note, so each note begins at the bottom of its ramp.
        double t = 0.0;
        for (int i = 0; i < length && note * length + i < n; ++i)
        {
            double v = 0.0;
            if (i < sounding)
            {
                const double saw = 2.0 * t - 1.0 - blep(t, dt);
                // The envelope rises over 3 ms and falls over the last 2 ms of the sounding part.
                // Across the note it also decays linearly, down to half its level.
                const double envelope =
                    std::min({ 1.0, i / (0.003 * rate), (sounding - i) / (0.002 * rate) }) * (1.0 - 0.5 * i / sounding);
                v = 0.4 * envelope * saw;
                t += dt;
                if (t >= 1.0)
                    t -= 1.0;
            }
            x.setSample(0, note * length + i, static_cast<float>(v));
            x.setSample(1, note * length + i, static_cast<float>(v));
        }
    }
}

void pink(juce::AudioBuffer<float>& x, double rms)
{
    const int n = x.getNumSamples();
    for (int ch = 0; ch < 2; ++ch)
    {
        std::mt19937 random(911u + static_cast<unsigned>(ch));
        std::uniform_real_distribution<double> white(-1.0, 1.0);
        double b[7] = {};
        std::vector<double> values(static_cast<size_t>(n));
        double sum = 0.0;
        // The first 4800 outputs are discarded so that the filter states `b` have built up before
        // sample 0.
        for (int i = -4800; i < n; ++i) // run in, so the filter has settled at the first sample
        {
            const double w = white(random);
            b[0] = 0.99886 * b[0] + w * 0.0555179;
            b[1] = 0.99332 * b[1] + w * 0.0750759;
            b[2] = 0.96900 * b[2] + w * 0.1538520;
            b[3] = 0.86650 * b[3] + w * 0.3104856;
            b[4] = 0.55000 * b[4] + w * 0.5329522;
            b[5] = -0.7616 * b[5] - w * 0.0168980;
            const double v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
            b[6] = w * 0.115926;
            if (i >= 0)
            {
                values[static_cast<size_t>(i)] = v;
                sum += v * v;
            }
        }
        // Scales each channel separately to the requested RMS over exactly `n` samples; for an
        // empty buffer the scale is 0.
        const double scale = n > 0 ? rms / std::sqrt(sum / n) : 0.0;
        for (int i = 0; i < n; ++i)
            x.setSample(ch, i, static_cast<float>(values[static_cast<size_t>(i)] * scale));
    }
}

} // namespace

const char* musicName(Music music)
{
    switch (music)
    {
    case Music::drums:
        return "drums";
    case Music::speech:
        return "speech";
    case Music::bass:
        return "bass";
    case Music::loudPink:
        return "pink -6";
    case Music::quietPink:
        return "pink -40";
    }
    // This is reached only for a value outside the enumerators.
    return "";
}

juce::AudioBuffer<float> makeMusic(Music music, int numSamples, double sampleRate)
{
    juce::AudioBuffer<float> x(2, numSamples);
    // The buffer is cleared first, so the bass's silent gaps and a `Music` value with no case come
    // out as zeros.
    x.clear();
    switch (music)
    {
    case Music::drums:
        drums(x, sampleRate);
        break;
    case Music::speech:
        speech(x, sampleRate);
        break;
    case Music::bass:
        bass(x, sampleRate);
        break;
    case Music::loudPink:
        // The requested RMS is -6 dB, about 0.5 of full scale. The quiet pink uses -40 dB, which
        // is 0.01.
        pink(x, std::pow(10.0, -6.0 / 20.0));
        break;
    case Music::quietPink:
        pink(x, std::pow(10.0, -40.0 / 20.0));
        break;
    }
    return x;
}

} // namespace velmora_host

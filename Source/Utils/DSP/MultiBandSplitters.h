#pragma once

#include <vector>

#include "Source/Utils/DSP/IirBiquadCascade.h"

namespace orvane::audio
{

/** Splits a stereo signal into five bands at four crossovers with fourth-order Linkwitz-Riley crossovers (each a
    pair of identical second-order Butterworth sections) arranged as a tree, with second-order all-passes that give
    every band the same phase turns: the five bands add up to an all-pass version of the input, flat in magnitude.

    Crossover changes glide over the cascades' 32-sample ramp. Owned by one thread at a time; configure allocates,
    everything else is realtime-safe. */
class MultiBandSplitter5
{
public:
    static constexpr unsigned numCrossovers = 4;
    static constexpr unsigned numBands = 5;

    /** The coefficients of one crossover: the two identical low-pass sections, the two identical high-pass
        sections, and the all-pass with the same poles. */
    struct CrossoverDesign
    {
        IirBiquadFilter::Coeffs<float> lowpass;
        IirBiquadFilter::Coeffs<float> highpass;
        IirBiquadFilter::Coeffs<float> allpass;
    };

    /** Crossovers 120, 1500, 5000 and 10000 Hz, no sample rate: nothing is designed until configure. */
    MultiBandSplitter5();

    /** Stores the rate (> 0), sizes the cascades, designs all four crossovers and resets, so the filters start on
        their coefficients without a glide. Allocates: call when preparing. */
    void configure(float samplerate);

    /** Crossover 0 to 3 in Hz. A frequency above the next crossover or below the previous one is reported and
        still stored and applied; an index of 4 or more is reported and changes nothing. Before configure only
        the frequency is stored. Realtime-safe. */
    void setCrossoverFreq(unsigned crossoverIndex, float freqHz);
    /** The frequency last stored for crossover 0 to 3 (as set, before any limiting); 0 for another index. */
    float getCrossoverFreq(unsigned crossoverIndex) const;

    /** Every cascade on its target coefficients, no ramp, zero state. Realtime-safe. */
    void reset();

    /** in[0], in[1]: left and right input; out[2b], out[2b + 1]: band b (0 lowest, 4 highest), left and right.
        No output may be an input, and no pointer null: either is reported and the block is left unprocessed.
        Realtime-safe. */
    void processBlockStereo(const float* in[2], float* out[10], unsigned numSamples);

    /** The crossover design at freqHz for the rate (> 0), at the frequency designFrequencyHz gives. Any thread. */
    static CrossoverDesign designCrossover(float freqHz, float samplerate);

    /** The frequency a crossover is designed at: freqHz kept between the larger of minDesignHz and
        minDesignFraction of the rate, and maxDesignFraction of the rate (NaN takes the lowest). Outside that range
        the single-precision bilinear design puts its poles on or outside the unit circle. */
    static float designFrequencyHz(float freqHz, float samplerate);

    /** The lowest frequency a crossover is designed at, Hz (the crossover parameters' minimum). */
    static constexpr float minDesignHz = 20.0f;
    /** The lowest design frequency as a fraction of the rate: 20 Hz at 192 kHz. Lower, the poles come so close
        to 1 that single-precision rounding can put one on or outside the unit circle. */
    static constexpr float minDesignFraction = 20.0f / 192000.0f;
    /** The highest design frequency as a fraction of the rate: just below the Nyquist frequency, where the
        bilinear design's sine turns negative and its poles leave the unit circle. */
    static constexpr float maxDesignFraction = 0.49f;

private:
    void applyCrossover(unsigned crossoverIndex);

    float samplerate = 0.0f;
    float xoversHz[numCrossovers] = { 120.0f, 1500.0f, 5000.0f, 10000.0f };

    // Named by role: LPk and HPk are crossover k's Linkwitz-Riley halves (two sections each), APk its all-pass.
    IirBiquadFilter::BiquadCascade<float> m_lp1;
    IirBiquadFilter::BiquadCascade<float> m_ap2;
    IirBiquadFilter::BiquadCascade<float> m_ap3;
    IirBiquadFilter::BiquadCascade<float> m_lp0;
    IirBiquadFilter::BiquadCascade<float> m_hp0;
    IirBiquadFilter::BiquadCascade<float> m_hp1;
    IirBiquadFilter::BiquadCascade<float> m_ap0;
    IirBiquadFilter::BiquadCascade<float> m_lp2;
    IirBiquadFilter::BiquadCascade<float> m_hp2;
    IirBiquadFilter::BiquadCascade<float> m_ap3b;
    IirBiquadFilter::BiquadCascade<float> m_lp3;
    IirBiquadFilter::BiquadCascade<float> m_hp3;

    std::vector<IirBiquadFilter::Coeffs<float>> m_lowpassCoeffs;
    std::vector<IirBiquadFilter::Coeffs<float>> m_highpassCoeffs;
    std::vector<IirBiquadFilter::Coeffs<float>> m_allpassCoeffs;
};

} // namespace orvane::audio

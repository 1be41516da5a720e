#pragma once

#include <cstdint>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/IirBiquadFilter.h"
#include "Source/Utils/DSP/RampedGain.h"
#include "Source/Utils/DSP/Signals.h"

// The rotary processor as it stood before its per-sample loop was reworked for speed, kept unchanged so that the
// equivalence test and the before/after benchmark can run both side by side. Compiled only into the tests and
// the core benchmarks.
namespace velmora_reference
{

/** Registry key "Rotary": a rotating loudspeaker on one or two channels. One oscillator drives three sine
    modulations per channel, each with its own phase: the volume, the cutoff of a one-pole low-pass, and the pitch
    through a short modulated delay read by six-point Lagrange interpolation. Channel 1 runs the oscillator shifted
    by "StereoPhase". The modulated (wet) signal passes an optional low cut and high cut and is mixed with the dry
    signal at independent levels (-60 dB mutes a path). Targets are computed every 32 samples; the delay glides
    towards its target over 50 ms, the filter over the 32 samples. Latency 0. */
class RotaryProcessor : public orvane::dspprocessors::Processor
{
public:
    enum ParameterIndex : int
    {
        DryLevel = 0, ///< dB, -60 to 20, default -60 (muted)
        WetLevel,     ///< dB, -60 to 20, default 0
        Frequency,    ///< Hz, 0.5 to 25, default 6: oscillator rate
        VolumeAmount, ///< percent, 0 to 100, default 25: depth of the volume modulation
        VolumePhase,  ///< degrees, 0 to 360
        FilterAmount, ///< percent, 0 to 100, default 10: depth of the cutoff modulation
        FilterPhase,  ///< degrees
        PitchAmount,  ///< percent of 10 ms, 0 to 100, default 0: depth of the delay modulation
        PitchPhase,   ///< degrees
        StereoPhase,  ///< degrees: channel 1's oscillator against channel 0's
        WetLowCut,    ///< Hz, 10 to 25000, default 10 (off): one-pole high-pass on the wet signal
        WetHighCut,   ///< Hz, 10 to 25000, default 25000 (off): one-pole low-pass on the wet signal
        NumParameters
    };

    RotaryProcessor();
    ~RotaryProcessor() override;

    /** Levels become gains, the cut corners redesign the wet filters; the other values are read by process. */
    void parameterChanged(int index, float value) override;
    /** Latency 0. Tail: the longest modulated delay and the ringing of the one-pole filters. */
    void getProcessingInfo(orvane::dspprocessors::ProcessingInfoStruct* processingInfoStruct) const override;

    /** Sizes the delay lines for the largest modulated delay and the dry copy for the block size; answers false,
        changing nothing, for unsupported layouts. Allocates: not for the audio thread. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    /** Filters and lines to rest; the oscillator runs on. Realtime-safe. */
    void reset() override;
    /** In place on the prepared channel count. Realtime-safe. */
    void process(float** channels, int numSamples) override;

    /** Six-point, fifth-order Lagrange interpolation through y[0..5] (nodes -2 .. 3) at x in [0, 1) from node 0. */
    static float interpolate(const float* y, float x);

private:
    static constexpr int controlInterval = 32;
    static constexpr float minLevelDb = -60.0f;
    static constexpr float minCutHz = 10.0f;
    static constexpr float maxCutHz = 25000.0f;
    // The interpolated read spans three samples after the read point: the delay never goes below 2 samples, so
    // no slot newer than the sample just written is used.
    static constexpr float minReadDelay = 2.0f;

    void updateWetFilters();
    void updateTargets(int channel, double oscillatorPhase);
    float readDelayed(int channel, float delaySamples) const;
    void processBlock(float** channels, int numSamples);

    orvane::audio::Signal<float> dryCopy;
    orvane::audio::RampedGain delayRamps[2] { orvane::audio::RampedGain(1024.0, 0.0f),
                                              orvane::audio::RampedGain(1024.0, 0.0f) };
    orvane::audio::CircularSampleBuffer<float> delayLines[2];
    orvane::audio::IirBiquadFilter::DF1Processor<double> modulationFilters[2];
    orvane::audio::IirBiquadFilter::DF1Processor<double> wetLowCut;
    orvane::audio::IirBiquadFilter::DF1Processor<double> wetHighCut;
    float wetGain = 1.0f;
    float dryGain = 0.0f;
    int32_t controlCounter = 0;
    double oscillatorPhase = 0.0;
    // False until a channel's delay (or its modulation filter) has had its first target since it was built or
    // prepared: that target is taken at once, so a new chain starts on its modulated delay instead of gliding up
    // from 0 samples (and reading slots not yet written), and on its first gain instead of fading from unity.
    bool delayStarted[2] = { false, false };
    bool filterStarted[2] = { false, false };
    // The largest delay the lines hold room for, with the interpolation's span.
    float maxReadDelay = 0.0f;
};

} // namespace velmora_reference

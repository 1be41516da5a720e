#pragma once

#include <cstdint>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/IirBiquadFilter.h"
#include "Source/Utils/DSP/RampedGain.h"
#include "Source/Utils/DSP/Signals.h"

namespace orvane::dspprocessors
{

/** Registry key "Rotary": a rotating loudspeaker on one or two channels. One oscillator drives three sine
    modulations per channel, each with its own phase: the volume, the cutoff of a one-pole low-pass, and the pitch
    through a short modulated delay read by six-point Lagrange interpolation. Channel 1 runs the oscillator shifted
    by "StereoPhase". The modulated (wet) signal passes an optional low cut and high cut and is mixed with the dry
    signal at independent levels (-60 dB mutes a path). Targets are computed every 32 samples; the delay glides
    towards its target over 50 ms, the filter over the 32 samples. Latency 0. */
class RotaryProcessor : public Processor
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
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

    /** Sizes the delay lines for the largest modulated delay and the dry copy for the block size; answers false,
        changing nothing, for unsupported layouts. Allocates: not for the audio thread. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    /** Filters and lines to rest; the oscillator runs on. Realtime-safe. */
    void reset() override;
    /** In place on the prepared channel count. Realtime-safe. */
    void process(float** channels, int numSamples) override;

    /** Six-point, fifth-order Lagrange interpolation through y[0..5] (nodes -2 .. 3) at x in [0, 1) from node 0. */
    static float interpolate(const float* y, float x) { return lagrange(y[0], y[1], y[2], y[3], y[4], y[5], x); }

    /** The same polynomial for one value (float) or for several side by side (a vector type with elementwise
        operators): the same operations in the same order, so each lane gives what the single value gives. */
    template <typename T> static T lagrange(T ym2, T ym1, T y0, T y1, T y2, T y3, T x)
    {
        const T c0 = y0;
        const T c1 = ym2 * (1.0f / 20.0f) - ym1 * 0.5f - y0 * (1.0f / 3.0f) + y1 - y2 * 0.25f + y3 * (1.0f / 30.0f);
        const T c2 = (ym1 + y1) * (2.0f / 3.0f) - y0 * 1.25f - (ym2 + y2) * (1.0f / 24.0f);
        const T c3 =
            y0 * (5.0f / 12.0f) - y1 * (7.0f / 12.0f) + y2 * (7.0f / 24.0f) - (ym2 + ym1 + y3) * (1.0f / 24.0f);
        const T c4 = y0 * 0.25f - (ym1 + y1) * (1.0f / 6.0f) + (ym2 + y2) * (1.0f / 24.0f);
        const T c5 = (y3 - ym2) * (1.0f / 120.0f) + (ym1 - y2) * (1.0f / 24.0f) + (y1 - y0) * (1.0f / 12.0f);
        return c0 + x * (c1 + x * (c2 + x * (c3 + x * (c4 + x * c5))));
    }

private:
    static constexpr int controlInterval = 32;
    static constexpr float minLevelDb = -60.0f;
    static constexpr float minCutHz = 10.0f;
    static constexpr float maxCutHz = 25000.0f;
    // The interpolated read spans three samples after the read point: the delay never goes below 2 samples, so
    // no slot newer than the sample just written is used.
    static constexpr float minReadDelay = 2.0f;

    /** The modulated low-pass: one pole (a2 and b2 of its section are always 0), whose coefficients glide as a
        DF1 section's do, over the control interval: the k-th sample of a glide uses the start plus k steps,
        added up. */
    struct OnePole
    {
        double a1 = 0.0;
        double b0 = 1.0;
        double b1 = 0.0;
    };
    struct ModulationFilter
    {
        /** Starts a glide from the current coefficients when t differs from the target (NaN counts as equal). */
        void setTarget(const OnePole& t);
        /** Jumps to the target and clears the history. */
        void reset();
        /** Filters n samples from in to out (which may be in), the glide advancing one step per sample. */
        void run(const float* in, float* out, int n);

        OnePole target;
        OnePole current;
        OnePole step { 0.0, 0.0, 0.0 };
        int remaining = 0;
        double x1 = 0.0;
        double y1 = 0.0;
    };

    /** What the control updates of one block share; the parameters change only between blocks. */
    struct ControlSettings
    {
        float volumeDepth = 0.0f;
        bool withPitch = false;      // PitchAmount above 0
        float pitchSwing = 0.0f;     // samples of delay between the shortest and the longest
        bool withFilter = false;     // FilterAmount above 0
        double lowestCutoffHz = 0.0; // of the modulated low-pass
        double logCutoffRatio = 0.0; // log (top / lowest)
    };

    /** The modulation phases, [channel][volume, filter, pitch], channel 1's with the stereo offset, as cosines and
        sines; recomputed only when a phase parameter moves. */
    struct PhaseOffsets
    {
        float stereo = -1.0f, volume = -1.0f, filter = -1.0f, pitch = -1.0f;
        double cosines[2][3] = {};
        double sines[2][3] = {};
    };

    /** The oscillator's sine and cosine at each control update of one run of at most maxRunSamples. */
    static constexpr int maxRunSamples = 1024;
    struct ControlPoints
    {
        int first = 0; // sample of the first update; the others follow every control interval
        int count = 0;
        double sines[maxRunSamples / controlInterval + 1];
        double cosines[maxRunSamples / controlInterval + 1];
    };

    void updateWetFilters();
    ControlSettings makeControlSettings();
    void makeControlPoints(int numSamples, ControlPoints& points);
    void updateTargets(int channel, const ControlSettings& settings, double sinPhase, double cosPhase,
                       ModulationFilter& filter, orvane::audio::RampedGain& delayRamp);
    template <bool withPitch>
    void runChannel(int channel, float* samples, int numSamples, const ControlSettings& settings,
                    const ControlPoints& points, bool lowCutInLoop, bool highCutInLoop);
    /** Channel c through first and then, unless null, second, in place, while neither glides. */
    static void runCutPair(orvane::audio::IirBiquadFilter::DF1Processor<double>& first,
                           orvane::audio::IirBiquadFilter::DF1Processor<double>* second, int c, float* samples,
                           int numSamples);
    void processRun(float** channels, int numSamples);

    orvane::audio::Signal<float> dryCopy;
    orvane::audio::RampedGain delayRamps[2] { orvane::audio::RampedGain(1024.0, 0.0f),
                                              orvane::audio::RampedGain(1024.0, 0.0f) };
    orvane::audio::CircularSampleBuffer<float> delayLines[2];
    ModulationFilter modulationFilters[2];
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
    // The reads stay within the newest readableSlots samples: the power of two that holds the longest modulated
    // delay with the interpolation's span (the largest held since construction). The lines are a control interval
    // longer, so that a whole interval can be written before it is read. maxReadDelay is readableSlots - 4.
    int readableSlots = 0;
    float maxReadDelay = 0.0f;
    PhaseOffsets phaseOffsets;
    // The sine and cosine of the oscillator's advance from one control update to the next, and that advance.
    double controlAdvance = -1.0;
    double sinAdvance = 0.0;
    double cosAdvance = 1.0;
};

} // namespace orvane::dspprocessors

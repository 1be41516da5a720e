#pragma once

#include <cstdint>
#include <memory>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/IirBiquadFilter.h"
#include "Source/Utils/DSP/SparseFirFilter.h"

namespace orvane::dspprocessors
{

struct VfdnState;

/** Reverberator: a feedback delay network of 8, 12, 16 or 24 modulated delay lines ("Quality" 1 to 4) with a
    three-band decay and a top damping filter in every line, an orthogonal (Hadamard) mix, velvet-noise
    decorrelators at the network's inputs and outputs, four early-reflection taps per side, a pre-delay, a width
    stage, low-cut, high-cut and peak filters on the wet signal, and ramped dry, late and early levels.

    Construction, prepare and changes applied while a chain is built run on the thread that builds it; queued
    changes and process run on the audio thread. prepare sizes every buffer for the largest settings, so no later
    parameter change and no block allocates. */
class VfdnReverbProcessor : public Processor
{
public:
    enum ParameterIndex
    {
        Quality = 0,
        VelvetIn,
        VelvetOut,
        DryLevel,
        LateLevel,
        ERDirect,
        ERtoLate,
        PreDelay,
        Stereo,
        ModFreq,
        ModAmp,
        ModType,
        ReverbTimeMs,
        LateRoomScale,
        TimeLow,
        TimeMid,
        TimeHigh,
        FeedbackTop,
        LowMidFreq,
        MidHighFreq,
        LowCut,
        HighCut,
        PeakFreq,
        PeakGain,
        PeakQ,
        NumParameters
    };

    static constexpr int maxLines = 24;

    /** Defaults at 44100 Hz and 16 lines. Allocates. */
    VfdnReverbProcessor();
    ~VfdnReverbProcessor() override;

    void parameterChanged(int index, float value) override;
    /** No latency; the tail is the slowest band's 60 dB decay plus the pre-delay, the early reflections, the
        decorrelators, the longest line and the wet filters' ring-out, from the current settings (0 when every
        wet level is at its minimum). */
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

    /** Sizes the lines, decorrelators, early reflections, pre-delay and work buffers for the largest settings at
        this rate and block size, then resets. Answers false, changing nothing, unless the channel counts are equal
        and 1 or 2 (or for a rate or block size that is not positive). Allocates. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    /** Clears the whole reverberation and ends every ramp. Realtime-safe. */
    void reset() override;
    /** In place on one or two channels; longer blocks than prepared for run in parts. Leaves the audio untouched
        before the first prepare. Realtime-safe. */
    void process(float** channels, int numSamples) override;

    //==========================================================================
    // Read-outs of the derived settings (message or audio thread; no allocation).

    /** The delay line count: 8, 12, 16 or 24. */
    int getNumLines() const { return numLines; }
    /** 1 / the first line's gain per pass at the broadband reverb time. */
    float getLateCompensation() const { return lateCompensation; }
    float getLateGainTarget() const;
    float getModDepthSamples() const;
    float getModPhaseStep() const;
    int getPreDelaySamples() const;
    /** Left (0) or right (1) early-reflection filter. */
    const orvane::audio::SparseFirFilter& getEarlyReflections(int side) const;

    /** One line's length, ring size and loop filters. */
    struct LineInfo
    {
        float lengthSamples = 0.0f;
        int ringSize = 0;
        float topB0 = 0.0f, topB1 = 0.0f, topA1 = 0.0f;
        orvane::audio::IirBiquadFilter::Coeffs<float> lowMidShelf, midHighShelf;
    };
    LineInfo getLineInfo(int line) const;

    /** The top damping section's coefficient c, for H(z) = c (1 + 1/z) / (1 + (2c - 1) / z): unity gain at 0 Hz and
        gain gainAtTop (0 to 1) at the frequency whose cosine (in radians per sample) is cosTop. Always inside
        (0, 1), so the section is stable, including the settings where the textbook form is 0/0. */
    static double topDampingCoefficient(double gainAtTop, double cosTop);

    /** The orthogonal mix of numLines (8, 12, 16 or 24) line outputs v into m, scale included. */
    static void mix(int numLines, const float* v, float* m);

    /** Whether reverbs prepared from now on may run their inner loops eight lanes wide where the CPU has AVX (they
        do by default); the four-lane loops give the same results bit for bit. For tests and benchmarks. Any thread;
        no allocation. */
    static void allowWideKernels(bool allowed);

private:
    void updateDecay();
    void updateLines();
    void processBlock(float* const* channels, int numSamples);
    float levelGain(int index, float value) const;

    std::unique_ptr<VfdnState> state;
    float lateLevelGain = 0.1f;
    float lateCompensation = 1.0f;
    float earlyToLateGain = 0.0f;
    int32_t numLines = 16;
    bool prepared = false;
};

} // namespace orvane::dspprocessors

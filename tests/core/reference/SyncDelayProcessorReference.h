#pragma once

// The tempo-synchronised delay as it was before its block-wise rewrite, kept word for word (only the namespace
// differs) as the reference that the rewrite is compared with, sample by sample, in the tests and benchmarks.
// Not part of any plug-in.

#include <cstdint>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/IirBiquadFilter.h"
#include "Source/Utils/DSP/RampedGain.h"

namespace velmora_reference
{

using orvane::dspprocessors::ProcessingInfoStruct;
using orvane::dspprocessors::Processor;

/** Tempo-synchronised echo for one or two channels. Each side has a delay line whose length is a note value at
    the host tempo, a feedback with a low-pass and a high-pass inside the loop, and in stereo a crossfeed from
    each side's echo into the other side's line. The echo is added to the untouched dry signal at "WetLevel".
    A new note value or tempo moves the read tap by a 0.2 s linear crossfade; changes that arrive during a
    crossfade are chained after it. Before any audio was processed since the last reset the tap moves at once.

    The host tempo is followed within 20 to 999 beats per minute: a tempo outside that range is clamped into
    it, and one that is not a positive finite number is ignored (the last valid tempo stays). The lines are
    sized when prepared for the longest note at the slowest tempo, so processing never allocates. */
class SyncDelayProcessor : public Processor
{
public:
    enum ParameterIndex
    {
        WetLevel = 0,
        DelayL,
        DelayR,
        FeedbackL,
        FeedbackR,
        CrossfeedLtoR,
        CrossfeedRtoL,
        HighpassL,
        LowpassL,
        HighpassR,
        LowpassR,
        NumParameters
    };

    /** The tempo range the delay follows, in beats per minute. */
    static constexpr float minTempoBpm = 20.0f;
    static constexpr float maxTempoBpm = 999.0f;
    /** The largest magnitude a line holds (+60 dBFS): a feedback loop above unity saturates there instead of
        overflowing to infinity, which would leave the filters and the lines silent for good. */
    static constexpr float lineCeiling = 1000.0f;
    /** The crossfade of the read tap after a change of note value or tempo, in seconds. */
    static constexpr float crossfadeSeconds = 0.2f;

    /** No lines until prepare; tempo 120 bpm. */
    SyncDelayProcessor();
    ~SyncDelayProcessor() override;

    void parameterChanged(int index, float value) override;
    /** Audio thread (through the chain's changes); recomputes the taps. Allocates nothing. */
    void tempoChanged(float bpm) override;
    /** Latency 0, tempo-synced, and the tail of the echoes at the current settings. */
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

    /** Sizes both lines for a half note at the slowest tempo; answers false for unsupported layouts and for a
        sample rate that is not a positive finite number. Allocates. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    /** In place on one or two channels. Realtime-safe. */
    void process(float** channels, int numSamples) override;

    /** The delay in samples of a note value (4 = quarter note) at a tempo and a sample rate, before it is limited
        to a line. */
    static double delaySamplesFor(float division, float bpm, double sampleRate);
    /** The longest delay the lines must hold at a sample rate: a half note at the slowest tempo. */
    static int longestDelaySamples(double sampleRate);

    // Read-outs for tests and benchmarks.
    /** The tempo the taps follow (after the guard), in beats per minute. */
    float getSyncTempo() const { return syncTempo; }
    /** The delay read now (the tap the crossfade starts from), in samples. */
    int getCurrentDelaySamples(int channel) const { return -currentOffset[channel == 0 ? 0 : 1]; }
    /** The delay the crossfade moves to. */
    int getNextDelaySamples(int channel) const { return -nextOffset[channel == 0 ? 0 : 1]; }
    /** The latest computed delay. */
    int getPendingDelaySamples(int channel) const { return -pendingOffset[channel == 0 ? 0 : 1]; }
    /** 1 when no crossfade runs. */
    float getCrossfadePosition() const { return crossfadePosition; }
    int getLineSize(int channel) const { return lines[channel == 0 ? 0 : 1].getAllocatedSize(); }

private:
    void updateDelayTimes();
    float readTap(int channel) const
    {
        const auto& line = lines[channel];
        const float v = line.sampleAt(currentOffset[channel]);
        if (crossfadePosition < 1.0f)
            return v + (line.sampleAt(nextOffset[channel]) - v) * crossfadePosition;
        return v;
    }
    void crossfadeStep();
    void processMono(float* samples, int numSamples);
    void processStereo(float* left, float* right, int numSamples);

    orvane::audio::RampedGain wet { 1024.0, 0.0f }; ///< percent
    int32_t currentOffset[2] = { 0, 0 };
    int32_t nextOffset[2] = { 0, 0 };
    int32_t pendingOffset[2] = { 0, 0 };
    float crossfadePosition = 1.0f;
    float crossfadeIncrement = 1.0f / 9600.0f;
    orvane::audio::CircularSampleBuffer<float> lines[2];
    orvane::audio::IirBiquadFilter::DF1Processor<double> lowpass[2];
    orvane::audio::IirBiquadFilter::DF1Processor<double> highpass[2];
    float syncTempo = 120.0f;
    bool processedSinceReset = false; ///< false while the lines hold only silence
};

} // namespace velmora_reference

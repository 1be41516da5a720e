#pragma once

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "core/reference/ReferencePhaseVocoderPitchShifter.h"

namespace velmora_reference
{

using orvane::dspprocessors::ProcessingInfoStruct;
using orvane::dspprocessors::Processor;

/** The doubler exactly as it was before its cost work, kept as the reference that the equivalence test and the
    comparing benchmark measure the optimised DoublerProcessor against. Not registered. */
class ReferenceDoublerProcessor : public Processor
{
public:
    enum ParameterIndex : int
    {
        LevelDry = 0, ///< dB, -60 to 0, default 0: gain of the dry signal
        DetuneL,      ///< cents, -100 to 100, default -5: pitch shift of the left side
        DetuneR,      ///< cents, -100 to 100, default 5
        LevelL,       ///< dB, -60 to 0, default -12: level of the left side, off at -60
        LevelR,       ///< dB, -60 to 0, default -12
        DelayMsL,     ///< ms, 0 to 200, default 31: extra delay of the left side
        DelayMsR,     ///< ms, 0 to 200, default 41
        PanL,         ///< -1 (left) to 1 (right), default -0.25
        PanR,         ///< default 0.25
        NumParameters
    };

    ReferenceDoublerProcessor();
    ~ReferenceDoublerProcessor() override;

    /** Latency: the shifter's frame (1024 samples). Tail: the frame plus the longest delay of a side that is on. */
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

    /** Prepares one shifter per channel and sizes the output lines for the longest delay and block; answers false,
        changing nothing, for unsupported layouts. Allocates: not for the audio thread. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    /** Silences the shifters and the output lines. Realtime-safe. */
    void reset() override;
    /** In place on the prepared channel count. Realtime-safe. */
    void process(float** channels, int numSamples) override;

private:
    static constexpr float minLevelDb = -60.0f;
    static constexpr float maxDelayMs = 200.0f;

    int delaySamplesFor(float ms) const;
    void processBlock(float** channels, int numSamples);

    orvane::audio::CircularSampleBuffer<float> delayLines[2];
    ReferencePhaseVocoderPitchShifter pitchShifters[2];
    int latency = 1024;
};

} // namespace velmora_reference

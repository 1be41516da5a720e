#pragma once

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/PhaseVocoderPitchShifter.h"

namespace orvane::dspprocessors
{

/** Registry key "Doubler": thickens one or two channels with a detuned, delayed and panned copy per side. Each
    side's channel is pitch-shifted by a few cents (a phase vocoder, one frame late), scaled, and added into the
    output lines at its extra delay, where it meets the dry signal delayed by the shifter's frame; the whole output
    therefore lags the input by the frame (1024 samples).

    Level, pan, detune and delay changes take effect at the next block as steps. The pan law is linear and not
    normalised: pan 0 sends a side to both outputs at its level, -1 or 1 to one output at twice its level. A side
    at its minimum level (-60 dB) is off and its shifter is not run; "LevelDry" at -60 still mixes the dry signal
    at 0.001. */
class DoublerProcessor : public Processor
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

    DoublerProcessor();
    ~DoublerProcessor() override;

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
    orvane::audio::PhaseVocoderPitchShifter pitchShifters[2];
    int latency = 1024;
};

} // namespace orvane::dspprocessors

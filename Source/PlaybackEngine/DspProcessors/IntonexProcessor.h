#pragma once

#include <array>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/RealFft.h"
#include "Source/Utils/DSP/Signals.h"
#include "Source/Utils/DSP/TimeAndPitch.h"

namespace orvane::dspprocessors
{

/** Pitch correction of a monophonic voice to the nearest allowed note. Every 512 samples the fundamental of the
    last 4096 input samples is found by autocorrelation, a target pitch class is chosen among the twelve note
    switches (with optional hysteresis), the needed correction is smoothed by "Attack", and the ratio drives a
    one-channel time-and-pitch engine that shifts the input, delayed by 2048 samples so that each detection
    window is centred on the samples its ratio first applies to. Noise between phrases, in which the detector
    now and then finds a pitch, passes unshifted. Only the first channel is analysed and corrected; on two
    channels the second carries a copy of the first. */
class IntonexProcessor : public Processor
{
public:
    enum ParameterIndex
    {
        Attack = 0, ///< detection steps (512 samples each) for the correction to cover 99 % of a change
        MinPitch,   ///< "Min Pitch (Hz)": the lowest fundamental searched
        MaxPitch,   ///< "Max Pitch (Hz)": the highest fundamental searched
        Tuning,     ///< "Tuning (Hz)": the frequency of pitch class A
        Hysteresis, ///< a redirected decision biases the next one towards the same note
        NoteA,      ///< note switches, pitch classes counted from A: NoteA + k is class k
        NoteBb,
        NoteB,
        NoteC,
        NoteDb,
        NoteD,
        NoteEb,
        NoteE,
        NoteF,
        NoteGb,
        NoteG,
        NoteAb,
        NumParameters
    };

    static constexpr int detectionInterval = 512;
    static constexpr int detectionLength = 4096;
    static constexpr int inputDelay = 2048;

    IntonexProcessor();
    ~IntonexProcessor() override;

    void parameterChanged(int index, float value) override;
    /** Latency: the input delay and the engine's frame; tail: the frames on either side of their centre at the
        largest shifts. */
    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;

    /** Sizes the detector, the rings and the engine for blocks of up to maxBlockSize and starts from silence;
        answers false, changing nothing, for unsupported layouts and for a sample rate that is not a positive
        finite number. Allocates. */
    bool prepare(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    /** In place on one or two channels; the second channel's input is ignored. Realtime-safe. */
    void process(float** channels, int numSamples) override;

    /** What the detector found: success, the note number (60 is A at the tuning frequency) and the pitch in
        semitones on the same scale. */
    struct Detection
    {
        bool found = false;
        int note = 0;
        float pitch = 0.0f;
    };

    /** Runs the detector on 4096 given samples instead of the input history, changing nothing else; for tests
        and benchmarks. Needs prepare. Realtime-safe. */
    Detection detect(const float* samples);

    // Read-outs, for tests and diagnostics.
    /** The ratio handed to the engine, output frequency over input frequency. */
    float getPitchRatio() const { return pitchRatio; }
    /** The smoothed correction in semitones. */
    float getCorrection() const { return correction; }
    /** The bias left by the last redirected decision: 0, +0.5 or -0.5. */
    float getHysteresisOffset() const { return hysteresisOffset; }
    /** The result of the latest detection step. */
    const Detection& getLastDetection() const { return lastDetection; }
    int getMinPeriod() const { return minPeriod; }
    int getMaxPeriod() const { return maxPeriod; }

private:
    Detection detectPitch();
    void autocorrelateDetectorFrame();
    void correctTowards(const Detection& detection, bool hysteresis);

    orvane::audio::CircularSampleBuffer<float> analysisBuffer;
    orvane::audio::CircularSampleBuffer<float> delayBuffer;
    orvane::audio::Signal<float> detectorFrame;
    orvane::audio::ComplexSignal32 detectorSpectrum;
    orvane::audio::Signal<float> detectorCorrelation; ///< the frame's autocorrelation, lags 0 to 8191
    orvane::audio::Signal<float> detectorWindow;
    orvane::audio::Signal<float> detectorWindowCorrelation; ///< the window's own autocorrelation, lags 0 to 4095
    orvane::audio::TimeAndPitch timeAndPitch { 1 };
    orvane::audio::RealFft detectorFft;
    std::array<bool, 12> allowedPitchClasses {};
    int detectionCounter = 0;
    int minPeriod = 0;
    int maxPeriod = detectionLength;
    float pitchRatio = 1.0f;
    float tuning = 440.0f;
    float correction = 0.0f;
    float attackCoefficient = 1.0f;
    bool allNotesOff = false;
    float hysteresisOffset = 0.0f;
    Detection lastDetection;
};

} // namespace orvane::dspprocessors

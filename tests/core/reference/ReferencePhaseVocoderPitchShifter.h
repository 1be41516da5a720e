#pragma once

#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/RealFft.h"
#include "Source/Utils/DSP/Signals.h"

namespace velmora_reference
{

using orvane::audio::CircularSampleBuffer;
using orvane::audio::ComplexSignal32;
using orvane::audio::RealFft;
using orvane::audio::Signal;

/** The phase-vocoder pitch shifter exactly as it was before its cost work: the reference for the equivalence test
    and the comparing benchmark of PhaseVocoderPitchShifter. */
class ReferencePhaseVocoderPitchShifter
{
public:
    /** Holds no buffers until prepare. */
    ReferencePhaseVocoderPitchShifter() = default;
    ~ReferencePhaseVocoderPitchShifter() = default;

    ReferencePhaseVocoderPitchShifter(const ReferencePhaseVocoderPitchShifter&) = delete;
    ReferencePhaseVocoderPitchShifter& operator=(const ReferencePhaseVocoderPitchShifter&) = delete;

    /** Sets the frame constants for a sample rate in Hz, grows every buffer, builds the window and sets up the
        transform. Keeps the rings' and phases' contents: call reset after it. Allocates: not for the audio
        thread. */
    void prepare(double sampleRate);

    /** Silence: both rings and the phases to zero, the hop position to 0. Realtime-safe. */
    void reset();

    /** Shifts numSamples samples from input to output (which may be the same buffer); a count below 1 does
        nothing. pitchFactor is the frequency ratio (1 unchanged). A factor that is not a positive finite number
        moves no bin: those hops are silent. Factors above the number of bins move only the DC bin, as any
        factor that large would, and are taken as that bound. Realtime-safe once prepared. */
    void process(float pitchFactor, const float* input, float* output, int numSamples);

    /** The delay of the output against the input in samples (the frame size) once prepared. */
    int getLatencySamples() const { return frameSize; }
    int getFrameSize() const { return frameSize; }
    int getHopSize() const { return hopSize; }
    int getNumBins() const { return numBins; }
    /** First bin of the next partial phase wrap. */
    int getWrapStart() const { return wrapStart; }

private:
    void runHop(float pitchFactor);
    void analyse();
    void moveBins(float pitchFactor);
    void synthesise();

    RealFft fft;
    int frameSize = 1024;
    int numBins = 513;
    int overlap = 4;
    int hopSize = 256;
    int hopPosition = 0;
    double binFrequency = 44100.0 / 1024.0;
    double phaseAdvance = 0.0;
    CircularSampleBuffer<float> inputBuffer;
    CircularSampleBuffer<float> outputBuffer;
    Signal<float> frame;
    ComplexSignal32 spectrum;
    Signal<float> magnitude;
    Signal<float> frequency;
    Signal<float> synthMagnitude;
    Signal<float> synthFrequency;
    Signal<float> lastPhase;
    Signal<float> phase;
    Signal<float> sumPhase;
    int wrapChunkSize = 4;
    int wrapStart = 0;
    Signal<float> window;
    bool prepared = false;
};

} // namespace velmora_reference

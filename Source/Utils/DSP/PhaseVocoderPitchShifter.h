#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Source/Utils/DSP/CircularSampleBuffer.h"
#include "Source/Utils/DSP/RealFft.h"
#include "Source/Utils/DSP/Signals.h"

namespace orvane::audio
{

/** Shifts the pitch of one mono signal by a frequency ratio without changing its duration: a phase vocoder with a
    1024-sample Hann frame and four-fold overlap. Every 256 input samples it analyses the last frame, moves each
    bin to the bin nearest its index times the factor, keeps the synthesis phases running and overlap-adds the
    resynthesised frame. The output lags the input by exactly one frame (getLatencySamples()), and a steady
    signal at factor 1 comes out 1.5 times as loud (the sum of the squared Hann windows at this overlap).

    Not usable until prepared; one thread at a time. */
class PhaseVocoderPitchShifter
{
public:
    /** The largest input magnitude the shifter takes (+60 dBFS): a larger sample is held there and one that is
        not finite is taken as silence, so that no square in a frame's magnitudes overflows. */
    static constexpr float inputCeiling = 1000.0f;

    /** Holds no buffers until prepare. */
    PhaseVocoderPitchShifter() = default;
    ~PhaseVocoderPitchShifter() = default;

    PhaseVocoderPitchShifter(const PhaseVocoderPitchShifter&) = delete;
    PhaseVocoderPitchShifter& operator=(const PhaseVocoderPitchShifter&) = delete;

    /** Sets the frame constants for a sample rate in Hz, grows every buffer, builds the window and sets up the
        transform. Keeps the rings' and phases' contents: call reset after it. Allocates: not for the audio
        thread. */
    void prepare(double sampleRate);

    /** Silence: both rings and the phases to zero, the hop position to 0. Realtime-safe. */
    void reset();

    /** Shifts numSamples samples from input to output (which may be the same buffer); a count below 1 does
        nothing. pitchFactor is the frequency ratio (1 unchanged). A factor that is not a positive finite number
        moves no bin: those hops are silent. Factors above the number of bins move only the DC bin, as any
        factor that large would, and are taken as that bound. Input samples beyond inputCeiling, or not finite,
        are taken as described there. Realtime-safe once prepared. */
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
    void resolvePhases(const std::complex<float>* bins, const std::complex<float>* previousBins);
    /** The spectrum to resynthesise: magnitudes and frequencies, the frequencies still to be multiplied by a factor. */
    struct MovedBins
    {
        const float* magnitude;
        const float* frequency;
        float frequencyFactor;
    };
    MovedBins moveBins(float pitchFactor);
    void updateBinTargets(float factor);
    void synthesise(const MovedBins& moved);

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
    // The spectra of the current and the previous frame, in turn: a phase that the fast estimate leaves open is
    // computed exactly from its bin, in this frame or the last.
    ComplexSignal32 analysisSpectra[2];
    int currentSpectrum = 0;
    ComplexSignal32 synthesisSpectrum;
    // Analysis magnitudes and true frequencies, with a zero slot past the top bin.
    Signal<float> magnitude;
    Signal<float> frequency;
    Signal<float> synthMagnitude;
    Signal<float> synthFrequency;
    // Each analysis phase is known as an interval that holds the C library's atan2 of its bin; the two bounds are
    // equal once it has been computed exactly. The previous frame's intervals stand for its phases.
    Signal<float> phaseLow;
    Signal<float> phaseHigh;
    Signal<float> lastPhaseLow;
    Signal<float> lastPhaseHigh;
    Signal<float> deviation;
    Signal<float> sumPhase;
    int wrapChunkSize = 4;
    int wrapStart = 0;
    Signal<float> window;
    // atan(k / 32) for k = 0 to 32: the bases of the phase estimates.
    std::array<double, 33> atanOfSteps {};
    // 1 for a bin whose deviation the phase intervals leave open, and the list of such bins.
    std::vector<std::int32_t> unresolved;
    std::vector<std::int32_t> openBins;
    // For the factor last used: the first and the last source bin of every target bin (numBins, the zero slot of
    // magnitude and frequency, for none), and the further sources of targets with more than one.
    std::vector<std::int32_t> firstSource;
    std::vector<std::int32_t> lastSource;
    std::vector<std::int32_t> extraTargets;
    std::vector<std::int32_t> extraSources;
    int numExtraSources = 0;
    // True when every bin is its own only source.
    bool binsStayPut = false;
    float binTargetFactor = 0.0f;
    bool prepared = false;
};

} // namespace orvane::audio

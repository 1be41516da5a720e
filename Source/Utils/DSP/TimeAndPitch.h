#pragma once

#include <complex>
#include <memory>

namespace orvane::audio
{

/** Shifts the pitch of a running mono or stereo stream by a factor that may change every block, keeping its
    duration: the input is resampled by the factor (6-point, 5th-order Lagrange), then time-stretched back by the
    same factor with a phase vocoder of 4096-point frames whose phases are carried from frame to frame by
    phase-gradient heap integration (or, by setting, a plain vocoder or peak locking). Stereo runs as mid and
    side. The frames are overlap-added into a ring and divided by the accumulated squared window, which leaves a
    steady-state gain of 1 / 1.0625.

    feedAudio and retrieveAudio are called in lock-step, the same number of samples each; the output is the input
    delayed by getLatencySamples(). One thread at a time. */
class TimeAndPitch
{
public:
    struct Settings
    {
        int overlap = 4;               ///< frames per frame length at unit factor; the larger hop is 4096 / overlap
        int phaseMode = 1;             ///< 0 plain phase vocoder, 1 heap propagation, 2 peak locking
        float tolerance = 0.0001f;     ///< relative magnitude at or below which a bin takes the plain update (mode 1)
        float lowBinFraction = 0.004f; ///< the lowest (int)(4096 x this) bins take the plain update (mode 1)
        bool fastMath = true;          ///< polynomial magnitude, phase, sine and cosine
        bool normalise = true;         ///< divide the output by the accumulated squared window
        bool keepInputHopBelowUnity = true; ///< factors up to 1 keep the analysis hop and shorten the synthesis hop
        /// Frames of noise, sound without a partial, are not shifted, their shift being inaudible: while the
        /// newest frame looked at is such, a factor other than 1 is held at 1 (from the next feedAudio on; in the
        /// pass-through each frame is looked at while one is asked for). And the vocoder hands back to the
        /// pass-through once its frames in the overlap hold no partial (noise, silence).
        bool passUnpitched = false;
    };

    /** The factors the engine runs at: others are limited to this range (two octaves each way). */
    static constexpr double minPitchFactor = 0.25;
    static constexpr double maxPitchFactor = 4.0;
    /** The largest input magnitude the engine takes (+60 dBFS): a larger sample is held there and one that is not
        finite is taken as silence, so that no square in a frame's magnitudes overflows. */
    static constexpr float inputCeiling = 1000.0f;

    /** One or two channels (others are reported and taken as 1). Buffers stay empty until setup. */
    explicit TimeAndPitch(int numChannels);
    ~TimeAndPitch();

    TimeAndPitch(const TimeAndPitch&) = delete;
    TimeAndPitch& operator=(const TimeAndPitch&) = delete;

    /** Sizes every buffer for blocks of up to maxBlockSize samples (at least 1), then resets. Allocates and plans
        the FFT: not for the audio thread. */
    void setup(int maxBlockSize);
    /** Back to silence: rings, phases and hop state cleared. Realtime-safe. */
    void reset();
    /** Stores the settings; a change of phaseMode or normalise resets. A new overlap takes effect with the next
        setPitchFactor. Realtime-safe. */
    void setSettings(const Settings& newSettings);
    const Settings& getSettings() const;

    /** Sets the resampling step and the two hops for a pitch factor (output frequency over input frequency). Call
        before feedAudio whenever the factor changes. A factor that is not a positive finite number is reported
        and ignored (the previous one stays); a finite one outside [minPitchFactor, maxPitchFactor] is limited to
        it. Realtime-safe. */
    void setPitchFactor(double factor);
    /** The factor last asked for (with passUnpitched, the engine may be holding it at 1). */
    double getPitchFactor() const;

    /** Consumes numSamples samples per channel (one pointer per channel) and runs every hop that falls due.
        numSamples beyond the set-up block size is reported and cut to it. Samples beyond inputCeiling, or not
        finite, are taken as described there. Realtime-safe. */
    void feedAudio(const float* const* input, int numSamples);
    /** Writes numSamples output samples per channel (silence where nothing was synthesised yet); the buffers may
        be the ones just fed. numSamples beyond the set-up block size is reported; the samples beyond it are
        zeros. Realtime-safe. */
    void retrieveAudio(float* const* output, int numSamples);

    int getNumChannels() const { return numChannels; }
    int getFftSize() const { return fftSize; }
    int getMaxBlockSize() const { return _maxBlockSize; }
    /** The delay from input to output at unit factor, in samples: a frame less one hop for the overlap-add and
        four for the resampler's interpolation window (3588 with overlap 8). */
    int getLatencySamples() const;

    // The output bookkeeping, for diagnostics and tests.
    /** Where the next frame is added, counted from the output read position. */
    int getOutputWriteOffset() const { return outWriteOffset; }
    /** Synthesised samples not yet retrieved (negative before the first hop). */
    int getAvailableOutputSamples() const { return _availableOutputSamples; }
    /** The resampler's read position relative to the newest input; in [0, step) after each call. */
    double getResamplePosition() const { return resamplePosition; }
    /** Slots of the overlap-add ring. */
    int getOutputRingSize() const;
    /** How far the synthesis hops so far ran ahead of the input time they stand for, in samples; kept within
        synthesisTimingTolerance. */
    double getSynthesisTimingError() const;

    /** True while a unit factor passes the input through (its windowed frames, no transform): from a reset, and at
        unit factor once the phase vocoder has turned its phases back to the input's after a shift (within 49 hops
        of a steady sound, half a second at 48 kHz; at most 64), or, with passUnpitched, once its unit-factor frames
        in the overlap hold no partial to line up (noise, silence; the output keeps its power while they fade out).
        False while the vocoder runs. */
    bool isPassingInputThrough() const;

    /** How far the output may drift from the input time before the synthesis hop is corrected, in samples. */
    static constexpr double synthesisTimingTolerance = 8.0;

private:
    struct Impl;

    int synthesisHop(int plannedHop);
    void _apply_factor(double factor, bool synthesisHopAtOnce);
    void _apply_requested_factor();
    int resample(const float* const* history, int historyLength, double start, long k, int capacity,
                 float* const* out) const;
    void _process_hop(int inHop, int outHop);
    void _pass_frame_through();
    bool _frame_holds_partials() const;
    bool _frame_sounds_in_first_half() const;
    float _synthesis_correlation() const;
    void _read_frame(int back);
    void _analyse_frame();
    void _resume_from_previous_frame();
    void _propagate_plain(int inHop, int outHop);
    void _propagate_heap(float inHop, float outHop);
    void _propagate_peaks(float inHop, float outHop);
    template <int channels, typename Step> void _with_phase_updates(float wI, float wO, float r, Step&& step);

    std::unique_ptr<Impl> d;
    int numChannels = 1;
    int _maxBlockSize = 1024;
    int fftSize = 4096;
    double resamplePosition = 0.0;
    int _availableOutputSamples = 0;
    int numBins = 2049;
    double effectiveOverlap = 4.0;
    int hopCounter = 0;
    double binPhaseStep = 0.0;
    double pitchFactor = 1.0;
    double resampleStep = 1.0;
    int outWriteOffset = 0;
    float prevMaxMagnitude = 0.0f;
};

namespace time_and_pitch
{
// The engine's vector kernels, four values at a time with a scalar tail; exposed for the tests.

/** Swaps the two halves of n samples (n even; an odd n is reported and left unchanged). */
void _fft_shift(float* samples, int n);
/** In place: left, right become mid = (l + r) / 2, side = (l - r) / 2. */
void _lr_to_ms(float* left, float* right, int n);
/** In place: mid, side become left = m + s, right = m - s. */
void _ms_to_lr(float* mid, float* side, int n);
/** Magnitude and phase of n interleaved complex bins by short polynomials (phase error at most 2.1e-4 rad). */
void _spectrum_to_magnitude_phase(const std::complex<float>* interleaved_spectrum, float* mag, float* phase, int n);
/** n interleaved complex bins from magnitudes and phases in [-pi, pi], by a parabolic sine. */
void _magnitude_phase_to_spectrum(const float* mag, const float* phase, std::complex<float>* interleaved_spectrum,
                                  int n);
/** Wraps every phase into [-pi, pi]. */
void _wrap_phases(float* phase, int n);
} // namespace time_and_pitch

} // namespace orvane::audio

#pragma once

#include "Source/Utils/DSP/Signals.h"

struct fftwf_plan_s;

namespace orvane::audio
{

/** Real-input FFT between a Signal of N samples per channel and a ComplexSignal32 of N/2 + 1 bins per channel.
    Bin k is frequency k fs / N; bins 0 and N/2 have imaginary part 0. Unscaled both ways: forward then inverse
    gives N times the input.

    It sets itself up from the size of the data it is given: a change of size plans anew, a steady size costs one
    comparison. Planning allocates and takes FFTW's planner lock, which every FFTW user in the host process
    shares (other plug-ins among them), so it must never happen on the audio thread: call init() with the size,
    or run one forward transform, when preparing. Destroying or releasing a set-up object takes the same lock.
    One object serves one thread at a time; transforms of different objects may run at once. */
class RealFft
{
public:
    RealFft() = default;
    ~RealFft();

    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    /** Sets up for a size, which should be a power of two: another size runs at the largest power of two
        below it, while getSize() keeps the one asked for. A size below 1 is reported and leaves nothing set up.
        Allocates and takes the process-wide planner lock; not for the audio thread. */
    void init(int size);

    /** Frees the plans and buffers; getSize() becomes 0. Takes the planner lock when something is set up. */
    void release();

    /** Transforms every channel of in (N = in's data points) into the same channel of out, which the caller
        shapes to at least in's channels and N/2 + 1 bins. Sets up first when N differs from getSize(). Missing
        output channels are reported by the accessor and skipped; an output of too few bins is reported and not
        written. */
    void forward(const Signal<float>& in, ComplexSignal32& out);

    /** Transforms every channel of in (B bins) back into out, which the caller shapes to N samples. Sets up
        first for N = 2 (B - 1) when B differs from getSize() / 2 + 1. Fewer than 2 bins, or an output of fewer
        than N samples, is reported and writes nothing; missing output channels are reported and skipped. The
        input is left unchanged. */
    void inverse(const ComplexSignal32& in, Signal<float>& out);
    /** As inverse, with the same results, but transforms in's bins where they are and overwrites them instead of
        copying them first: for a caller that has no further use for its spectrum (whose data it does not share). */
    void inverseOverwritingInput(ComplexSignal32& in, Signal<float>& out);

    /** The size asked for at the last set-up; 0 when nothing is set up. */
    int getSize() const { return m_size; }
    /** The base-2 exponent of the length actually transformed. */
    int getOrder() const { return m_order; }
    /** The length actually transformed: 2 to the power getOrder(), or 0 when nothing is set up. */
    int getTransformSize() const { return m_forwardPlan != nullptr ? 1 << m_order : 0; }
    /** How many times this object has set itself up (for diagnostics). */
    int getNumSetUps() const { return m_numSetUps; }

private:
    void transformBack(const ComplexSignal32& in, Signal<float>& out, ComplexSignal32* overwritten);

    fftwf_plan_s* m_forwardPlan = nullptr;
    fftwf_plan_s* m_inversePlan = nullptr;
    // The inverse transforms a copy of its input: the complex-to-real algorithm overwrites its source.
    std::complex<float>* m_workBuffer = nullptr;
    int m_size = 0;
    int m_order = 0;
    int m_numSetUps = 0;
};

} // namespace orvane::audio

#include "core/reference/ReferencePhaseVocoderPitchShifter.h"

#include <algorithm>
#include <cmath>

namespace velmora_reference
{

using orvane::audio::vectorZero;

namespace
{

constexpr double twoPi = 6.283185307179586;
// 2 pi / 1024: the phase advance of bin 1 per sample of a 1024-sample frame.
constexpr double binPhasePerSample = 0.006135923151542565;
constexpr float inverseTwoPiF = 0.15915494f;
constexpr float twoPiF = 6.2831855f;

// Wraps a phase into about [-pi, pi]; std::round takes halves away from zero.
inline float wrapPhase(float p)
{
    return p - std::round(p * inverseTwoPiF) * twoPiF;
}

} // namespace

void ReferencePhaseVocoderPitchShifter::prepare(double sampleRate)
{
    frameSize = 1024;
    numBins = frameSize / 2 + 1;
    overlap = 4;
    hopSize = frameSize / overlap;

    frame.ensureDimensions(1, frameSize);
    window.ensureDimensions(1, frameSize);
    inputBuffer.ensureSize(frameSize);
    outputBuffer.ensureSize(frameSize);
    for (Signal<float>* s : { &magnitude, &frequency, &synthMagnitude, &synthFrequency, &lastPhase, &sumPhase, &phase })
        s->ensureDimensions(1, numBins);
    spectrum.ensureDimensions(1, numBins);

    wrapStart = 0;
    binFrequency = sampleRate * 0.0009765625;
    wrapChunkSize = std::max(1, hopSize / 64);
    phaseAdvance = hopSize * binPhasePerSample;

    // Periodic Hann window: divided by N, not N - 1, so that the overlapped squares sum to a constant.
    float* w = window.getWritableChannel(0);
    for (int i = 0; i < frameSize; ++i)
    {
        const auto argument = static_cast<float>(twoPi * static_cast<double>(static_cast<float>(i)) /
                                                 static_cast<double>(static_cast<float>(frameSize)));
        w[i] = 0.5f - 0.5f * std::cos(argument);
    }

    // The transform plans here, never on the audio thread.
    frame.clear();
    fft.forward(frame, spectrum);
    prepared = fft.getSize() == frameSize;
}

void ReferencePhaseVocoderPitchShifter::reset()
{
    lastPhase.clear();
    sumPhase.clear();
    hopPosition = 0;
    inputBuffer.reset();
    outputBuffer.reset();
}

void ReferencePhaseVocoderPitchShifter::process(float pitchFactor, const float* input, float* output, int numSamples)
{
    if (numSamples < 1 || input == nullptr || output == nullptr)
        return;
    if (!prepared)
    {
        vectorZero(output, numSamples);
        return;
    }

    // Chunks end at hop boundaries, so any split of the stream into calls gives the same output.
    int done = 0;
    while (done < numSamples)
    {
        const int n = std::min(numSamples - done, hopSize - hopPosition);
        // The input is stored before the output is read, so input and output may share a buffer.
        inputBuffer.writeBlock(0, n, input + done);
        inputBuffer.advance(n);
        outputBuffer.readBlock(hopPosition - hopSize, n, output + done);
        hopPosition += n;
        done += n;
        if (hopPosition == hopSize)
        {
            runHop(pitchFactor);
            hopPosition = 0;
        }
    }
}

void ReferencePhaseVocoderPitchShifter::runHop(float pitchFactor)
{
    inputBuffer.readBlock(-frameSize, frameSize, frame.getWritableChannel(0));
    frame *= window;

    analyse();
    moveBins(pitchFactor);
    synthesise();

    frame *= window;
    frame *= 4.0f / static_cast<float>(overlap);

    // The first three quarters overlap earlier frames; the last quarter lands on slots no earlier frame reached,
    // so writing it replaces whatever the ring held there.
    const float* f = frame[0];
    outputBuffer.writeAddBlock(0, frameSize - hopSize, f);
    outputBuffer.writeBlock(frameSize - hopSize, hopSize, f + frameSize - hopSize);
    outputBuffer.advance(hopSize);
}

void ReferencePhaseVocoderPitchShifter::analyse()
{
    fft.forward(frame, spectrum);
    spectrum.getMagnitudeSignal(magnitude);
    spectrum.getPhaseSignal(phase);

    const float* p = phase[0];
    const float* last = lastPhase[0];
    float* trueFrequency = frequency.getWritableChannel(0);
    const auto overlapOverTwoPi = static_cast<float>(overlap / twoPi);
    for (int i = 0; i < numBins; ++i)
    {
        // The phase moved by the bin's expected advance plus a deviation; the deviation gives the true frequency.
        const float difference = p[i] - last[i];
        const auto deviation = static_cast<float>(static_cast<double>(difference) - i * phaseAdvance);
        const float wrapped = wrapPhase(deviation);
        trueFrequency[i] =
            static_cast<float>(static_cast<double>(wrapped * overlapOverTwoPi + static_cast<float>(i)) * binFrequency);
    }
    lastPhase.copyFrom(phase);
}

void ReferencePhaseVocoderPitchShifter::moveBins(float pitchFactor)
{
    synthMagnitude.clear();
    synthFrequency.clear();
    // Only a positive, finite factor moves bins; anything else would index outside the arrays (a negative
    // target) or convert a NaN or an overflow to an integer. Above numBins only bin 0 maps inside, exactly as
    // for any larger factor, and the bound keeps its frequency finite.
    if (!(pitchFactor > 0.0f) || !std::isfinite(pitchFactor))
        return;
    const auto factor = std::min(pitchFactor, static_cast<float>(numBins));

    const float* m = magnitude[0];
    const float* f = frequency[0];
    float* targetMagnitude = synthMagnitude.getWritableChannel(0);
    float* targetFrequency = synthFrequency.getWritableChannel(0);
    const auto limit = static_cast<float>(numBins);
    for (int i = 0; i < numBins; ++i)
    {
        const float target = static_cast<float>(i) * factor + 0.5f;
        if (!(target < limit))
            break;
        const int k = static_cast<int>(target);
        targetMagnitude[k] += m[i];
        targetFrequency[k] = factor * f[i];
    }
}

void ReferencePhaseVocoderPitchShifter::synthesise()
{
    const float* f = synthFrequency[0];
    float* running = sumPhase.getWritableChannel(0);
    const auto inverseBinFrequency = static_cast<float>(1.0 / binFrequency);
    const auto twoPiOverOverlap = static_cast<float>(twoPi / overlap);
    for (int i = 0; i < numBins; ++i)
    {
        // For a bin with frequency 0 the deviation term and the expected advance cancel.
        const float deviation = (f[i] * inverseBinFrequency - static_cast<float>(i)) * twoPiOverOverlap;
        running[i] =
            static_cast<float>(static_cast<double>(running[i]) + static_cast<double>(deviation) + i * phaseAdvance);
    }

    // Wrapping a few bins per hop, in turn, is enough to keep the running phases from losing precision.
    const int end = std::min(wrapStart + wrapChunkSize, numBins);
    for (int k = wrapStart; k < end; ++k)
        running[k] = wrapPhase(running[k]);
    wrapStart = end < numBins ? end : 0;

    spectrum.fromPolar(synthMagnitude, sumPhase);
    fft.inverse(spectrum, frame);
    frame *= 1.0f / static_cast<float>(frameSize);
}

} // namespace velmora_reference

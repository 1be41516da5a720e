#include "Source/PlaybackEngine/DspProcessors/IntonexProcessor.h"

#include <algorithm>
#include <cmath>

#include "Source/Utils/DSP/VectorPrimitives.h"
#include "assert/QvkAssert.h"

namespace orvane::dspprocessors
{

namespace primitives = orvane::audio::primitives;

namespace
{

constexpr int detectorSize = 2 * IntonexProcessor::detectionLength; // zero-padded: lags below 4096 do not wrap
constexpr int detectorBins = detectorSize / 2 + 1;
constexpr float minimumPeriodicity = 0.6f;

} // namespace

IntonexProcessor::IntonexProcessor()
{
    defineParameter(Attack, "Attack", { 0.0f, 100.0f }, 50.0f, 0);
    defineParameter(MinPitch, "Min Pitch (Hz)", { 53.4f, 440.0f }, 53.4f, Logarithmic);
    defineParameter(MaxPitch, "Max Pitch (Hz)", { 440.0f, 2154.0f }, 2154.0f, Logarithmic);
    defineParameter(Tuning, "Tuning (Hz)", { 300.0f, 600.0f }, 440.0f, 0);
    defineParameter(Hysteresis, "Hysteresis", { 0.0f, 1.0f }, 1.0f, Toggle);
    static const char* const noteNames[12] = { "NoteA",  "NoteBb", "NoteB", "NoteC",  "NoteDb", "NoteD",
                                               "NoteEb", "NoteE",  "NoteF", "NoteGb", "NoteG",  "NoteAb" };
    for (int k = 0; k < 12; ++k)
        defineParameter(NoteA + k, noteNames[k], { 0.0f, 1.0f }, 1.0f, Stepped);
    allowedPitchClasses.fill(true);
    parameterChanged(Attack, parameters[Attack].value);
}

IntonexProcessor::~IntonexProcessor() = default;

void IntonexProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case Attack:
        // The correction covers 99 % of a step in "Attack" detection steps; 0 jumps at once.
        attackCoefficient = value > 0.0f ? 1.0f - std::pow(0.01f, 1.0f / value) : 1.0f;
        break;
    case MinPitch:
        maxPeriod = static_cast<int>(std::floor(sampleRate / static_cast<double>(value)));
        break;
    case MaxPitch:
        minPeriod = static_cast<int>(std::ceil(sampleRate / static_cast<double>(value)));
        break;
    case Tuning:
        tuning = value;
        break;
    case Hysteresis:
        break; // read by process
    default:
        if (index >= NoteA && index <= NoteAb)
        {
            allowedPitchClasses[static_cast<size_t>(index - NoteA)] = value != 0.0f;
            allNotesOff = std::none_of(allowedPitchClasses.begin(), allowedPitchClasses.end(),
                                       [](bool allowed) { return allowed; });
        }
        else
        {
            QVK_CHECK(false);
        }
        break;
    }
}

void IntonexProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    QVK_CHECK(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = inputDelay + timeAndPitch.getLatencySamples();
    processingInfoStruct->tempoSynced = false;
    processingInfoStruct->historySamples = 0;
    // After the input falls silent the frames still being overlap-added reach up to a frame length either side
    // of their centre at the largest shifts; nothing feeds back.
    processingInfoStruct->tailSeconds = 2.0 * timeAndPitch.getFftSize() / sampleRate;
}

bool IntonexProcessor::prepare(int numIn, int numOut, double rate, int maxBlock)
{
    // A rate that is not a positive number would reach the detector's integer periods and make the ratio NaN.
    if (!isSupportedLayout(numIn, numOut) || !(rate > 0.0) || !std::isfinite(rate))
        return false;
    storeFormat(numIn, numOut, rate, maxBlock);

    analysisBuffer.ensureSize(maxBlock + detectionLength);
    timeAndPitch.setup(maxBlock);
    orvane::audio::TimeAndPitch::Settings settings;
    settings.overlap = 8;
    settings.phaseMode = 1;
    settings.tolerance = 0.0001f;
    settings.lowBinFraction = 0.0004f;
    settings.fastMath = true;
    settings.normalise = true;
    settings.keepInputHopBelowUnity = true;
    // Breath, sibilants and room noise between phrases, where the detector now and then finds a pitch, pass as
    // they are: the vocoder would spend on them what correcting a voice costs, for a shift nobody hears.
    settings.passUnpitched = true;
    timeAndPitch.setSettings(settings);
    delayBuffer.ensureSize(maxBlock + detectionLength);

    detectorFrame.ensureDimensions(1, detectorSize);
    detectorSpectrum.ensureDimensions(1, detectorBins);
    detectorCorrelation.ensureDimensions(1, detectorSize);
    detectorWindow.ensureDimensions(1, detectionLength);
    float* window = detectorWindow.getWritableChannel(0);
    for (int i = 0; i < detectionLength; ++i)
    {
        // 4-term Blackman-Harris over 4096 points (2 pi / 4095 per sample).
        const float x = static_cast<float>(i) * 0.0015343556f;
        window[i] = 0.35875f - 0.48829f * std::cos(x) + 0.14128f * std::cos(2.0f * x) - 0.01168f * std::cos(3.0f * x);
    }
    // The window's own autocorrelation, by the detector's transforms (which plans them here rather than on the
    // audio thread).
    detectorFrame.clear();
    orvane::audio::vectorCopy(window, detectorFrame.getWritableChannel(0), detectionLength);
    autocorrelateDetectorFrame();
    detectorWindowCorrelation.ensureDimensions(1, detectionLength);
    orvane::audio::vectorCopy(detectorCorrelation[0], detectorWindowCorrelation.getWritableChannel(0), detectionLength);

    resendParameter(MinPitch);
    resendParameter(MaxPitch);
    // The grown rings hold whatever memory they were given: start from silence.
    reset();
    return true;
}

void IntonexProcessor::reset()
{
    analysisBuffer.reset();
    delayBuffer.reset();
    timeAndPitch.reset();
    detectionCounter = 0;
    pitchRatio = 1.0f;
    correction = 0.0f;
    hysteresisOffset = 0.0f;
    lastDetection = {};
}

void IntonexProcessor::process(float** channels, int numSamples)
{
    if (channels == nullptr || channels[0] == nullptr || detectorFrame.getNumOfDataPoints() != detectorSize)
        return;
    float* first = channels[0];
    float* second = numInputChannels == 2 ? channels[1] : nullptr;
    const bool hysteresis = parameters[Hysteresis].value != 0.0f;

    int done = 0;
    while (done < numSamples)
    {
        const int n = std::min(numSamples - done, detectionInterval - detectionCounter);
        float* chunk = first + done;

        detectionCounter += n;
        analysisBuffer.writeBlock(0, n, chunk);
        analysisBuffer.advance(n);
        if (detectionCounter >= detectionInterval)
        {
            detectionCounter -= detectionInterval;
            analysisBuffer.readBlock(-detectionLength, detectionLength, detectorFrame.getWritableChannel(0));
            lastDetection = detectPitch();
            correctTowards(lastDetection, hysteresis);
        }

        // The engine sees the input 2048 samples late: the detection window is centred on what it shifts.
        delayBuffer.writeBlock(0, n, chunk);
        delayBuffer.readBlock(-inputDelay, n, chunk);
        delayBuffer.advance(n);

        timeAndPitch.setPitchFactor(pitchRatio);
        timeAndPitch.feedAudio(&chunk, n);
        timeAndPitch.retrieveAudio(&chunk, n);

        if (second != nullptr)
            orvane::audio::vectorCopy(chunk, second + done, n);
        done += n;
    }
}

IntonexProcessor::Detection IntonexProcessor::detect(const float* samples)
{
    if (samples == nullptr || detectorFrame.getNumOfDataPoints() != detectorSize)
        return {};
    orvane::audio::vectorCopy(samples, detectorFrame.getWritableChannel(0), detectionLength);
    return detectPitch();
}

// The autocorrelation of the zero-padded detector frame into detectorCorrelation: the power spectrum transformed
// back. Each bin is multiplied by its conjugate term by term, (a + ib)(a - ib), the imaginary part included, so the
// power comes out to the last bit as a complex product gives it.
void IntonexProcessor::autocorrelateDetectorFrame()
{
    detectorFft.forward(detectorFrame, detectorSpectrum);
    float* bins = reinterpret_cast<float*>(detectorSpectrum.getWritableChannel(0));
    for (int k = 0; k < detectorBins; ++k)
    {
        const float a = bins[2 * k], b = bins[2 * k + 1], minusB = -b;
        bins[2 * k] = a * a - b * minusB;
        bins[2 * k + 1] = a * minusB + b * a;
    }
    detectorFft.inverseOverwritingInput(detectorSpectrum, detectorCorrelation);
}

// Autocorrelation through the power spectrum of the windowed, zero-padded frame; the period is the strongest lag
// after the first descent from lag 0, refined by a parabola through its neighbours.
IntonexProcessor::Detection IntonexProcessor::detectPitch()
{
    // The frame's second half stays zero from prepare on: nothing but the window's product writes the frame.
    float* frame = detectorFrame.getWritableChannel(0);
    orvane::audio::vectorMul(frame, detectorWindow[0], frame, detectionLength);

    autocorrelateDetectorFrame();
    const float* r = detectorCorrelation[0];

    // Lags below the frame length are the non-circular part of the autocorrelation.
    const int lowest = std::max(minPeriod, 1);
    const int highest = std::min(maxPeriod, detectionLength - 2);

    int start = highest - 1;
    if (lowest >= highest - 1)
    {
        start = lowest;
    }
    else
    {
        for (int k = lowest; k <= highest - 2; ++k)
            if (r[k] > r[k - 1])
            {
                start = k;
                break;
            }
    }

    int period = start;
    if (start <= highest - 1)
    {
        float largest = r[start];
        for (int k = start + 1; k <= highest - 1; ++k)
            if (r[k] > largest)
            {
                largest = r[k];
                period = k;
            }
    }

    Detection result;
    if (!(r[period] / r[0] > minimumPeriodicity) || period == minPeriod || period == maxPeriod)
        return result;

    // The window's autocorrelation falls with the lag and tilts every peak of r towards shorter lags: a period
    // read from r itself comes out sharp (0.8 cents at 440 Hz, 22 cents at 82 Hz). Divided by it, the peak
    // stands where the period is; the refinement climbs to that peak from P and fits its parabola there.
    const float* rw = detectorWindowCorrelation[0];
    auto normalised = [r, rw](int k) { return r[k] / rw[k]; };
    int top = period;
    while (top + 1 <= highest && normalised(top + 1) > normalised(top))
        ++top;
    if (top == period)
        while (top - 1 >= lowest && normalised(top - 1) > normalised(top))
            --top;

    float refined = static_cast<float>(top);
    const float a = normalised(top - 1);
    const float b = normalised(top + 1);
    const float peak = normalised(top);
    const float h = (a + b) * 0.5f - peak;
    if (peak >= a && peak >= b && h != 0.0f)
        refined = (h - 2.0f * h * static_cast<float>(top) + peak - a) * (-0.5f / h);

    // Semitones from the tuning note, to whole cents.
    const float u = std::round(std::log2(static_cast<float>(sampleRate) / (refined * tuning)) * 1200.0f) * 0.01f;
    result.found = true;
    result.note = static_cast<int>(std::round(u)) + 60;
    result.pitch = static_cast<float>(60 - result.note) + u + static_cast<float>(result.note);
    return result;
}

void IntonexProcessor::correctTowards(const Detection& detection, bool hysteresis)
{
    if (!detection.found)
    {
        correction = 0.0f;
        pitchRatio = 1.0f;
        return;
    }

    const int m = ((detection.note % 12) + 12) % 12;
    const float q = detection.pitch - static_cast<float>(detection.note) + static_cast<float>(m);
    auto allowed = [this](int pitchClass)
    { return allowedPitchClasses[static_cast<size_t>((pitchClass % 12 + 12) % 12)]; };

    int target = m;
    if (allNotesOff || allowed(m))
    {
        hysteresisOffset = 0.0f;
    }
    else
    {
        int lower = m - 1;
        while (!allowed(lower))
            --lower;
        int upper = m + 1;
        while (!allowed(upper))
            ++upper;
        const float biased = hysteresis ? q + hysteresisOffset : q;
        hysteresisOffset = 0.0f;
        const float up = static_cast<float>(upper) - biased;
        const float down = biased - static_cast<float>(lower);
        if (up < down)
        {
            target = upper;
            hysteresisOffset = 0.5f;
        }
        else if (down < up)
        {
            target = lower;
            hysteresisOffset = -0.5f;
        }
    }

    correction = (static_cast<float>(target) - q - correction) * attackCoefficient + correction;
    pitchRatio = std::exp2(correction * 0.083333336f);
}

} // namespace orvane::dspprocessors

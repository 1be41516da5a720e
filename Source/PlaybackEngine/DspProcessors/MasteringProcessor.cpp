#include "Source/PlaybackEngine/DspProcessors/MasteringProcessor.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "Source/Utils/DSP/LinearPrediction.h"
#include "assert/QvkAssert.h"

namespace orvane::dspprocessors
{

namespace
{

using Compressor = CompressorProcessor;

float dbToGain(float db)
{
    return std::pow(10.0f, 0.05f * db);
}

struct BandItemDefinition
{
    const char* name;
    float min, max, defaultValue;
    int flags;
};

// The ten items of every band, in index order; the band's digit, " | " and the item name make the parameter name.
constexpr BandItemDefinition bandItems[MasteringProcessor::NumBandItems] = {
    { "SOLO", 0.0f, 1.0f, 0.0f, Toggle },
    { "Stereo Width (%)", -100.0f, 100.0f, 0.0f, 0 },
    { "Comp GR (dB)", 0.0f, 10.0f, 0.0f, ReadOut },
    { "Comp Ratio", 1.0f, 16.0f, 1.0f, Cubic },
    { "Comp Thres (dB)", -40.0f, 0.0f, 0.0f, 0 },
    { "Comp Attack (ms)", 1.0f, 100.0f, 10.0f, Square },
    { "Comp Release (ms)", 50.0f, 5000.0f, 300.0f, Square },
    { "Gain (dB)", -15.0f, 15.0f, 0.0f, 0 },
    { "Exciter Drive (%)", 0.0f, 100.0f, 0.0f, 0 },
    { "Exciter Mix (%)", 0.0f, 100.0f, 0.0f, 0 },
};

// How far below its start the crossovers' slowest ringing has to fall before the output counts as silent: 100 dB.
// A band crosses at most two identical sections at the lowest crossover, so its impulse response decays like
// x·e^(-x) with x = sigma·t, sigma the Butterworth poles' decay rate 2·pi·f/sqrt(2); x·e^(-x) < 1e-5 from x = 14.4.
constexpr double ringDecayProduct = 14.4;
// The same decay to 60 dB (x·e^(-x) < 1e-3): how much past the crossovers need to forget where they started.
constexpr double settleDecayProduct = 9.23;

/** Samples for the crossovers' ringing at the lowest one to fall by the decay product's amount. */
int crossoverRingSamples(float lowestHz, double rate, double decayProduct)
{
    const double designHz = orvane::audio::MultiBandSplitter5::designFrequencyHz(lowestHz, static_cast<float>(rate));
    return static_cast<int>(std::ceil(decayProduct / (2.0 * M_PI * designHz / std::sqrt(2.0)) * rate));
}

//==============================================================================
// The crossovers start from silence after a reset, and a block that comes in the middle of a signal would ring
// them as if the signal had just begun: every band shows a transient, which the band compressors and limiters
// take for level. Instead they are run first over the past the block implies, extrapolated backwards from it by
// linear prediction (LinearPrediction.h): a tone carries on as it was, noise falls back to what its first samples
// predict.
} // namespace

MasteringProcessor::MasteringProcessor() : agcTarget(dbToGain(-18.0f)), agcFloor(dbToGain(-35.0f))
{
    defineParameter(AgcOn, "AGC On", { 0.0f, 1.0f }, 0.0f, Toggle);
    defineParameter(AgcTarget, "AGC Target (dB)", { -35.0f, -8.0f }, -18.0f, 0);
    defineParameter(AgcLiftSpeed, "AGC Lift Speed (s)", { 1.0f, 60.0f }, 30.0f, 0);
    defineParameter(AgcFallSpeed, "AGC Fall Speed (s)", { 1.0f, 60.0f }, 20.0f, 0);
    defineParameter(AgcDetected, "AGC Detected (dB)", { -35.0f, 0.0f }, -35.0f, ReadOut);
    defineParameter(AgcGain, "AGC Gain (dB)", { 0.0f, 35.0f }, 0.0f, ReadOut);
    defineParameter(InputGain, "Input gain (dB)", { -15.0f, 15.0f }, 0.0f, 0);
    defineParameter(CrossoverA, "Crossover A (Hz)", { 20.0f, 20000.0f }, 120.0f, Logarithmic);
    defineParameter(CrossoverB, "Crossover B (Hz)", { 20.0f, 20000.0f }, 1500.0f, Logarithmic);
    defineParameter(CrossoverC, "Crossover C (Hz)", { 20.0f, 20000.0f }, 5000.0f, Logarithmic);
    defineParameter(CrossoverD, "Crossover D (Hz)", { 20.0f, 20000.0f }, 10000.0f, Logarithmic);
    for (int b = 0; b < numBands; ++b)
        for (int i = 0; i < NumBandItems; ++i)
        {
            const auto& item = bandItems[i];
            defineParameter(bandParameter(b, i), std::to_string(b) + " | " + item.name, { item.min, item.max },
                            item.defaultValue, item.flags);
        }
    defineParameter(LimiterSplit, "Limiter Low/High split", { 1.0f, 5.0f }, 3.0f, Stepped);
    defineParameter(LimitersLookAhead, "Limiters Look Ahead (ms)", { 0.0f, 5.0f }, 0.0f, Square);
    for (const auto& [first, side] : { std::pair<int, const char*> { LowSolo, "Low" }, { HighSolo, "High" } })
    {
        const std::string prefix = std::string(side) + " | ";
        defineParameter(first, prefix + "SOLO", { 0.0f, 1.0f }, 0.0f, Toggle);
        defineParameter(first + 1, prefix + "Gain (dB)", { -15.0f, 15.0f }, 0.0f, 0);
        defineParameter(first + 2, prefix + "GR (dB)", { 0.0f, 10.0f }, 0.0f, ReadOut);
        defineParameter(first + 3, prefix + "Attack (ms)", { 0.0f, 10.0f }, 0.0f, Square);
        defineParameter(first + 4, prefix + "Release (ms)", { 1.0f, 1000.0f }, 30.0f, Cubic);
        defineParameter(first + 5, prefix + "Thres (dB)", { -6.0f, 0.0f }, -0.5f, 0);
    }
    defineParameter(ClipperActive, "Clipper Active", { 0.0f, 1.0f }, 1.0f, Toggle);
    defineParameter(ClipperHot, "Clipper Hot", { 0.0f, 1.0f }, 0.0f, ReadOut);
    defineParameter(ClipperThreshold, "Clipper Threshold (dB)", { -3.0f, 0.0f }, -0.1f, 0);
    defineParameter(ClipperSoft, "Clipper Soft (%)", { 0.0f, 100.0f }, 0.0f, 0);

    configureEmbedded();
    for (int index = 0; index < NumParameters; ++index)
        resendParameter(index);
}

MasteringProcessor::~MasteringProcessor() = default;

void MasteringProcessor::configureEmbedded()
{
    for (auto& compressor : bandCompressors)
    {
        for (const auto& [index, value] : { std::pair<int, float> { Compressor::InputGain, 0.0f },
                                            { Compressor::Oversample, 0.0f },
                                            { Compressor::RmsWindowMs, 0.0f },
                                            { Compressor::SCLowCut, 10.0f },
                                            { Compressor::SCHighCut, 25000.0f },
                                            { Compressor::Softknee, 6.0f },
                                            { Compressor::LookAhead, 0.0f } })
            compressor.setParameter(PropertyKind::Parameter, index, value);
    }
    for (auto& exciter : bandExciters)
    {
        exciter.setShape(1.0f, false);
        exciter.setAsymmetry(0.3f, false);
    }
    for (auto* limiter : { &lowLimiter, &highLimiter })
    {
        // A ratio at its maximum is infinite: every level above the threshold is pulled to it.
        for (const auto& [index, value] : { std::pair<int, float> { Compressor::OutputGain, 0.0f },
                                            { Compressor::Oversample, 0.0f },
                                            { Compressor::RmsWindowMs, 0.0f },
                                            { Compressor::SCLowCut, 10.0f },
                                            { Compressor::SCHighCut, 25000.0f },
                                            { Compressor::Ratio, 100.0f },
                                            { Compressor::Softknee, 0.0f } })
            limiter->setParameter(PropertyKind::Parameter, index, value);
    }
}

void MasteringProcessor::parameterChanged(int index, float value)
{
    if (index >= FirstBandParameter && index < LimiterSplit)
    {
        const int band = (index - FirstBandParameter) / NumBandItems;
        const int item = (index - FirstBandParameter) % NumBandItems;
        auto& compressor = bandCompressors[band];
        switch (item)
        {
        case BandSolo:
            bandSolo[band] = value != 0.0f;
            updateAudibleBands();
            break;
        case BandStereoWidth:
            bandWidths[band].setWidth(value * 0.01f);
            break;
        case BandCompRatio:
            compressor.setParameter(PropertyKind::Parameter, Compressor::Ratio, value);
            break;
        case BandCompThreshold:
            compressor.setParameter(PropertyKind::Parameter, Compressor::Threshold, value);
            break;
        case BandCompAttack:
            compressor.setParameter(PropertyKind::Parameter, Compressor::Attack, value);
            break;
        case BandCompRelease:
            compressor.setParameter(PropertyKind::Parameter, Compressor::Release, value);
            break;
        case BandGain:
            compressor.setParameter(PropertyKind::Parameter, Compressor::OutputGain, value);
            break;
        case BandExciterDrive:
            bandExciters[band].setDrive(value * 0.01f);
            break;
        case BandExciterMix:
            bandExciters[band].setMix(value * 0.01f);
            break;
        default:
            break; // the gain-reduction read-out
        }
        return;
    }

    switch (index)
    {
    case AgcOn:
        agcOn = value != 0.0f;
        agcEnvelope.state = agcTarget;
        break;
    case AgcTarget:
        agcTarget = dbToGain(value);
        // The envelope is held at or below the target, so that target / envelope only lifts. A lowered target
        // would otherwise leave it above, cutting the audio until the lift speed (up to a minute) brought it
        // down.
        agcEnvelope.state = std::min(agcEnvelope.state, agcTarget);
        updateAgcTimes();
        break;
    case AgcLiftSpeed:
        agcLiftSpeedSeconds = value;
        updateAgcTimes();
        break;
    case AgcFallSpeed:
        agcFallSpeedSeconds = value;
        updateAgcTimes();
        break;
    case InputGain:
        inputGain.setTarget(dbToGain(value));
        break;
    case CrossoverA:
    case CrossoverB:
    case CrossoverC:
    case CrossoverD:
        crossoverSettings[index - CrossoverA] = value;
        updateCrossovers();
        break;
    case LimiterSplit:
        limiterSplit = static_cast<int32_t>(value);
        updateAudibleBands();
        break;
    case LimitersLookAhead:
        lowLimiter.setParameter(PropertyKind::Parameter, Compressor::LookAhead, value);
        highLimiter.setParameter(PropertyKind::Parameter, Compressor::LookAhead, value);
        break;
    case LowSolo:
        lowLimiterSolo = value != 0.0f;
        updateAudibleBands();
        break;
    case HighSolo:
        highLimiterSolo = value != 0.0f;
        updateAudibleBands();
        break;
    case LowGain:
        lowLimiter.setParameter(PropertyKind::Parameter, Compressor::InputGain, value);
        break;
    case HighGain:
        highLimiter.setParameter(PropertyKind::Parameter, Compressor::InputGain, value);
        break;
    case LowAttack:
        lowLimiter.setParameter(PropertyKind::Parameter, Compressor::Attack, value);
        break;
    case HighAttack:
        highLimiter.setParameter(PropertyKind::Parameter, Compressor::Attack, value);
        break;
    case LowRelease:
        lowLimiter.setParameter(PropertyKind::Parameter, Compressor::Release, value);
        break;
    case HighRelease:
        highLimiter.setParameter(PropertyKind::Parameter, Compressor::Release, value);
        break;
    case LowThreshold:
        lowLimiter.setParameter(PropertyKind::Parameter, Compressor::Threshold, value);
        break;
    case HighThreshold:
        highLimiter.setParameter(PropertyKind::Parameter, Compressor::Threshold, value);
        break;
    case ClipperActive:
        clipperOn = value != 0.0f;
        break;
    case ClipperThreshold:
        clipper.setThreshold(dbToGain(value));
        break;
    case ClipperSoft:
        clipper.setTransitionWidth(value * 0.01f);
        break;
    case AgcDetected:
    case AgcGain:
    case LowGainReduction:
    case HighGainReduction:
    case ClipperHot:
        break; // read-outs, written by process
    default:
        QVK_CHECK(false);
        break;
    }
}

// A rising level is followed with the fall speed (the gain falls), a falling one with the lift speed.
void MasteringProcessor::updateAgcTimes()
{
    agcEnvelope.setAttackMs(agcFallSpeedSeconds * 1000.0f, 0.99f);
    agcEnvelope.setReleaseMs(agcLiftSpeedSeconds * 1000.0f, 0.99f);
}

// The four settings may arrive in any order; the splitter takes them sorted. One setting changes at a time, so
// each step keeps the splitter's crossovers in order.
void MasteringProcessor::updateCrossovers()
{
    float sorted[4];
    std::copy(std::begin(crossoverSettings), std::end(crossoverSettings), sorted);
    std::sort(std::begin(sorted), std::end(sorted));
    for (unsigned k = 0; k < 4; ++k)
        if (sorted[k] != splitter.getCrossoverFreq(k))
            splitter.setCrossoverFreq(k, sorted[k]);
}

void MasteringProcessor::updateAudibleBands()
{
    const bool anyBandSolo = std::any_of(std::begin(bandSolo), std::end(bandSolo), [](bool solo) { return solo; });
    const bool anyLimiterSolo = lowLimiterSolo || highLimiterSolo;
    for (int b = 0; b < numBands; ++b)
    {
        const bool inLowGroup = b < limiterSplit;
        const bool groupSolo = inLowGroup ? lowLimiterSolo : highLimiterSolo;
        bandAudible[b] = (!anyBandSolo || bandSolo[b]) && (!anyLimiterSolo || groupSolo);
    }
}

void MasteringProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    QVK_CHECK(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    // Both limiters hold this look-ahead; the audio is delayed by it.
    const float lookAheadMs = parameters[LimitersLookAhead].value;
    const float samplesPerMs = static_cast<float>(sampleRate) * 0.001f;
    processingInfoStruct->latencySamples = static_cast<int>(std::lround(lookAheadMs * samplesPerMs));
    processingInfoStruct->tempoSynced = false;

    // The compressors, exciters, widths and clipper only scale or shape the samples they get: after the input
    // falls silent only the crossover filters ring on, longest at the lowest crossover.
    const float lowest = *std::min_element(std::begin(crossoverSettings), std::end(crossoverSettings));
    const double designHz =
        orvane::audio::MultiBandSplitter5::designFrequencyHz(lowest, static_cast<float>(sampleRate));
    const double decayRate = 2.0 * M_PI * designHz / std::sqrt(2.0);
    processingInfoStruct->tailSeconds = ringDecayProduct / decayRate;

    // In series: the crossovers settle, then the band compressors' detectors, then the limiters'. The AGC, whose
    // times are tens of seconds, would learn nothing from the quarter of a second a host keeps.
    const auto wanted = [](const CompressorProcessor& compressor)
    {
        ProcessingInfoStruct info;
        compressor.getProcessingInfo(&info);
        return info.historySamples;
    };
    int bands = 0;
    for (const auto& compressor : bandCompressors)
        bands = std::max(bands, wanted(compressor));
    const int limiters = std::max(wanted(lowLimiter), wanted(highLimiter));
    const int crossovers = crossoverRingSamples(lowest, sampleRate, settleDecayProduct);
    const int most = static_cast<int>(std::ceil(ProcessingInfoStruct::historyMaximumSeconds * sampleRate));
    processingInfoStruct->historySamples = std::min(crossovers + bands + limiters, most);
}

bool MasteringProcessor::prepare(int numIn, int numOut, double rate, int maxBlock)
{
    if (numIn != 2 || numOut != 2)
        return false;
    if (!(rate > 0.0) || !std::isfinite(rate) || maxBlock < 1)
        return false;
    storeFormat(numIn, numOut, rate, maxBlock);

    agcEnvelopeOutput.ensureDimensions(2, maxBlock);
    agcEnvelopeOutput.clear();
    for (int b = 0; b < numBands; ++b)
    {
        bandBuffers[b].ensureDimensions(2, maxBlock);
        bandBuffers[b].clear();
        bandChannels[2 * b] = bandBuffers[b].getWritableChannel(0);
        bandChannels[2 * b + 1] = bandBuffers[b].getWritableChannel(1);
    }

    agcEnvelope.numChannels = 2;
    agcEnvelope.linked = true;
    agcEnvelope.sampleRate = static_cast<float>(rate);
    agcEnvelope.updateCoefficients();
    agcEnvelope.state = agcTarget;

    splitter.configure(static_cast<float>(rate));
    // The most past the crossovers can need: their ringing at the lowest frequency they are designed at.
    splitterPast.ensureDimensions(
        2, crossoverRingSamples(orvane::audio::MultiBandSplitter5::minDesignHz, rate, settleDecayProduct));
    predictionErrors.assign(2 * static_cast<size_t>(maxBlock), 0.0);

    bool embeddedPrepared = true;
    for (int b = 0; b < numBands; ++b)
    {
        embeddedPrepared = bandCompressors[b].prepare(2, 2, rate, maxBlock) && embeddedPrepared;
        bandExciters[b].numChannels = 2;
    }
    embeddedPrepared = lowLimiter.prepare(2, 2, rate, maxBlock) && embeddedPrepared;
    embeddedPrepared = highLimiter.prepare(2, 2, rate, maxBlock) && embeddedPrepared;
    clipper.numChannels = 2;

    prepared = embeddedPrepared;
    return prepared;
}

void MasteringProcessor::reset()
{
    splitter.reset();
    splitterWarmUpPending = true;
    for (int b = 0; b < numBands; ++b)
    {
        bandWidths[b].reset();
        bandCompressors[b].reset();
        bandExciters[b].reset();
    }
    lowLimiter.reset();
    highLimiter.reset();
    clipper.reset();
    inputGain.reset();
}

void MasteringProcessor::process(float** channels, int numSamples)
{
    if (!prepared || numSamples <= 0 || channels == nullptr || channels[0] == nullptr || channels[1] == nullptr)
        return;
    // The chain never sends more than it prepared for; a longer block is taken in pieces that fit the buffers.
    for (int start = 0; start < numSamples; start += maxBlockSize)
        processPiece(channels[0] + start, channels[1] + start, std::min(maxBlockSize, numSamples - start));
}

void MasteringProcessor::warmUpSplitter(const float* left, const float* right, int n)
{
    using orvane::audio::maxPredictionOrder;
    const int order = std::min(maxPredictionOrder, n / 2);
    const float lowest = *std::min_element(std::begin(crossoverSettings), std::end(crossoverSettings));
    const int wanted =
        std::min(crossoverRingSamples(lowest, sampleRate, settleDecayProduct), splitterPast.getNumOfDataPoints());
    if (order < 1 || wanted < 1 || static_cast<int>(predictionErrors.size()) < 2 * n)
        return;

    double a[maxPredictionOrder + 1];
    const float* block[2] = { left, right };
    float* past[2] = { splitterPast.getWritableChannel(0), splitterPast.getWritableChannel(1) };
    for (int c = 0; c < 2; ++c)
    {
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(block[c][i]));
        orvane::audio::burgModel(block[c], n, order, a, predictionErrors.data(), predictionErrors.data() + n);
        // A block that dies away extrapolates to a past that grows the further back it goes, and one cut short
        // starts with a jump that would ring on into the block: past twice the block's peak, the crossovers start
        // from silence, as they would with no past at all.
        if (orvane::audio::backcast(block[c], n, a, order, past[c], wanted, 2.0 * peak) < wanted)
            return;
    }

    // The band buffers take what the crossovers make of the past; the block overwrites it.
    for (int start = 0; start < wanted; start += maxBlockSize)
    {
        const int piece = std::min(maxBlockSize, wanted - start);
        const float* pieceInput[2] = { past[0] + start, past[1] + start };
        splitter.processBlockStereo(pieceInput, bandChannels, static_cast<unsigned>(piece));
    }
}

void MasteringProcessor::processPiece(float* left, float* right, int n)
{
    using namespace orvane::audio;
    float* io[2] = { left, right };
    const auto count = static_cast<unsigned>(n);

    if (agcOn)
    {
        agcEnvelope.setClamping(agcFloor, agcTarget);
        float* envelope = agcEnvelopeOutput.getWritableChannel(0);
        const float* ins[2] = { left, right };
        float* outs[1] = { envelope };
        agcEnvelope.processBlock(ins, outs, count);
        // The envelope is held inside [floor, target], so the gain target / envelope only lifts.
        parameters[AgcDetected].value = 20.0f * std::log10(envelope[n - 1]);
        for (int j = 0; j < n; ++j)
            envelope[j] = envelope[j] / agcTarget;
        vectorDiv(envelope, left, left, n);
        vectorDiv(envelope, right, right, n);
        parameters[AgcGain].value = 20.0f * std::log10(1.0f / envelope[n - 1]);
    }
    else
    {
        parameters[AgcDetected].value = 20.0f * std::log10(agcFloor);
        parameters[AgcGain].value = 0.0f;
    }

    inputGain.apply(io, io, 2, n);

    if (splitterWarmUpPending)
    {
        warmUpSplitter(left, right, n);
        splitterWarmUpPending = false;
    }
    const float* splitInput[2] = { left, right };
    splitter.processBlockStereo(splitInput, bandChannels, count);

    for (int b = 0; b < numBands; ++b)
    {
        float** band = bandChannels + 2 * b;
        float& gainReduction = parameters[bandParameter(b, BandCompGainReduction)].value;
        if (!bandAudible[b])
        {
            // Still split and summed as silence: a solo turned off brings the band back at once.
            vectorZero(band[0], n);
            vectorZero(band[1], n);
            gainReduction = 0.0f;
            continue;
        }
        bandWidths[b].processBlock(band, count);
        bandCompressors[b].process(band, n);
        const float* exciterInput[2] = { band[0], band[1] };
        bandExciters[b].processBlock(exciterInput, band, count);
        gainReduction = bandCompressors[b].getParameter(PropertyKind::Parameter, Compressor::GainReduction);
    }

    // Bands below the split feed the low limiter (gathered in band 0), the rest the high one (in band split).
    const int split = limiterSplit;
    const auto addBand = [this, n](int from, int into)
    {
        vectorAdd(bandChannels[2 * into], bandChannels[2 * from], bandChannels[2 * into], n);
        vectorAdd(bandChannels[2 * into + 1], bandChannels[2 * from + 1], bandChannels[2 * into + 1], n);
    };
    for (int b = 1; b < split; ++b)
        addBand(b, 0);
    for (int b = split + 1; b < numBands; ++b)
        addBand(b, split);

    lowLimiter.process(bandChannels, n);
    parameters[LowGainReduction].value = lowLimiter.getParameter(PropertyKind::Parameter, Compressor::GainReduction);
    if (split < numBands)
    {
        highLimiter.process(bandChannels + 2 * split, n);
        parameters[HighGainReduction].value =
            highLimiter.getParameter(PropertyKind::Parameter, Compressor::GainReduction);
        addBand(split, 0);
    }

    if (clipperOn)
    {
        const float* clipperInput[2] = { bandChannels[0], bandChannels[1] };
        clipper.processBlock(clipperInput, io, count);
        parameters[ClipperHot].value = clipper.isHot() ? 1.0f : 0.0f;
    }
    else
    {
        vectorCopy(bandChannels[0], left, n);
        vectorCopy(bandChannels[1], right, n);
    }
}

} // namespace orvane::dspprocessors

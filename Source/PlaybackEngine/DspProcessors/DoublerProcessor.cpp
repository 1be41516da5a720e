/*
 * Doubles one or two channels. Each side that is on runs its channel through a pitch shifter and
 * adds the result, scaled and panned, into one ring buffer per output at its delay, on top of the
 * dry input written in at the shifter's frame. prepare sizes those buffers and sets the latency to
 * the frame size. process cuts long calls into prepared-size pieces for processBlock, which writes
 * into the lines, then reads, clears and advances them by the block. getProcessingInfo derives the
 * tail from the same levels and delays.
 */
#include "Source/PlaybackEngine/DspProcessors/DoublerProcessor.h"

#include <algorithm>
#include <cmath>

#include "assert/QvkAssert.h"

namespace orvane::dspprocessors
{

DoublerProcessor::DoublerProcessor()
{
    defineParameter(LevelDry, "LevelDry", { minLevelDb, 0.0f }, 0.0f, 0);
    defineParameter(DetuneL, "DetuneL", { -100.0f, 100.0f }, -5.0f, 0);
    defineParameter(DetuneR, "DetuneR", { -100.0f, 100.0f }, 5.0f, 0);
    defineParameter(LevelL, "LevelL", { minLevelDb, 0.0f }, -12.0f, 0);
    defineParameter(LevelR, "LevelR", { minLevelDb, 0.0f }, -12.0f, 0);
    defineParameter(DelayMsL, "DelayMsL", { 0.0f, maxDelayMs }, 31.0f, 0);
    defineParameter(DelayMsR, "DelayMsR", { 0.0f, maxDelayMs }, 41.0f, 0);
    defineParameter(PanL, "PanL", { -1.0f, 1.0f }, -0.25f, 0);
    defineParameter(PanR, "PanR", { -1.0f, 1.0f }, 0.25f, 0);
}

DoublerProcessor::~DoublerProcessor() = default;

int DoublerProcessor::delaySamplesFor(float ms) const
{
    // Rounds to the nearest sample: 31 ms at 48000 Hz is 0.031 × 48000 = 1488 samples.
    return static_cast<int>(static_cast<double>(ms * 0.001f) * sampleRate + 0.5);
}

void DoublerProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    QVK_CHECK(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = latency;
    processingInfoStruct->tempoSynced = false;
    processingInfoStruct->historySamples = 0;

    // A side that is on rings for its shifter's frame after its extra delay; the dry path ends with the latency.
    int longest = -1;
    // A side counts as on unless its level sits exactly at the minimum. At 48000 Hz with only the
    // left side on at 31 ms, 1488 plus a 1024-sample frame gives 2512 samples, about 0.052 s. With
    // both sides off the tail is zero.
    for (int side = 0; side < numOutputChannels && side < 2; ++side)
        if (parameters[static_cast<size_t>(LevelL + side)].value != minLevelDb)
            longest = std::max(longest, delaySamplesFor(parameters[static_cast<size_t>(DelayMsL + side)].value));
    processingInfoStruct->tailSeconds = longest < 0 ? 0.0 : (longest + latency) * inverseSampleRate;
}

bool DoublerProcessor::prepare(int numIn, int numOut, double rate, int maxBlock)
{
    // !(rate > 0) also rejects NaN, and on rejection nothing is stored or prepared.
    if (!isSupportedLayout(numIn, numOut) || !(rate > 0.0) || !std::isfinite(rate))
        return false;
    storeFormat(numIn, numOut, rate, maxBlock);
    for (int c = 0; c < numOut; ++c)
        pitchShifters[c].prepare(rate);
    // Every shifter is prepared at the same rate, so the first one's frame stands for all
    // channels.
    latency = pitchShifters[0].getFrameSize();
    const int longestDelay = delaySamplesFor(maxDelayMs);
    for (int c = 0; c < numOut; ++c)
        delayLines[c].ensureSize(longestDelay + latency + std::max(maxBlock, 1));
    return true;
}

void DoublerProcessor::reset()
{
    for (int c = 0; c < numOutputChannels; ++c)
    {
        pitchShifters[c].reset();
        delayLines[c].reset();
    }
}

void DoublerProcessor::process(float** channels, int numSamples)
{
    const int numChannels = numOutputChannels;
    if (channels == nullptr || channels[0] == nullptr || (numChannels == 2 && channels[1] == nullptr))
        return;
    // The lines hold the longest delay plus one prepared block; longer calls run as several blocks.
    const int chunk = std::max(maxBlockSize, 1);
    // With maxBlockSize 0 the chunk is 1 sample, so the loop still ends.
    for (int start = 0; start < numSamples; start += chunk)
    {
        float* block[2] = { channels[0] + start, numChannels == 2 ? channels[1] + start : nullptr };
        processBlock(block, std::min(chunk, numSamples - start));
    }
}

void DoublerProcessor::processBlock(float** channels, int n)
{
    const int numChannels = numOutputChannels;
    if (delayLines[0].getAllocatedSize() == 0)
        return; // not prepared: the audio passes unchanged

    // At the -60 dB floor this is 0.001, never silence.
    const float dryGain = std::pow(10.0f, parameters[LevelDry].value * 0.05f);
    for (int c = 0; c < numChannels; ++c)
        delayLines[c].writeAddBlockWithGain(latency, n, channels[c], dryGain);

    for (int side = 0; side < numChannels; ++side)
    {
        const auto at = [this, side](int leftIndex) { return parameters[static_cast<size_t>(leftIndex + side)].value; };
        const float levelDb = at(LevelL);
        if (levelDb == minLevelDb)
            continue;
        // Turns cents into a ratio as 2^(cents/1200): -5 cents gives about 0.99711.
        const float factor = std::pow(2.0f, at(DetuneL) * 0.00083333335f);
        float* samples = channels[side];
        // Shifting in place loses nothing, because this channel's dry samples are already in the
        // lines.
        pitchShifters[side].process(factor, samples, samples, n);

        const float levelGain = std::pow(10.0f, levelDb * 0.05f);
        const int delay = delaySamplesFor(at(DelayMsL));
        if (numChannels == 2)
        {
            const float pan = at(PanL);
            // The pan is linear and unnormalised. At pan -0.25 and -12 dB (a gain of about 0.251),
            // the left output gets 1.25 × 0.251 ≈ 0.314 and the right gets 0.75 × 0.251 ≈ 0.188.
            delayLines[0].writeAddBlockWithGain(delay, n, samples, std::max(1.0f - pan, 0.0f) * levelGain);
            delayLines[1].writeAddBlockWithGain(delay, n, samples, std::max(1.0f + pan, 0.0f) * levelGain);
        }
        else
        {
            delayLines[side].writeAddBlockWithGain(delay, n, samples, levelGain);
        }
    }

    for (int c = 0; c < numChannels; ++c)
    {
        // Reads the n samples due now, then zeroes them so those slots start empty when the ring
        // comes round to be accumulated into again.
        delayLines[c].readBlock(0, n, channels[c]);
        delayLines[c].clearBlock(0, n);
        delayLines[c].advance(n);
    }
}

} // namespace orvane::dspprocessors

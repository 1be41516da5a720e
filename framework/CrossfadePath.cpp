#include "framework/BypassPath.h"

#include <algorithm>

namespace Velmora
{

DryLine::DryLine(int numSamples)
{
    for (auto& ring : rings)
    {
        ring.ensureSize(std::max(numSamples, 1));
        ring.reset();
    }
}

void DryLine::write(float* const* channels, int numSamples)
{
    const int length = getLength();
    for (int ch = 0; ch < 2; ++ch)
    {
        if (channels[ch] == nullptr)
            continue;
        // Of a block longer than the line only its end can ever be read back.
        const int kept = std::min(numSamples, length);
        rings[ch].writeBlock(0, kept, channels[ch] + (numSamples - kept));
        rings[ch].advance(kept);
    }
}

void DryLine::delay(float* const* channels, int numSamples, int delaySamples)
{
    // A latency that a parameter raised beyond what the line was made for is held at its longest.
    const int held = std::clamp(delaySamples, 0, getLength() - 1);
    for (int ch = 0; ch < 2; ++ch)
        if (channels[ch] != nullptr)
            rings[ch].delayInPlace(channels[ch], numSamples, held);
}

void DryLine::continueFrom(const DryLine& previous)
{
    const int history = std::min(getLength(), previous.getLength());
    float piece[256];
    for (int ch = 0; ch < 2; ++ch)
    {
        // Both rings count back from their positions; this one's history ends where it stands now.
        for (int start = -history; start < 0; start += static_cast<int>(std::size(piece)))
        {
            const int n = std::min(static_cast<int>(std::size(piece)), -start);
            previous.rings[ch].readBlock(start, n, piece);
            rings[ch].writeBlock(start, n, piece);
        }
    }
}

void DryLine::reset()
{
    for (auto& ring : rings)
        ring.reset();
}

//==============================================================================
BypassPath::BypassPath()
{
    for (auto& channel : scratch)
        channel.resize(pieceLength);
}

void BypassPath::process(float* const* channels, int numSamples, orvane::dspprocessors::ProcessorChain& chain,
                         const orvane::dspprocessors::ProcessorChain::PropertyChangeList& changes, DryLine& dry,
                         int latencySamples)
{
    // An empty block still hands the chain its changes, as a processed one does.
    int start = 0;
    do
    {
        const int n = std::clamp(numSamples - start, 0, pieceLength);
        float* copy[2] = { nullptr, nullptr };
        float* piece[2] = { nullptr, nullptr };
        for (int ch = 0; ch < 2; ++ch)
        {
            if (channels[ch] == nullptr)
                continue;
            piece[ch] = channels[ch] + start;
            copy[ch] = scratch[ch].data();
            std::copy(piece[ch], piece[ch] + n, copy[ch]);
        }
        // The chain hears the input and its output is dropped: its state follows the audio as if it played.
        chain.process(copy, n, start == 0 ? changes : noChanges);
        dry.delay(piece, n, latencySamples);
        start += pieceLength;
    } while (start < numSamples);
}

} // namespace Velmora

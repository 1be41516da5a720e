#include "framework/handover/DryLine.h"

#include <algorithm>
#include <iterator>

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

void DryLine::readWritten(float* const* destination, int numSamples, int delaySamples) const
{
    const int held = std::clamp(delaySamples, 0, std::max(getLength() - numSamples, 0));
    for (int ch = 0; ch < 2; ++ch)
        if (destination[ch] != nullptr)
            rings[ch].readBlock(-numSamples - held, numSamples, destination[ch]);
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

} // namespace Velmora

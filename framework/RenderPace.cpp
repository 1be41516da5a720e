#include "framework/RenderPace.h"

#include <algorithm>
#include <cmath>

namespace Velmora
{

void RenderPace::noteBlock(double audioSeconds, double wallSecondsSincePreviousBlock)
{
    if (!(audioSeconds >= 0.0) || !std::isfinite(audioSeconds))
        return;
    if (!(wallSecondsSincePreviousBlock >= 0.0) || !std::isfinite(wallSecondsSincePreviousBlock))
    {
        restart();
        if (audioSeconds > 0.0)
            previousAudioSeconds = audioSeconds;
        return;
    }
    if (audioSeconds == 0.0)
    {
        if (previousAudioSeconds >= 0.0)
            carriedWallSeconds += wallSecondsSincePreviousBlock;
        return;
    }
    if (previousAudioSeconds >= 0.0)
    {
        const double gap = wallSecondsSincePreviousBlock + carriedWallSeconds;
        if (gap > longestGapSeconds)
        {
            restart(); // the host stopped: whatever it does next starts the count
        }
        else
        {
            // The previous block took this gap of wall time to come round again and played for
            // previousAudioSeconds: the difference is how much further ahead (or behind) the host got.
            lead = std::clamp(lead + previousAudioSeconds - gap, -longestGapSeconds, longestGapSeconds);
            addGap(previousAudioSeconds, gap);
            if (isPaced())
            {
                lead = 0.0;
                ahead = false;
            }
            else if (lead > aheadFromSeconds)
            {
                ahead = true;
            }
        }
    }
    carriedWallSeconds = 0.0;
    previousAudioSeconds = audioSeconds;
}

void RenderPace::restart()
{
    spans = {};
    newestSpan = numSpans - 1;
    numClosedSpans = 0;
    openSpan = {};
    lead = 0.0;
    previousAudioSeconds = -1.0;
    carriedWallSeconds = 0.0;
    ahead = false;
}

void RenderPace::addGap(double audioSeconds, double wallSeconds)
{
    // A gap of a span's length or more is a span of its own, so that the blocks before it (a bounce's, say) leave
    // the window with the span they filled, not with the first paced gap.
    if (wallSeconds >= spanSeconds && openSpan.gaps > 0)
        closeSpan();
    openSpan.wallSeconds += wallSeconds;
    openSpan.audioSeconds += audioSeconds;
    openSpan.longestGapSeconds = std::max(openSpan.longestGapSeconds, wallSeconds);
    ++openSpan.gaps;
    if (openSpan.wallSeconds >= spanSeconds)
        closeSpan();
}

void RenderPace::closeSpan()
{
    newestSpan = (newestSpan + 1) % numSpans;
    spans[static_cast<size_t>(newestSpan)] = openSpan;
    numClosedSpans = std::min(numClosedSpans + 1, numSpans);
    openSpan = {};
}

bool RenderPace::isPaced() const
{
    // The latest stretch of pacedWindowSeconds (and pacedWindowGaps), newest span first.
    Span window = openSpan;
    for (int i = 0; i < numClosedSpans; ++i)
    {
        if (window.wallSeconds >= pacedWindowSeconds && window.gaps >= pacedWindowGaps)
            break;
        const auto& span = spans[static_cast<size_t>((newestSpan - i + numSpans) % numSpans)];
        window.wallSeconds += span.wallSeconds;
        window.audioSeconds += span.audioSeconds;
        window.longestGapSeconds = std::max(window.longestGapSeconds, span.longestGapSeconds);
        window.gaps += span.gaps;
    }
    if (window.wallSeconds < pacedWindowSeconds || window.gaps < pacedWindowGaps)
        return false; // too little seen since the start: not yet known
    // A stall (a host held up, or a bounce waiting for the disk) is one gap that takes most of the stretch: the
    // blocks around it say nothing of the host's pace, and a stall's debt must wait for its catch-up.
    if (window.longestGapSeconds > window.wallSeconds * (2.0 / 3.0))
        return false;
    return window.audioSeconds <= window.wallSeconds * pacedSpeedRatio &&
           window.audioSeconds >= window.wallSeconds / pacedSpeedRatio;
}

} // namespace Velmora

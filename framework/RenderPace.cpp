#include "framework/RenderPace.h"

#include <algorithm>
#include <cmath>

namespace Velmora
{

// The lead leaks away with this time constant of wall time, so that a host playing in real time after a bounce is
// taken for one within a second or two, and the lead is held at this much, for the same reason.
static constexpr double leakSeconds = 1.0;
static constexpr double longestLeadSeconds = 1.0;

void RenderPace::noteBlock(double audioSeconds, double wallSecondsSincePreviousBlock)
{
    if (!(audioSeconds >= 0.0) || !std::isfinite(audioSeconds))
        return;
    if (previousAudioSeconds >= 0.0 && wallSecondsSincePreviousBlock >= 0.0 &&
        std::isfinite(wallSecondsSincePreviousBlock))
    {
        // The previous block took wallSecondsSincePreviousBlock of wall time to come round again and played for
        // previousAudioSeconds: the difference is how much further ahead the host got.
        lead = lead * std::exp(-wallSecondsSincePreviousBlock / leakSeconds) + previousAudioSeconds -
               wallSecondsSincePreviousBlock;
        lead = std::clamp(lead, 0.0, longestLeadSeconds);
        ahead = ahead ? lead > backFromSeconds : lead > aheadFromSeconds;
    }
    else if (wallSecondsSincePreviousBlock < 0.0)
    {
        restart();
    }
    previousAudioSeconds = audioSeconds;
}

void RenderPace::restart()
{
    lead = 0.0;
    previousAudioSeconds = -1.0;
    ahead = false;
}

} // namespace Velmora

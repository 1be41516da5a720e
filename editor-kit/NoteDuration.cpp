#include "editor-kit/NoteDuration.h"

namespace Velmora
{

std::vector<NoteDuration> makeNoteDurations()
{
    std::vector<NoteDuration> durations;
    for (const int b : { 2, 4, 8, 16, 32, 64 })
    {
        const float plain = static_cast<float>(b);
        const juce::String name = "1/" + juce::String(b);
        durations.push_back({ plain, name });
        // The division range is 2 to 64: a dotted half note and a triplet 64th would fall outside it.
        const float dotted = plain * 0.6666667f;
        if (dotted >= 2.0f)
            durations.push_back({ dotted, name + "d" });
        const float triplet = plain * 1.5f;
        if (!(triplet > 64.0f))
            durations.push_back({ triplet, name + "t" });
    }
    return durations;
}

} // namespace Velmora

#pragma once

#include <vector>

#include <juce_core/juce_core.h>

namespace Velmora
{

/** A note length: how many of it fill a whole note, and its name. */
struct NoteDuration
{
    /** 4 for a quarter note; a dotted note has 2/3 and a triplet note 3/2 of the plain value. */
    float division = 4.0f;
    /** "1/4", "1/4d" (dotted), "1/4t" (triplet). */
    juce::String name;
};

/** The 16 note lengths the Delay offers, longest first: for each of 1/2 to 1/64 the plain note, the dotted
    one (none for the half note) and the triplet one (none for the 64th). Any thread; allocates. */
std::vector<NoteDuration> makeNoteDurations();

} // namespace Velmora

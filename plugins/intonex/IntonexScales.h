#pragma once

#include <array>

#include <juce_core/juce_core.h>

namespace Velmora::Intonex
{

/** The choices of "Scale": "Chr." (every pitch class), then the roots "C" to "B", so that entry s from 1 to 12 is
    pitch class s - 1 counted from C. Entries 1 to 12 also spell the note switches ("Note" + entry). */
const juce::StringArray& scaleChoices();

/** The choices of "Quality": "Maj", "Min", "Aug", "Dim", "Dor", "Phr", "Lyd", "Mix", "Loc", "Pen", "Mm". */
const juce::StringArray& qualityChoices();

/** The pitch classes (0 is C, 11 is B) that a Scale and a Quality choice allow: all twelve for "Chr." whatever
    the quality; otherwise the quality's semitone offsets above the root; none for a quality outside the list. */
std::array<bool, 12> allowedPitchClasses(int scaleIndex, int qualityIndex);

/** The "Intonex" processor's switch of a pitch class (0 is C): "NoteC", "NoteDb", ... "NoteB". */
const std::string& noteSwitchName(int pitchClassFromC);

} // namespace Velmora::Intonex

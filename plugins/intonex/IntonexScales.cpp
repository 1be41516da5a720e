/*
 * Holds the Intonex scale tables: the Scale choices, the Quality choices and their semitone
 * patterns, the pitch classes a Scale and Quality pair allows, and the note switch names. Each
 * table is a function-local static built on first use, so later calls build no strings.
 */
#include "plugins/intonex/IntonexScales.h"

#include <vector>

namespace Velmora::Intonex
{

namespace
{

struct Quality
{
    const char* text;
    std::vector<int> offsets; ///< semitones above the root
};

const std::vector<Quality>& qualities()
{
    // Entries are chosen by position, and qualityChoices lists their texts in this same order.
    // "Dim" has eight offsets and "Pen" five.
    static const std::vector<Quality> table {
        { "Maj", { 0, 2, 4, 5, 7, 9, 11 } }, { "Min", { 0, 2, 3, 5, 7, 8, 10 } },
        { "Aug", { 0, 2, 4, 5, 8, 9, 11 } }, { "Dim", { 0, 2, 3, 5, 6, 8, 9, 11 } },
        { "Dor", { 0, 2, 3, 5, 7, 9, 10 } }, { "Phr", { 0, 1, 3, 5, 7, 8, 10 } },
        { "Lyd", { 0, 2, 4, 6, 7, 9, 11 } }, { "Mix", { 0, 2, 4, 5, 7, 9, 10 } },
        { "Loc", { 0, 1, 3, 5, 6, 8, 10 } }, { "Pen", { 0, 3, 5, 7, 10 } },
        { "Mm", { 0, 2, 4, 5, 7, 8, 10 } },
    };
    return table;
}

} // namespace

const juce::StringArray& scaleChoices()
{
    static const juce::StringArray choices { "Chr.", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
    return choices;
}

const juce::StringArray& qualityChoices()
{
    static const juce::StringArray choices = []
    {
        juce::StringArray texts;
        for (const auto& q : qualities())
            texts.add(q.text);
        return texts;
    }();
    return choices;
}

std::array<bool, 12> allowedPitchClasses(int scaleIndex, int qualityIndex)
{
    std::array<bool, 12> allowed {};
    if (scaleIndex == 0)
    {
        allowed.fill(true);
        return allowed;
    }
    if (qualityIndex < 0 || qualityIndex >= static_cast<int>(qualities().size()))
        return allowed;
    for (int offset : qualities()[static_cast<size_t>(qualityIndex)].offsets)
        allowed[static_cast<size_t>(((offset + scaleIndex - 1) % 12 + 12) % 12)] = true;
    return allowed;
}

const std::string& noteSwitchName(int pitchClassFromC)
{
    // Built once, so that a scale change on the audio thread (host automation) makes no strings.
    static const std::array<std::string, 12> names = []
    {
        std::array<std::string, 12> n;
        for (int i = 0; i < 12; ++i)
            n[static_cast<size_t>(i)] = "Note" + scaleChoices()[i + 1].toStdString();
        return n;
    }();
    // Any int wraps into 0 to 11: -1 gives "NoteB", 14 gives "NoteD".
    return names[static_cast<size_t>(((pitchClassFromC % 12) + 12) % 12)];
}

} // namespace Velmora::Intonex

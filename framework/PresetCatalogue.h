#pragma once

#include <map>
#include <string>

#include <juce_core/juce_core.h>

namespace Velmora
{

/** A plug-in's embedded resources, as JUCE's binary-data tool generates them: the names in table order and
    the lookup by name (a 31-multiplier hash of the name's signed bytes; unknown names answer null). */
struct ResourceTable
{
    const char* const* names = nullptr;
    int numNames = 0;
    const char* (*getNamedResource)(const char* name, int& sizeInBytes) = nullptr;
};

/** The data and size of a named resource; null and 0 for a null or empty name or one the table lacks. */
const char* getNamedResource(const ResourceTable& table, const char* name, int& sizeInBytes);

/** Parses every "_xml" resource (exact letter case) in table order, maps each document's "Name" to its text
    (the first document of a name is kept) and answers the names sorted ignoring case. A document that does
    not parse or has no "MixerEffect" root with a "Name" is left out. Message thread; allocates. */
juce::StringArray buildPresetList(const ResourceTable& table, std::map<std::string, std::string>& presetXmlByName);

/** Position of the first name equal to defaultPresetName (letter case included), else 0. */
int defaultPresetIndex(const juce::StringArray& sortedNames, const juce::String& defaultPresetName);

/** True when a sorts before b, comparing character by character after upper-casing both. */
bool presetNameLess(const juce::String& a, const juce::String& b);

} // namespace Velmora

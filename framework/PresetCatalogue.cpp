/*
 * Builds the preset menu from embedded resources. buildPresetList walks the table's names, fetches
 * each "_xml" resource through getNamedResource, keeps those whose document has a "MixerEffect"
 * root with a "Name", and fills the caller's map from name to text. The names come back ordered by
 * presetNameLess, and defaultPresetIndex finds a position in that ordered list, falling back to 0.
 */
#include "framework/PresetCatalogue.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <pugixml.hpp>

namespace Velmora
{

const char* getNamedResource(const ResourceTable& table, const char* name, int& sizeInBytes)
{
    // Reset first, so every refused lookup leaves the size at 0.
    sizeInBytes = 0;
    if (name == nullptr || *name == '\0' || table.getNamedResource == nullptr)
        return nullptr;

    int size = 0;
    const char* data = table.getNamedResource(name, size);
    if (data == nullptr)
        return nullptr;
    sizeInBytes = size;
    return data;
}

static bool endsWithXmlSuffix(const char* name)
{
    const size_t length = std::strlen(name);
    // The suffix test is case-sensitive: "warm_xml" matches, "warm_XML" does not, and names
    // shorter than four characters never match.
    return length >= 4 && std::strcmp(name + length - 4, "_xml") == 0;
}

juce::StringArray buildPresetList(const ResourceTable& table, std::map<std::string, std::string>& presetXmlByName)
{
    std::vector<juce::String> names;

    for (int i = 0; i < table.numNames; ++i)
    {
        const char* resourceName = table.names[i];
        if (resourceName == nullptr || !endsWithXmlSuffix(resourceName))
            continue;

        int size = 0;
        const char* data = getNamedResource(table, resourceName, size);
        if (data == nullptr)
            continue;

        // The text is kept up to the first NUL; the parser reads the whole counted size.
        const auto* end = static_cast<const char*>(std::memchr(data, 0, static_cast<size_t>(size)));
        std::string text(data, end != nullptr ? static_cast<size_t>(end - data) : static_cast<size_t>(size));

        pugi::xml_document document;
        if (!document.load_buffer(data, static_cast<size_t>(size)))
            continue;
        const auto root = document.child("MixerEffect");
        const auto nameAttribute = root.attribute("Name");
        if (!root || !nameAttribute)
            continue;

        const std::string presetName = nameAttribute.value();
        presetXmlByName.emplace(presetName, std::move(text));
        names.push_back(juce::String::fromUTF8(presetName.c_str()));
    }

    // A stable sort keeps table order among names that compare equal ignoring case, such as "Warm"
    // and "WARM".
    std::stable_sort(names.begin(), names.end(), presetNameLess);

    juce::StringArray result;
    for (const auto& name : names)
        result.add(name);
    return result;
}

int defaultPresetIndex(const juce::StringArray& sortedNames, const juce::String& defaultPresetName)
{
    for (int i = 0; i < sortedNames.size(); ++i)
        if (sortedNames[i] == defaultPresetName)
            return i;
    return 0;
}

bool presetNameLess(const juce::String& a, const juce::String& b)
{
    auto pa = a.getCharPointer();
    auto pb = b.getCharPointer();
    for (;;)
    {
        // Both sides are upper-cased, so "bass" sorts before "Drive". The shorter string's
        // terminating 0 is the smallest character, so "Bass" sorts before "Bass 2".
        const auto ca = juce::CharacterFunctions::toUpperCase(pa.getAndAdvance());
        const auto cb = juce::CharacterFunctions::toUpperCase(pb.getAndAdvance());
        if (ca != cb)
            return ca < cb;
        // Both strings ended together: equal names are not less.
        if (ca == 0)
            return false;
    }
}

} // namespace Velmora

#include "framework/PluginState.h"

#include <cmath>
#include <cstdlib>

namespace Velmora
{

static constexpr const char* stateVersion = "0.9.0";

void writePluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName,
                      juce::MemoryBlock& destData)
{
    const auto state = tree.copyState();
    std::unique_ptr<juce::XmlElement> xml(state.createXml());
    if (xml == nullptr)
        return;
    xml->setAttribute("Plugin", displayName);
    xml->setAttribute("Version", stateVersion);
    juce::AudioProcessor::copyXmlToBinary(*xml, destData);
}

static bool isFiniteNumber(const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    if (utf8.empty())
        return false;
    char* end = nullptr;
    const double value = std::strtod(utf8.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(value);
}

bool readPluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName, const void* data,
                     int sizeInBytes)
{
    if (data == nullptr)
        return false;
    auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(tree.state.getType().toString())
        || xml->getStringAttribute("Plugin") != displayName)
        return false;

    juce::XmlElement* preset = nullptr;
    for (auto* child : xml->getChildIterator())
    {
        if (!child->hasTagName("PARAM"))
            continue;
        const auto id = child->getStringAttribute("id");
        if (tree.getParameter(id) == nullptr)
            continue; // unknown IDs are ignored by the tree
        if (!isFiniteNumber(child->getStringAttribute("value")))
            return false;
        if (id == "Preset" && preset == nullptr)
            preset = child;
    }

    // The tree applies the elements in document order: the preset first, so that the Amount that follows is
    // mapped onto the restored preset's description rather than onto the one loaded before.
    if (preset != nullptr && xml->getFirstChildElement() != preset)
    {
        xml->removeChildElement(preset, false);
        xml->prependChildElement(preset);
    }

    tree.replaceState(juce::ValueTree::fromXml(*xml));
    return true;
}

} // namespace Velmora

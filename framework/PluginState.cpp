#include "framework/PluginState.h"

#include <algorithm>
#include <cmath>

#include <pugixml.hpp>

#include "Source/PlaybackViewModel/pbvm_NumberText.h"

namespace Velmora
{

static constexpr const char* stateVersion = "0.9.0";

void writePluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName,
                      juce::MemoryBlock& destData)
{
    if (auto xml = makePluginStateXml(tree, displayName))
        juce::AudioProcessor::copyXmlToBinary(*xml, destData);
}

std::unique_ptr<juce::XmlElement> makePluginStateXml(juce::AudioProcessorValueTreeState& tree,
                                                     const juce::String& displayName)
{
    const auto state = tree.copyState();
    std::unique_ptr<juce::XmlElement> xml(state.createXml());
    if (xml == nullptr)
        return nullptr;

    // The parameters stand in the order of their IDs, whatever order a restored state left in the tree.
    struct ById
    {
        static int compareElements(const juce::XmlElement* a, const juce::XmlElement* b)
        {
            return a->getStringAttribute("id").compare(b->getStringAttribute("id"));
        }
    } byId;
    xml->sortChildElements(byId, true);

    xml->setAttribute("Plugin", displayName);
    xml->setAttribute("Version", stateVersion);
    return xml;
}

// Read as the "C" locale reads it whatever locale the host has set, as JUCE's own conversion does when the tree
// takes the value: under a decimal comma, strtod would refuse "67.5".
static bool isFiniteNumber(const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    if (utf8.empty())
        return false;
    const char* end = nullptr;
    const double value = orvane::playback_view_model::parseDecimal(utf8.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(value);
}

bool readPluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName, const void* data,
                     int sizeInBytes)
{
    std::unique_ptr<juce::XmlElement> none;
    return readPluginState(tree, displayName, data, sizeInBytes, {}, none);
}

bool readPluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName, const void* data,
                     int sizeInBytes, const juce::String& extraTag, std::unique_ptr<juce::XmlElement>& extraElement)
{
    extraElement.reset();
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    // JUCE's XML reader accepts a document cut off in the middle (its unclosed elements simply end), so the
    // text is first checked to be well-formed: a truncated state must not be applied in part.
    const auto* bytes = static_cast<const char*>(data);
    const auto announced = static_cast<juce::int32>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (announced <= 0)
        return false;
    const size_t textSize = std::min(static_cast<size_t>(sizeInBytes - 8), static_cast<size_t>(announced));
    pugi::xml_document wellFormed;
    if (!wellFormed.load_buffer(bytes + 8, textSize))
        return false;

    auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(tree.state.getType().toString()) ||
        xml->getStringAttribute("Plugin") != displayName)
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

    // The tree would set a parameter without an element to its default; it keeps its current value instead.
    for (auto* parameter : tree.processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (withId == nullptr || tree.getParameter(withId->paramID) == nullptr)
            continue;
        bool present = false;
        for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
            present = present || child->getStringAttribute("id") == withId->paramID;
        if (!present)
        {
            auto* element = xml->createNewChildElement("PARAM");
            element->setAttribute("id", withId->paramID);
            element->setAttribute("value", withId->convertFrom0to1(withId->getValue()));
        }
    }

    // The tree applies the elements in document order: the preset first, so that the Amount that follows is
    // mapped onto the restored preset's description rather than onto the one loaded before.
    if (preset != nullptr && xml->getFirstChildElement() != preset)
    {
        xml->removeChildElement(preset, false);
        xml->prependChildElement(preset);
    }

    std::unique_ptr<juce::XmlElement> extra;
    if (extraTag.isNotEmpty())
        if (auto* child = xml->getChildByName(extraTag))
        {
            xml->removeChildElement(child, false);
            extra.reset(child);
        }

    tree.replaceState(juce::ValueTree::fromXml(*xml));
    extraElement = std::move(extra);
    return true;
}

} // namespace Velmora

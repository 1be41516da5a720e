#include "framework/PluginState.h"

#include <algorithm>
#include <cmath>

#include "Source/PlaybackViewModel/pbvm_NumberText.h"
#include "framework/StateXml.h"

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

std::unique_ptr<juce::XmlElement> readPluginStateXml(juce::AudioProcessorValueTreeState& tree,
                                                     const juce::String& displayName, const void* data, int sizeInBytes)
{
    // The text comes from a project file: it never reaches JUCE's XML parser, and a cut-off or otherwise
    // malformed document is refused as a whole rather than applied in part.
    auto xml = parseStateBlock(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(tree.state.getType().toString()) ||
        xml->getStringAttribute("Plugin") != displayName)
        return nullptr;

    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
        if (tree.getParameter(child->getStringAttribute("id")) != nullptr &&
            !isFiniteNumber(child->getStringAttribute("value")))
            return nullptr;
    return xml;
}

std::unique_ptr<juce::XmlElement> applyPluginState(juce::AudioProcessorValueTreeState& tree,
                                                   std::unique_ptr<juce::XmlElement> xml, const juce::String& extraTag,
                                                   const juce::StringArray& appliedFirst)
{
    if (xml == nullptr)
        return nullptr;

    std::unique_ptr<juce::XmlElement> extra;
    if (extraTag.isNotEmpty())
        if (auto* child = xml->getChildByName(extraTag))
        {
            xml->removeChildElement(child, false);
            extra.reset(child);
        }

    // The tree takes every child that names a parameter, whatever its tag: only "PARAM" elements stay.
    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (!child->hasTagName("PARAM"))
            xml->removeChildElement(child, true);
        child = next;
    }

    // The tree would set a parameter without an element to its default; it keeps its current value instead.
    for (auto* parameter : tree.processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (withId == nullptr || tree.getParameter(withId->paramID) == nullptr)
            continue;
        if (xml->getChildByAttribute("id", withId->paramID) == nullptr)
        {
            auto* element = xml->createNewChildElement("PARAM");
            element->setAttribute("id", withId->paramID);
            element->setAttribute("value", withId->convertFrom0to1(withId->getValue()));
        }
    }

    // The tree applies the elements in document order: put them in the order of their IDs, whatever order the
    // document had, with the plug-in's chosen ones first.
    struct Order
    {
        const juce::StringArray& first;
        int rank(const juce::XmlElement* e) const
        {
            const int index = first.indexOf(e->getStringAttribute("id"));
            return index >= 0 ? index : first.size();
        }
        int compareElements(const juce::XmlElement* a, const juce::XmlElement* b) const
        {
            const int ra = rank(a), rb = rank(b);
            if (ra != rb)
                return ra < rb ? -1 : 1;
            return a->getStringAttribute("id").compare(b->getStringAttribute("id"));
        }
    } order { appliedFirst };
    xml->sortChildElements(order, true);

    tree.replaceState(juce::ValueTree::fromXml(*xml));
    return extra;
}

bool readPluginState(juce::AudioProcessorValueTreeState& tree, const juce::String& displayName, const void* data,
                     int sizeInBytes)
{
    auto xml = readPluginStateXml(tree, displayName, data, sizeInBytes);
    if (xml == nullptr)
        return false;
    applyPluginState(tree, std::move(xml));
    return true;
}

} // namespace Velmora

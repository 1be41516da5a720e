#include "framework/StateXml.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <pugixml.hpp>

namespace Velmora
{

namespace
{

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.compare(at, prefix.size(), prefix) == 0;
}

bool isDigit(char c, bool hex)
{
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

/** The reference starting at text[at] (an '&') is one of XML's five predefined entities or a character
    reference, ended by ';'. */
bool isPlainReference(std::string_view text, std::size_t at)
{
    for (const char* name : { "&lt;", "&gt;", "&amp;", "&apos;", "&quot;" })
        if (startsWith(text, at, name))
            return true;
    if (!startsWith(text, at, "&#"))
        return false;
    std::size_t i = at + 2;
    const bool hex = i < text.size() && text[i] == 'x';
    if (hex)
        ++i;
    const std::size_t firstDigit = i;
    // Seven hexadecimal or decimal digits reach beyond the largest code point: a longer number is no character.
    while (i < text.size() && i - firstDigit < 8 && isDigit(text[i], hex))
        ++i;
    return i > firstDigit && i < text.size() && text[i] == ';';
}

/** No document type declaration (nor anything else opened by "<!" but a comment or a CDATA section) and no
    reference but the plain ones: nothing in the text can define or expand an entity. */
bool hasOnlyPlainMarkup(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '<' && startsWith(text, i, "<!") && !startsWith(text, i, "<!--") &&
            !startsWith(text, i, "<![CDATA["))
            return false;
        if (text[i] == '&' && !isPlainReference(text, i))
            return false;
    }
    return true;
}

bool isValidUtf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;)
    {
        const unsigned char lead = bytes[i];
        int continuation = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0)
        {
            continuation = 1;
            codePoint = lead & 0x1F;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            continuation = 2;
            codePoint = lead & 0x0F;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            continuation = 3;
            codePoint = lead & 0x07;
        }
        else
        {
            return false;
        }
        if (i + static_cast<std::size_t>(continuation) >= size)
            return false;
        for (int k = 1; k <= continuation; ++k)
        {
            const unsigned char next = bytes[i + static_cast<std::size_t>(k)];
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallest[continuation] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(continuation) + 1;
    }
    return true;
}

/** The depth of the deepest element, walked without recursion. */
int deepestElement(const pugi::xml_node& document)
{
    int depth = 0;
    int deepest = 0;
    pugi::xml_node node = document.first_child();
    while (node)
    {
        if (node.type() == pugi::node_element)
        {
            ++depth;
            deepest = std::max(deepest, depth);
            if (deepest > maxStateDepth)
                return deepest;
            if (node.first_child())
            {
                node = node.first_child();
                continue;
            }
            --depth;
        }
        // Up until a node with a next sibling is found; every element left on the way up closes a level.
        while (!node.next_sibling())
        {
            node = node.parent();
            if (!node || node.type() == pugi::node_document)
                return deepest;
            --depth;
        }
        node = node.next_sibling();
    }
    return deepest;
}

/** The element and its element children, attributes in document order. The depth has been checked, so the
    recursion is bounded by maxStateDepth. */
std::unique_ptr<juce::XmlElement> toJuceElement(const pugi::xml_node& node)
{
    auto element = std::make_unique<juce::XmlElement>(juce::String::fromUTF8(node.name()));
    for (const auto& attribute : node.attributes())
        element->setAttribute(juce::Identifier(juce::String::fromUTF8(attribute.name())),
                              juce::String::fromUTF8(attribute.value()));
    for (const auto& child : node.children())
        if (child.type() == pugi::node_element)
            element->addChildElement(toJuceElement(child).release());
    return element;
}

} // namespace

std::unique_ptr<juce::XmlElement> parseStateXml(const char* text, std::size_t size)
{
    if (text == nullptr)
        return nullptr;
    const std::string_view view(text, size);
    if (!isValidUtf8(view) || !hasOnlyPlainMarkup(view))
        return nullptr;

    pugi::xml_document document;
    if (!document.load_buffer(text, size, pugi::parse_default, pugi::encoding_utf8))
        return nullptr;
    if (deepestElement(document) > maxStateDepth)
        return nullptr;

    // One root element; a second one at the top level is not a document.
    pugi::xml_node root;
    for (const auto& node : document.children())
    {
        if (node.type() != pugi::node_element)
            continue;
        if (root)
            return nullptr;
        root = node;
    }
    if (!root)
        return nullptr;
    return toJuceElement(root);
}

std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != 0x21324356) // "VC2!", JUCE's magic for an XML state
        return nullptr;
    const auto announced = static_cast<juce::int32>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (announced <= 0)
        return nullptr;
    const std::size_t available =
        std::min(static_cast<std::size_t>(sizeInBytes - 8), static_cast<std::size_t>(announced));
    // JUCE reads the text as a string, which ends at a zero byte.
    const auto* end = static_cast<const char*>(std::memchr(bytes + 8, 0, available));
    const std::size_t textSize = end != nullptr ? static_cast<std::size_t>(end - (bytes + 8)) : available;
    return parseStateXml(bytes + 8, textSize);
}

} // namespace Velmora

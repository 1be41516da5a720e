#include "framework/StateXml.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace Velmora
{

namespace
{

using CodePoint = std::uint32_t;

/** XML 1.0's Char production: the characters a document may hold, written out or as a character reference. */
bool isXmlChar(CodePoint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// XML 1.0 (fifth edition) NameStartChar and NameChar.
bool isNameStartChar(CodePoint c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(CodePoint c)
{
    return isNameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/** The text is UTF-8 in its shortest forms, without surrogates, and every character in it is one XML allows. */
bool isUtf8OfXmlChars(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;)
    {
        const unsigned char lead = bytes[i];
        int continuation = 0;
        CodePoint codePoint = 0;
        if (lead < 0x80)
        {
            if (!isXmlChar(lead))
                return false;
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
        static constexpr CodePoint smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallest[continuation] || !isXmlChar(codePoint))
            return false;
        i += static_cast<std::size_t>(continuation) + 1;
    }
    return true;
}

/** One pass over a text that isUtf8OfXmlChars accepted, checking that it is a well-formed XML 1.0 document of the
    plain kind a saved state is: an optional XML declaration (UTF-8), comments, processing instructions and white
    space around one root element; in elements, attributes (each name once per element, values without '<'),
    character data, CDATA sections, comments and processing instructions; references only to XML's five
    predefined entities or to characters XML allows. A document type declaration is refused, so no entity can be
    declared or expanded, and so are elements nested deeper than maxStateDepth, and elements with more than
    maxStateAttributes attributes or maxStateChildren child elements, so that the tree built from a text that
    passes takes time in proportion to its length. The open elements are kept in a fixed stack rather than on
    the call stack: no nesting makes this recurse. */
class WellFormedCheck
{
public:
    explicit WellFormedCheck(std::string_view textToCheck) : text(textToCheck)
    {
        attributeNames.reserve(maxStateAttributes);
    }

    bool passes()
    {
        if (next("<?xml") && text.size() > 5 && isSpace(text[5]) && !xmlDeclaration())
            return false;
        while (misc())
            ;
        if (broken || !next("<") || next("<!") || next("<?") || !element())
            return false;
        while (misc())
            ;
        return !broken && atEnd();
    }

private:
    std::string_view text;
    std::size_t at = 0;
    bool broken = false; // set where misc() met a malformed comment or processing instruction
    std::array<std::string_view, maxStateDepth> open {};
    std::array<int, maxStateDepth> childrenOfOpen {}; // child elements met so far in each open element
    std::vector<std::string_view> attributeNames;

    bool atEnd() const { return at >= text.size(); }
    bool next(std::string_view prefix) const { return text.compare(at, prefix.size(), prefix) == 0; }

    bool skip(std::string_view prefix)
    {
        if (!next(prefix))
            return false;
        at += prefix.size();
        return true;
    }

    bool skipSpace()
    {
        const std::size_t start = at;
        while (!atEnd() && isSpace(text[at]))
            ++at;
        return at > start;
    }

    /** The character at `at` and its length in bytes; the text is known to be valid UTF-8. */
    CodePoint peek(std::size_t& length) const
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data() + at);
        if (bytes[0] < 0x80)
        {
            length = 1;
            return bytes[0];
        }
        length = bytes[0] >= 0xF0 ? 4 : bytes[0] >= 0xE0 ? 3 : 2;
        CodePoint c = bytes[0] & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (bytes[k] & 0x3F);
        return c;
    }

    bool name(std::string_view& found)
    {
        const std::size_t start = at;
        std::size_t length = 0;
        if (atEnd() || !isNameStartChar(peek(length)))
            return false;
        at += length;
        while (!atEnd() && isNameChar(peek(length)))
            at += length;
        found = text.substr(start, at - start);
        return true;
    }

    /** Comment, processing instruction or white space, one of them; false when none stands here, or when one is
        malformed (broken is then set). */
    bool misc()
    {
        if (skipSpace())
            return true;
        if (skip("<!--"))
            broken = !comment();
        else if (skip("<?"))
            broken = !processingInstruction();
        else
            return false;
        return !broken;
    }

    /** After "<!--": "--" may only end it. */
    bool comment()
    {
        const std::size_t dashes = text.find("--", at);
        if (dashes == std::string_view::npos || dashes + 2 >= text.size() || text[dashes + 2] != '>')
            return false;
        at = dashes + 3;
        return true;
    }

    /** After "<?": a target other than "xml" in any case (reserved for the declaration at the very start). */
    bool processingInstruction()
    {
        std::string_view target;
        const bool ok = name(target) && !(target.size() == 3 && (target[0] | 0x20) == 'x' &&
                                          (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l');
        if (ok && skip("?>"))
            return true;
        const std::size_t end = ok && skipSpace() ? text.find("?>", at) : std::string_view::npos;
        if (end == std::string_view::npos)
            return false;
        at = end + 2;
        return true;
    }

    bool equalsSign()
    {
        skipSpace();
        if (!skip("="))
            return false;
        skipSpace();
        return true;
    }

    /** A quoted value in the XML declaration (no references there). */
    bool declarationValue(std::string_view& value)
    {
        if (atEnd() || (text[at] != '"' && text[at] != '\''))
            return false;
        const char quote = text[at++];
        const std::size_t end = text.find(quote, at);
        if (end == std::string_view::npos)
            return false;
        value = text.substr(at, end - at);
        at = end + 1;
        return true;
    }

    /** From the start: version 1.x, then optionally the encoding (the text is read as UTF-8, so no other) and
        standalone, in that order. */
    bool xmlDeclaration()
    {
        at = 5;
        std::string_view value;
        if (!skipSpace() || !skip("version") || !equalsSign() || !declarationValue(value) || value.size() < 3 ||
            value.substr(0, 2) != "1." ||
            !std::all_of(value.begin() + 2, value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        bool spaced = skipSpace();
        if (spaced && skip("encoding"))
        {
            if (!equalsSign() || !declarationValue(value) || value.size() != 5 || (value[0] | 0x20) != 'u' ||
                (value[1] | 0x20) != 't' || (value[2] | 0x20) != 'f' || value.substr(3) != "-8")
                return false;
            spaced = skipSpace();
        }
        if (spaced && skip("standalone"))
        {
            if (!equalsSign() || !declarationValue(value) || (value != "yes" && value != "no"))
                return false;
            skipSpace();
        }
        return skip("?>");
    }

    /** After '&': one of the five predefined entities, or a character reference to a character XML allows. */
    bool reference()
    {
        if (skip("#"))
        {
            const bool hex = skip("x");
            const std::size_t firstDigit = at;
            CodePoint value = 0;
            for (; !atEnd(); ++at)
            {
                const char c = text[at];
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                if (digit < 0)
                    break;
                // Held just above the largest code point: any number of leading zeros is allowed, and no number
                // of digits can wrap round into a character.
                value = std::min<CodePoint>(value * (hex ? 16 : 10) + static_cast<CodePoint>(digit), 0x110000);
            }
            return at > firstDigit && skip(";") && isXmlChar(value);
        }
        std::string_view entity;
        if (!name(entity) || !skip(";"))
            return false;
        return entity == "lt" || entity == "gt" || entity == "amp" || entity == "apos" || entity == "quot";
    }

    bool attributeValue()
    {
        if (atEnd() || (text[at] != '"' && text[at] != '\''))
            return false;
        const char quote = text[at++];
        while (!atEnd())
        {
            const char c = text[at];
            if (c == quote)
            {
                ++at;
                return true;
            }
            if (c == '<')
                return false;
            ++at;
            if (c == '&' && !reference())
                return false;
        }
        return false;
    }

    /** After '<': the name, the attributes and the tag's end; `empty` tells "/>". */
    bool startTag(std::string_view& tagName, bool& empty)
    {
        if (!name(tagName))
            return false;
        attributeNames.clear();
        for (;;)
        {
            const bool spaced = skipSpace();
            if (skip("/>"))
            {
                empty = true;
                break;
            }
            if (skip(">"))
            {
                empty = false;
                break;
            }
            std::string_view attribute;
            if (attributeNames.size() == static_cast<std::size_t>(maxStateAttributes) || !spaced || !name(attribute) ||
                !equalsSign() || !attributeValue())
                return false;
            attributeNames.push_back(attribute);
        }
        // Sorted rather than compared pairwise: a crafted tag may carry a great many attributes.
        std::sort(attributeNames.begin(), attributeNames.end());
        return std::adjacent_find(attributeNames.begin(), attributeNames.end()) == attributeNames.end();
    }

    /** After "<![CDATA[": anything up to the first "]]>". */
    bool cdataSection()
    {
        const std::size_t end = text.find("]]>", at);
        if (end == std::string_view::npos)
            return false;
        at = end + 3;
        return true;
    }

    /** The root element and everything in it, up to its end tag. */
    bool element()
    {
        int depth = 0;
        do
        {
            // Character data up to the next markup; "]]>" may not stand in it.
            while (depth > 0 && !atEnd() && text[at] != '<')
            {
                if (text[at] == '&')
                {
                    ++at;
                    if (!reference())
                        return false;
                }
                else if (text[at] == ']' && next("]]>"))
                {
                    return false;
                }
                else
                {
                    ++at;
                }
            }
            if (!skip("<"))
                return false;
            if (skip("/"))
            {
                std::string_view tagName;
                if (depth == 0 || !name(tagName) || tagName != open[static_cast<std::size_t>(depth - 1)])
                    return false;
                skipSpace();
                if (!skip(">"))
                    return false;
                --depth;
            }
            else if (skip("!--"))
            {
                if (!comment())
                    return false;
            }
            else if (skip("![CDATA["))
            {
                if (!cdataSection())
                    return false;
            }
            else if (skip("?"))
            {
                if (!processingInstruction())
                    return false;
            }
            else
            {
                if (depth == maxStateDepth ||
                    (depth > 0 && ++childrenOfOpen[static_cast<std::size_t>(depth - 1)] > maxStateChildren))
                    return false;
                std::string_view tagName;
                bool empty = false;
                if (!startTag(tagName, empty))
                    return false;
                if (!empty)
                {
                    open[static_cast<std::size_t>(depth)] = tagName;
                    childrenOfOpen[static_cast<std::size_t>(depth)] = 0;
                    ++depth;
                }
            }
        } while (depth > 0);
        return true;
    }
};

/** The element and its element children, attributes in document order. The depth has been checked, so the
    recursion is bounded by maxStateDepth. juce::XmlElement walks its list of children to append one, and its
    attributes to set one: the children are put in front, last first, and the attributes are few. */
std::unique_ptr<juce::XmlElement> toJuceElement(const pugi::xml_node& node)
{
    auto element = std::make_unique<juce::XmlElement>(juce::String::fromUTF8(node.name()));
    for (const auto& attribute : node.attributes())
        element->setAttribute(juce::Identifier(juce::String::fromUTF8(attribute.name())),
                              juce::String::fromUTF8(attribute.value()));
    for (auto child = node.last_child(); child; child = child.previous_sibling())
        if (child.type() == pugi::node_element)
            element->insertChildElement(toJuceElement(child).release(), 0);
    return element;
}

} // namespace

std::unique_ptr<juce::XmlElement> parseStateXml(const char* text, std::size_t size)
{
    if (text == nullptr || size > static_cast<std::size_t>(maxStateBytes))
        return nullptr;
    std::string_view view(text, size);
    if (view.substr(0, 3) == "\xEF\xBB\xBF") // a UTF-8 byte order mark is no part of the document
        view.remove_prefix(3);
    if (!isUtf8OfXmlChars(view) || !WellFormedCheck(view).passes())
        return nullptr;

    // The text is known to be well-formed, shallow and narrow: pugixml only builds the tree, resolving the
    // predefined entities and character references.
    pugi::xml_document document;
    if (!document.load_buffer(view.data(), view.size(), pugi::parse_default, pugi::encoding_utf8))
        return nullptr;
    const auto root = document.document_element();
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
    // JUCE reads the text as a string, which ends at a zero byte. Looked for no further than the longest text
    // taken: a block of any length is refused in the same short time.
    const std::size_t searched = std::min(available, static_cast<std::size_t>(maxStateBytes) + 1);
    const auto* end = static_cast<const char*>(std::memchr(bytes + 8, 0, searched));
    const std::size_t textSize = end != nullptr ? static_cast<std::size_t>(end - (bytes + 8)) : available;
    return parseStateXml(bytes + 8, textSize);
}

} // namespace Velmora

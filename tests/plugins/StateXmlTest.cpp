// The state reader is strict about what is not XML, and must never be strict about what is: every value JUCE's
// writer (and any other) puts into a state comes back exactly as it was.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <pugixml.hpp>

#include <juce_audio_processors/juce_audio_processors.h>

#include "framework/StateXml.h"

namespace
{

enum class Writer
{
    JuceBinary,   // juce::AudioProcessor::copyXmlToBinary, as every plug-in saves its state
    JuceIndented, // JUCE's default text form: CR LF line ends, indentation, attributes wrapped onto new lines
    JuceNoHeader, // one line without the XML declaration, as JUCE before version 6 wrote a state
    PugiRawUtf8,  // another writer: pugixml writes characters beyond ASCII as UTF-8 bytes, not as references
};

struct RoundTripCase
{
    const char* name;
    juce::String value;
};

/** A Delay-like state document carrying the value in an attribute of the root and of the shell's own element. */
juce::XmlElement documentWith(const juce::String& value)
{
    juce::XmlElement root("Velmora");
    root.setAttribute("Plugin", "Delay");
    root.setAttribute("Version", "0.9.0");
    root.setAttribute("Note", value);
    for (const auto* id : { "Amount", "Preset" })
    {
        auto* param = root.createNewChildElement("PARAM");
        param->setAttribute("id", id);
        param->setAttribute("value", 4.5);
    }
    auto* internal = root.createNewChildElement("INTERNAL");
    internal->setAttribute("Text", value);
    internal->setAttribute("StereoLink", 1);
    return root;
}

std::string pugiText(const juce::XmlElement& element)
{
    pugi::xml_document document;
    struct Copy
    {
        static void into(pugi::xml_node parent, const juce::XmlElement& e)
        {
            auto node = parent.append_child(e.getTagName().toRawUTF8());
            for (int i = 0; i < e.getNumAttributes(); ++i)
                node.append_attribute(e.getAttributeName(i).toRawUTF8()) = e.getAttributeValue(i).toRawUTF8();
            for (auto* child : e.getChildIterator())
                into(node, *child);
        }
    };
    Copy::into(document, element);
    std::ostringstream out;
    document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

std::unique_ptr<juce::XmlElement> writeAndRead(const juce::XmlElement& element, Writer writer)
{
    if (writer == Writer::JuceBinary)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(element, block);
        return Velmora::parseStateBlock(block.getData(), static_cast<int>(block.getSize()));
    }
    std::string text;
    if (writer == Writer::PugiRawUtf8)
        text = pugiText(element);
    else
        text =
            element
                .toString(writer == Writer::JuceIndented ? juce::XmlElement::TextFormat()
                                                         : juce::XmlElement::TextFormat().singleLine().withoutHeader())
                .toStdString();
    return Velmora::parseStateXml(text.data(), text.size());
}

const char* writerName(Writer writer)
{
    switch (writer)
    {
    case Writer::JuceBinary:
        return "JuceBinary";
    case Writer::JuceIndented:
        return "JuceIndented";
    case Writer::JuceNoHeader:
        return "JuceNoHeader";
    case Writer::PugiRawUtf8:
        return "PugiRawUtf8";
    }
    return "";
}

class StateXmlRoundTrip : public testing::TestWithParam<std::tuple<RoundTripCase, Writer>>
{
};

TEST_P(StateXmlRoundTrip, GivesBackEveryValueExactly)
{
    const auto& [c, writer] = GetParam();
    const auto original = documentWith(c.value);
    const auto read = writeAndRead(original, writer);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getStringAttribute("Note"), c.value);
    ASSERT_NE(read->getChildByName("INTERNAL"), nullptr);
    EXPECT_EQ(read->getChildByName("INTERNAL")->getStringAttribute("Text"), c.value);
    // Names, attribute order and every other value too.
    EXPECT_TRUE(read->isEquivalentTo(&original, false));
}

juce::String fromUtf8(const char* text)
{
    return juce::String::fromUTF8(text);
}

juce::String everyPrintableAscii()
{
    juce::String text;
    for (char c = 0x20; c < 0x7F; ++c)
        text += juce::String::charToString(static_cast<juce::juce_wchar>(c));
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Values, StateXmlRoundTrip,
    testing::Combine(
        testing::Values(RoundTripCase { "Empty", "" }, RoundTripCase { "Ampersands", "Tom & Jerry &amp; &#38; &" },
                        RoundTripCase { "Quotes", "say \"hi\" and 'bye'" },
                        RoundTripCase { "AngleBrackets", "<Velmora> a<b>c ]]> </PARAM>" },
                        RoundTripCase { "LineBreaksAndTabs", "one\ntwo\r\nthree\rfour\tfive\n" },
                        RoundTripCase { "SpacesAtBothEnds", "  two  spaces  " },
                        RoundTripCase { "EveryPrintableAscii", everyPrintableAscii() },
                        RoundTripCase { "Utf8", fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                                         "e, na\xC3\xAFve caf\xC3\xA9, "
                                                         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E") },
                        // U+1F39B U+FE0F (control knobs), U+1F600: beyond the basic plane, four bytes in UTF-8.
                        RoundTripCase { "Emoji", fromUtf8("\xF0\x9F\x8E\x9B\xEF\xB8\x8F \xF0\x9F\x98\x80") },
                        // U+D7FF, U+E000, U+FFFD, U+10000, U+10FFFF: the ends of the ranges XML allows.
                        RoundTripCase {
                            "EdgesOfTheAllowedRanges",
                            fromUtf8("\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF") },
                        RoundTripCase { "Long", juce::String::repeatedString(fromUtf8("a&b\"c\n\xC3\xA9"), 4000) }),
        testing::Values(Writer::JuceBinary, Writer::JuceIndented, Writer::JuceNoHeader, Writer::PugiRawUtf8)),
    [](const testing::TestParamInfo<std::tuple<RoundTripCase, Writer>>& info)
    { return std::string(std::get<0>(info.param).name) + "_" + writerName(std::get<1>(info.param)); });

/** A document as wide as the reader takes: the root with the most attributes and children allowed, one of the
    children the same, each child numbered so that their order shows. */
juce::XmlElement widestDocument()
{
    const auto fill = [](juce::XmlElement& element, const juce::String& prefix)
    {
        for (int i = element.getNumAttributes(); i < Velmora::maxStateAttributes; ++i)
            element.setAttribute(prefix + juce::String(i), i);
        for (int i = 0; i < Velmora::maxStateChildren; ++i)
            element.createNewChildElement("PARAM")->setAttribute("id", prefix + juce::String(i));
    };
    juce::XmlElement root("Velmora");
    fill(root, "r");
    fill(*root.getChildElement(Velmora::maxStateChildren / 2), "c");
    return root;
}

class StateXmlWidest : public testing::TestWithParam<Writer>
{
};

TEST_P(StateXmlWidest, ComesBackWithChildrenAndAttributesInOrder)
{
    const auto original = widestDocument();
    const auto read = writeAndRead(original, GetParam());
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->getNumChildElements(), Velmora::maxStateChildren);
    EXPECT_EQ(read->getChildElement(0)->getStringAttribute("id"), "r0");
    EXPECT_EQ(read->getChildElement(Velmora::maxStateChildren - 1)->getStringAttribute("id"),
              "r" + juce::String(Velmora::maxStateChildren - 1));
    EXPECT_TRUE(read->isEquivalentTo(&original, false));
}

INSTANTIATE_TEST_SUITE_P(Writers, StateXmlWidest,
                         testing::Values(Writer::JuceBinary, Writer::JuceIndented, Writer::JuceNoHeader,
                                         Writer::PugiRawUtf8),
                         [](const testing::TestParamInfo<Writer>& info)
                         { return std::string(writerName(info.param)); });

/** A block announcing `announced` bytes of text and holding `text`, a zero byte and then `trailing` bytes. */
juce::MemoryBlock blockAround(const std::string& text, std::size_t announced, std::size_t trailing)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(announced));
    out.write(text.data(), text.size());
    out.writeByte(0);
    out.writeRepeatedByte('x', trailing);
    return block;
}

const std::string bareDocument = "<Velmora Note=\"\"/>";

/** A document of exactly `size` bytes: bareDocument with a value of x's. */
std::string documentOfSize(std::size_t size)
{
    return "<Velmora Note=\"" + std::string(size - bareDocument.size(), 'x') + "\"/>";
}

struct BlockCase
{
    const char* name;
    std::size_t textSize;
    std::size_t announcedBeyondText; // the length in the header counts this many bytes past the text
    std::size_t trailing;            // bytes after the zero that ends the text
    bool accepted;
};

class StateBlockLength : public testing::TestWithParam<BlockCase>
{
};

// The text ends at the announced length or at its first zero byte, whichever comes first, and only the text
// counts towards the limit: a long block with a short text in front is read, a long text is refused wherever the
// block ends.
TEST_P(StateBlockLength, ReadsTheTextUpToTheLimit)
{
    const auto& c = GetParam();
    const auto text = documentOfSize(c.textSize);
    const auto block = blockAround(text, text.size() + c.announcedBeyondText, c.trailing);
    const auto xml = Velmora::parseStateBlock(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(xml != nullptr, c.accepted);
    if (xml != nullptr)
    {
        EXPECT_EQ(xml->getStringAttribute("Note").toStdString(), std::string(c.textSize - bareDocument.size(), 'x'));
    }
}

constexpr auto limit = static_cast<std::size_t>(Velmora::maxStateBytes);

INSTANTIATE_TEST_SUITE_P(
    Limit, StateBlockLength,
    testing::Values(BlockCase { "AsLongAsAllowed", limit, 0, 0, true },
                    BlockCase { "OneByteTooLong", limit + 1, 0, 0, false },
                    BlockCase { "AsLongAsAllowedThenAZeroAndAMegabyte", limit, (1 << 20) + 1, 1 << 20, true },
                    BlockCase { "ShortThenAZeroAndAMegabyte", 100, (1 << 20) + 1, 1 << 20, true },
                    BlockCase { "OneByteTooLongThenAZeroAndAMegabyte", limit + 1, (1 << 20) + 1, 1 << 20, false },
                    BlockCase { "AMegabyte", 1 << 20, 0, 0, false }),
    [](const testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

} // namespace

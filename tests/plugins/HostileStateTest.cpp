// Saved states come from project files, which travel between people: a crafted one must be refused quickly,
// change nothing, and leave the plug-in able to restore the next good state.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "framework/StateXml.h"
#include "plugins/one-knob/OneKnobProcessor.h"

namespace
{

using Processor = Velmora::Tonalis::PluginProcessor;

/** A state block in JUCE's binary form around the given text. */
juce::MemoryBlock blockOf(const std::string& text)
{
    // Writes a header word, the text's byte count (without the trailing zero), the text itself and
    // one zero byte. The size check in setStateInformation therefore sees the text plus nine
    // bytes.
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.size()));
    out.write(text.data(), text.size());
    out.writeByte(0);
    return block;
}

// Every state built here starts with this prefix, and withoutDeclaration strips exactly this many
// bytes from the front.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

/** A Tonalis state choosing a preset and an Amount, with something put in front of its root, inside a value, among
    the root's attributes or into its content. */
std::string tonalisState(const std::string& prolog, const std::string& amount, int preset,
                         const std::string& rootAttributes = "", const std::string& content = "")
{
    // The prolog goes between the declaration and the root, and the content goes after the two
    // PARAMs. The amount is pasted raw between quotes, so a '"' inside it closes the value and
    // lets a case add attributes to the Amount PARAM.
    return declaration + prolog + "<Velmora Plugin=\"Tonalis\" Version=\"0.9.0\"" + rootAttributes +
           "><PARAM id=\"Amount\" value=\"" + amount + "\"/><PARAM id=\"Preset\" value=\"" + std::to_string(preset) +
           "\"/>" + content + "</Velmora>";
}

std::string withoutDeclaration(const std::string& text)
{
    // Assumes the text begins with the declaration, which tonalisState always puts first. For
    // tonalisState("", "42", 4) the result starts at "<Velmora".
    return text.substr(declaration.size());
}

/** Elements nested this many levels deep. */
std::string nested(int depth)
{
    // nested(3) gives "<a><a><a></a></a></a>". Inside deeplyNested's root this makes depth + 1
    // levels once the root is counted.
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

std::string deeplyNested(int depth)
{
    // Only Amount is set, so restoring this would change nothing else. The depth alone decides
    // whether it is refused.
    return declaration + "<Velmora Plugin=\"Tonalis\" Version=\"0.9.0\"><PARAM id=\"Amount\" value=\"5\"/>" +
           nested(depth) + "</Velmora>";
}

/** This many attributes, each name different: " a0=\"1\" a1=\"1\"...". */
std::string attributes(int count)
{
    // attributes(3) is " a0=\"1\" a1=\"1\" a2=\"1\"". The names differ so that only the count, and
    // never a repeated name, can be the reason for refusing a state.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"1\"";
    return text;
}

/** This many empty elements side by side. */
std::string children(int count)
{
    // children(2) is "<a/><a/>".
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<a/>";
    return text;
}

/** A Tonalis state choosing the preset and Amount, lengthened to exactly `size` bytes by a value on its root. */
std::string tonalisStateOfSize(std::size_t size, const std::string& amount, int preset)
{
    // bare is the length with an empty Note. Filling Note with size - bare 'x's makes the whole
    // text exactly size bytes. size must be at least bare, or the unsigned subtraction wraps.
    const std::size_t bare = tonalisState("", amount, preset, " Note=\"\"").size();
    return tonalisState("", amount, preset, " Note=\"" + std::string(size - bare, 'x') + "\"");
}

struct HostileCase
{
    // Streamed after each failed expectation, so a report names the case that broke.
    const char* name;
    std::string text;
};

std::vector<HostileCase> hostileStates()
{
    // Each entity repeats the one before it ten times, starting from 10 characters in a. Expanding
    // &h; would therefore give 10^8 characters.
    const std::string laughs =
        "<!DOCTYPE Velmora [<!ENTITY a \"1234567890\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
        "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>";
    // Most cases choose preset 3, so a case that were wrongly applied would move the preset away
    // from the 2 the loop leaves before it. The cut-off case keeps the first 90 bytes, ending just
    // after "<PARAM id=".
    return {
        { "nested internal entities", tonalisState(laughs, "&h;", 3) },
        { "two nested entities",
          tonalisState("<!DOCTYPE Velmora [<!ENTITY x \"5\"><!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;&x;&x;\">]>", "&y;",
                       3) },
        { "self-referencing entity", tonalisState("<!DOCTYPE Velmora [<!ENTITY s \"&s;\">]>", "&s;", 3) },
        { "external SYSTEM entity",
          tonalisState("<!DOCTYPE Velmora [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]>", "&ext;", 3) },
        { "parameter entity", tonalisState("<!DOCTYPE Velmora [<!ENTITY % p \"<!ENTITY q '5'>\"> %p;]>", "&q;", 3) },
        { "document type declaration without entities", tonalisState("<!DOCTYPE Velmora>", "5", 3) },
        { "external document type", tonalisState("<!DOCTYPE Velmora SYSTEM \"velmora.dtd\">", "5", 3) },
        { "undeclared entity", tonalisState("", "&amount;", 3) },
        { "elements nested 30000 deep", deeplyNested(30000) },
        { "elements nested 100 deep", deeplyNested(100) },
        { "text that is not UTF-8", tonalisState("", "5\xC3", 3) },
        { "a second root element", tonalisState("", "5", 3) + "<Velmora Plugin=\"Tonalis\"/>" },
        { "cut off in the middle", tonalisState("", "5", 3).substr(0, 90) },
        // Not well-formed, each in one way a lenient parser lets through, the rest of the state good.
        { "an attribute given twice", tonalisState("", "5\" value=\"30", 3) },
        { "a '<' inside an attribute value", tonalisState("", "5", 3, " Note=\"a<b\"") },
        { "text after the root element", tonalisState("", "5", 3) + "tail" },
        { "text before the root element", tonalisState("tail", "5", 3) },
        { "the character reference &#0;", tonalisState("", "5&#0;", 3) },
        { "a surrogate by character reference", tonalisState("", "5", 3, " Note=\"&#xD800;\"") },
        { "a character reference beyond U+10FFFF", tonalisState("", "5", 3, " Note=\"&#x110000;\"") },
        { "a character reference that wraps round to 'A'", tonalisState("", "5", 3, " Note=\"&#x100000041;\"") },
        { "a control character by character reference", tonalisState("", "5", 3, " Note=\"&#1;\"") },
        { "U+FFFE by character reference", tonalisState("", "5", 3, " Note=\"&#65534;\"") },
        { "a control character", tonalisState("", "5", 3, " Note=\"\x01\"") },
        { "a character reference without digits", tonalisState("", "5", 3, " Note=\"&#x;\"") },
        { "a character reference with an upper-case X", tonalisState("", "5", 3, " Note=\"&#X41;\"") },
        { "a second XML declaration", tonalisState("<?xml version=\"1.0\"?>", "5", 3) },
        { "an XML declaration of another encoding",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + withoutDeclaration(tonalisState("", "5", 3)) },
        { "an XML declaration of XML 2.0", "<?xml version=\"2.0\"?>" + withoutDeclaration(tonalisState("", "5", 3)) },
        { "'--' inside a comment", tonalisState("<!-- saved -- by a host -->", "5", 3) },
        { "']]>' in character data", tonalisState("", "5", 3, "", "]]>") },
        { "a CDATA section outside the root", tonalisState("", "5", 3) + "<![CDATA[x]]>" },
        { "attributes without space between them", tonalisState("", "5\"x=\"1", 3) },
        // Wider than any state of ours, otherwise good: JUCE's elements would take them in time in the square of
        // their width.
        { "one attribute too many on the root", tonalisState("", "5", 3, attributes(Velmora::maxStateAttributes - 1)) },
        { "one attribute too many on a parameter",
          tonalisState("", "5\"" + attributes(Velmora::maxStateAttributes - 2) + " z=\"1", 3) },
        { "20000 attributes on the root", tonalisState("", "5", 3, attributes(20000)) },
        { "80000 attributes on the root", tonalisState("", "5", 3, attributes(80000)) },
        { "one child too many in the root", tonalisState("", "5", 3, "", children(Velmora::maxStateChildren - 1)) },
        { "one child too many in an inner element",
          tonalisState("", "5", 3, "", "<a>" + children(Velmora::maxStateChildren + 1) + "</a>") },
        { "40000 children in the root", tonalisState("", "5", 3, "", children(40000)) },
        { "80000 children in the root", tonalisState("", "5", 3, "", children(80000)) },
        { "one attribute value of 1 MB", tonalisState("", "5", 3, " Note=\"" + std::string(1 << 20, 'x') + "\"") },
        { "a state one byte longer than the limit",
          tonalisStateOfSize(static_cast<std::size_t>(Velmora::maxStateBytes) + 1, "5", 3) },
    };
}

// convertFrom0to1 turns the stored 0-to-1 value back into the parameter's own range. This lets
// tests compare against 25 or 42 directly.
float amountOf(Processor& p)
{
    auto& amount = *p.getValueTreeState().getParameter("Amount");
    return amount.convertFrom0to1(amount.getValue());
}

int presetOf(Processor& p)
{
    // Requires Preset to be an AudioParameterChoice: the cast result is dereferenced unchecked.
    // The value returned is the choice's index.
    return dynamic_cast<juce::AudioParameterChoice*>(p.getValueTreeState().getParameter("Preset"))->getIndex();
}

} // namespace

TEST(HostileState, IsRefusedQuicklyChangingNothing)
{
    // One processor is reused for all cases, so each case also checks that the ones before it left
    // it able to restore.
    Processor p;
    // Built once and applied after every hostile case. Preset 7 and Amount 25 differ from both the
    // hostile values and the values set at the end of each iteration.
    const auto good = blockOf(tonalisState("", "25", 7));
    for (const auto& c : hostileStates())
    {
        const int presetBefore = presetOf(p);
        const float amountBefore = amountOf(p);
        const auto nameBefore = p.getCurrentEffect().name;
        const auto block = blockOf(c.text);

        // Only the hostile restore is timed. The one-second limit is meant to catch parsing that
        // grows with the square of the width or expands entities.
        const auto started = std::chrono::steady_clock::now();
        p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        EXPECT_LT(seconds, 1.0) << c.name;
        // Preset, Amount and the current effect's name must all be exactly as before. A partial
        // restore counts as a failure.
        EXPECT_EQ(presetOf(p), presetBefore) << c.name;
        EXPECT_EQ(amountOf(p), amountBefore) << c.name;
        EXPECT_EQ(p.getCurrentEffect().name, nameBefore) << c.name;

        // The next good state restores as usual.
        p.setStateInformation(good.getData(), static_cast<int>(good.getSize()));
        // Shows that the refused state left no parser or processor state behind that would block a
        // normal restore.
        EXPECT_EQ(presetOf(p), 7) << "after " << c.name;
        EXPECT_NEAR(amountOf(p), 25.0f, 1e-4f) << "after " << c.name;
        // Back to other values, so that the next case would show a change.
        const auto back = blockOf(tonalisState("", "60", 2));
        p.setStateInformation(back.getData(), static_cast<int>(back.getSize()));
        // An assertion rather than an expectation, because if this restore fails the next case's
        // "before" values would no longer differ from what it chooses.
        ASSERT_EQ(presetOf(p), 2);
    }
}

namespace
{

struct PlainCase
{
    // Also becomes the suffix of the generated test's name, so it must be unique and hold only
    // letters, digits or underscores.
    const char* name;
    std::string text;
};

// Empty fixture. It only carries PlainCase as the parameter type.
class PlainState : public testing::TestWithParam<PlainCase>
{
};

} // namespace

// Whatever XML itself allows stays readable, as other writers and a person editing a project file write it: each
// of these chooses preset 4 and Amount 42.
TEST_P(PlainState, IsRestored)
{
    Processor p;
    // The text goes through the same binary wrapping as a host's saved block, so the full restore
    // path is exercised.
    const auto block = blockOf(GetParam().text);
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    // Every plain case must choose preset 4 and Amount 42. Cases that spell 42 by character
    // reference, such as "&#52;2", test decoding as well as parsing.
    EXPECT_EQ(presetOf(p), 4);
    EXPECT_NEAR(amountOf(p), 42.0f, 1e-4f);
}

// The lambda names each instantiation after its PlainCase, giving names such as
// PlainState.IsRestored/WithoutDeclaration.
INSTANTIATE_TEST_SUITE_P(
    HostileState, PlainState,
    testing::Values(
        PlainCase { "PredefinedEntitiesAndCharacterReferences",
                    declaration + "<!-- saved by a host --><Velmora Plugin=\"Tonal&#105;&#x73;\" Version=\"0.9.0\" "
                                  "Note=\"&lt;&gt;&amp;&apos;&quot;\"><PARAM id=\"Amount\" value=\"&#52;2\"/>"
                                  "<PARAM id=\"Preset\" value=\"4\"/></Velmora>" },
        PlainCase { "ReferencesInTheNameWithLeadingZeros",
                    declaration + "<Velmora Plugin=\"Tonal&#0000105;&#x0073;\" Version=\"0.9.0\"><PARAM id=\"Amount\" "
                                  "value=\"&#x34;&#x032;\"/><PARAM id=\"Preset\" value=\"4\"/></Velmora>" },
        PlainCase { "WithoutDeclaration", withoutDeclaration(tonalisState("", "42", 4)) },
        PlainCase { "ByteOrderMark", "\xEF\xBB\xBF" + tonalisState("", "42", 4) },
        PlainCase { "FullDeclaration", "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>" +
                                           withoutDeclaration(tonalisState("", "42", 4)) },
        PlainCase { "SingleQuotesAndSpaceAroundEquals",
                    declaration + "<Velmora Plugin = 'Tonalis'\tVersion='0.9.0' ><PARAM id='Amount' value = '42' />"
                                  "<PARAM\r\n  id=\"Preset\"\n  value='4'></PARAM ></Velmora >" },
        PlainCase { "IndentedOnLinesEndingInCrLf",
                    declaration + "\r\n\r\n<Velmora Plugin=\"Tonalis\" Version=\"0.9.0\">\r\n  <PARAM id=\"Amount\" "
                                  "value=\"42\"/>\r\n  <PARAM id=\"Preset\" value=\"4\"/>\r\n</Velmora>\r\n" },
        PlainCase { "CommentsAndProcessingInstructionsEverywhere",
                    tonalisState("<!----><?host id=\"1\"?><!-- a - b -->", "42", 4, "", "<!-- inside --><?host?>") +
                        "<!-- after --><?host-end ?>\n" },
        PlainCase { "TextCdataAndMarkupCharactersInValues",
                    tonalisState("", "42", 4, " Note=\"a > b ]]> c\" Quote='\"'",
                                 "text &amp; more ]] > <![CDATA[<x> & ]]]]>") },
        PlainCase { "ElementsAsDeepAsAllowed", tonalisState("", "42", 4, "", nested(Velmora::maxStateDepth - 1)) },
        // The root, a parameter and an inner element as wide as allowed, the text as long as allowed.
        PlainCase { "AttributesAsManyAsAllowed",
                    tonalisState("", "42\"" + attributes(Velmora::maxStateAttributes - 3) + " z=\"1", 4,
                                 attributes(Velmora::maxStateAttributes - 2),
                                 "<a" + attributes(Velmora::maxStateAttributes) + "/>") },
        PlainCase { "ChildrenAsManyAsAllowed", tonalisState("", "42", 4, "",
                                                            "<a>" + children(Velmora::maxStateChildren) + "</a>" +
                                                                children(Velmora::maxStateChildren - 3)) },
        PlainCase { "TextAsLongAsAllowed",
                    tonalisStateOfSize(static_cast<std::size_t>(Velmora::maxStateBytes), "42", 4) }),
    [](const testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

// The reader gives JUCE's parser nothing: it builds the elements itself, attributes in document order.
TEST(HostileState, TheReaderKeepsElementsAndAttributesOnly)
{
    // The root is named Delay here, so the reader itself does not check which plug-in a state
    // belongs to.
    const std::string text = "<Velmora Plugin=\"Delay\" Version=\"0.9.0\">text<PARAM id=\"Amount\" value=\"1\"/>"
                             "<INTERNAL StereoLink=\"1\" DelayL=\"3\"/><![CDATA[<x>]]></Velmora>";
    // Called directly, so the tree can be inspected without going through a processor.
    const auto xml = Velmora::parseStateXml(text.data(), text.size());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Velmora");
    // Only Plugin and Version are on the root, in that order, which the check on attribute 0 pins
    // down.
    EXPECT_EQ(xml->getNumAttributes(), 2);
    EXPECT_EQ(xml->getAttributeName(0), "Plugin");
    // PARAM and INTERNAL are the only children. The text and the CDATA section are not kept as
    // elements.
    EXPECT_EQ(xml->getNumChildElements(), 2);
    // Child 1 is INTERNAL. Reading its second attribute shows that attributes after the first are
    // kept too.
    EXPECT_EQ(xml->getChildElement(1)->getStringAttribute("DelayL"), "3");

    // deeplyNested(maxStateDepth - 2) is maxStateDepth - 1 levels deep with the root, so it is
    // accepted.
    EXPECT_NE(Velmora::parseStateXml(deeplyNested(Velmora::maxStateDepth - 2).data(),
                                     deeplyNested(Velmora::maxStateDepth - 2).size()),
              nullptr);
    // deeplyNested(maxStateDepth) is maxStateDepth + 1 levels deep and must give nullptr.
    // ElementsAsDeepAsAllowed covers exactly maxStateDepth levels.
    EXPECT_EQ(Velmora::parseStateXml(deeplyNested(Velmora::maxStateDepth).data(),
                                     deeplyNested(Velmora::maxStateDepth).size()),
              nullptr);
}

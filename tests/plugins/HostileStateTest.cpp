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
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.size()));
    out.write(text.data(), text.size());
    out.writeByte(0);
    return block;
}

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

/** A Tonalis state choosing a preset and an Amount, with something put in front of its root or inside a value. */
std::string tonalisState(const std::string& prolog, const std::string& amount, int preset)
{
    return declaration + prolog + "<Velmora Plugin=\"Tonalis\" Version=\"0.9.0\"><PARAM id=\"Amount\" value=\"" +
           amount + "\"/><PARAM id=\"Preset\" value=\"" + std::to_string(preset) + "\"/></Velmora>";
}

std::string deeplyNested(int depth)
{
    std::string text = declaration + "<Velmora Plugin=\"Tonalis\" Version=\"0.9.0\"><PARAM id=\"Amount\" value=\"5\"/>";
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text + "</Velmora>";
}

struct HostileCase
{
    const char* name;
    std::string text;
};

std::vector<HostileCase> hostileStates()
{
    const std::string laughs =
        "<!DOCTYPE Velmora [<!ENTITY a \"1234567890\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
        "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>";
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
    };
}

float amountOf(Processor& p)
{
    auto& amount = *p.getValueTreeState().getParameter("Amount");
    return amount.convertFrom0to1(amount.getValue());
}

int presetOf(Processor& p)
{
    return dynamic_cast<juce::AudioParameterChoice*>(p.getValueTreeState().getParameter("Preset"))->getIndex();
}

} // namespace

TEST(HostileState, IsRefusedQuicklyChangingNothing)
{
    Processor p;
    const auto good = blockOf(tonalisState("", "25", 7));
    for (const auto& c : hostileStates())
    {
        const int presetBefore = presetOf(p);
        const float amountBefore = amountOf(p);
        const auto nameBefore = p.getCurrentEffect().name;
        const auto block = blockOf(c.text);

        const auto started = std::chrono::steady_clock::now();
        p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        EXPECT_LT(seconds, 1.0) << c.name;
        EXPECT_EQ(presetOf(p), presetBefore) << c.name;
        EXPECT_EQ(amountOf(p), amountBefore) << c.name;
        EXPECT_EQ(p.getCurrentEffect().name, nameBefore) << c.name;

        // The next good state restores as usual.
        p.setStateInformation(good.getData(), static_cast<int>(good.getSize()));
        EXPECT_EQ(presetOf(p), 7) << "after " << c.name;
        EXPECT_NEAR(amountOf(p), 25.0f, 1e-4f) << "after " << c.name;
        // Back to other values, so that the next case would show a change.
        const auto back = blockOf(tonalisState("", "60", 2));
        p.setStateInformation(back.getData(), static_cast<int>(back.getSize()));
        ASSERT_EQ(presetOf(p), 2);
    }
}

// What XML itself defines stays readable: the five predefined entities and character references, comments,
// and a value written with a character reference.
TEST(HostileState, PlainReferencesAndCommentsAreRead)
{
    Processor p;
    const std::string text = declaration +
                             "<!-- saved by a host --><Velmora Plugin=\"Tonal&#105;&#x73;\" Version=\"0.9.0\" "
                             "Note=\"&lt;&gt;&amp;&apos;&quot;\"><PARAM id=\"Amount\" value=\"&#52;2\"/>"
                             "<PARAM id=\"Preset\" value=\"4\"/></Velmora>";
    const auto block = blockOf(text);
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(presetOf(p), 4);
    EXPECT_NEAR(amountOf(p), 42.0f, 1e-4f);
}

// The reader gives JUCE's parser nothing: it builds the elements itself, attributes in document order.
TEST(HostileState, TheReaderKeepsElementsAndAttributesOnly)
{
    const std::string text = "<Velmora Plugin=\"Delay\" Version=\"0.9.0\">text<PARAM id=\"Amount\" value=\"1\"/>"
                             "<INTERNAL StereoLink=\"1\" DelayL=\"3\"/><![CDATA[<x>]]></Velmora>";
    const auto xml = Velmora::parseStateXml(text.data(), text.size());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Velmora");
    EXPECT_EQ(xml->getNumAttributes(), 2);
    EXPECT_EQ(xml->getAttributeName(0), "Plugin");
    EXPECT_EQ(xml->getNumChildElements(), 2);
    EXPECT_EQ(xml->getChildElement(1)->getStringAttribute("DelayL"), "3");

    EXPECT_NE(Velmora::parseStateXml(deeplyNested(Velmora::maxStateDepth - 2).data(),
                                     deeplyNested(Velmora::maxStateDepth - 2).size()),
              nullptr);
    EXPECT_EQ(Velmora::parseStateXml(deeplyNested(Velmora::maxStateDepth).data(),
                                     deeplyNested(Velmora::maxStateDepth).size()),
              nullptr);
}

/*
 * Tests reading a MixerEffect XML element into an EffectInfo: its processors, their named params,
 * and each param's value as either a fixed number or a "low|high" range stored in value0 and
 * value1. The tests also cover the root attributes that readRootAttributes reads, along with the
 * defaults it applies. A parse helper loads text into a pugi document owned by the caller and
 * returns its MixerEffect child. The value and root-attribute case tables run in parameterised
 * suites and then again under a comma-decimal locale, to show that reading does not depend on the
 * process locale.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommaLocale.h"
#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"

using namespace orvane::playback_view_model;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

// A parse failure is recorded as a non-fatal expectation carrying pugixml's description, and the
// child lookup still runs. The returned node points into doc, so doc must outlive it.
pugi::xml_node parse(pugi::xml_document& doc, const std::string& text)
{
    const auto result = doc.load_string(text.c_str());
    EXPECT_TRUE(result) << result.description();
    return doc.child("MixerEffect");
}

// The attribute text goes inside the Param tag exactly as given, so one case can supply two Value
// attributes, an empty one, or one with junk.
std::string oneParam(const std::string& valueAttribute)
{
    return "<MixerEffect Id=\"1\" Name=\"P\"><Processor Name=\"SyncDelay\"><Param Name=\"WetLevel\" " + valueAttribute +
           "/></Processor></MixerEffect>";
}

} // namespace

// An end-to-end document with an XML declaration and CRLF line endings. It checks the processor
// list, every param and the root attributes read from the same node.
TEST(EffectInfo, ReadsTheTripletDelayDocument)
{
    const std::string text = "<?xml version=\"1.0\"?>\r\n"
                             "<MixerEffect Name=\"Triplet Delay\" Id=\"1001\" EffectsGroup=\"all\" UseAmount=\"1\" "
                             "AmountDefault=\"60\" Color=\"FF842121\">\r\n"
                             " <Processor Name=\"SyncDelay\">\r\n"
                             "  <Param Name=\"WetLevel\" Value=\"0|100\"/>\r\n"
                             "  <Param Name=\"DelayL\" Value=\"6\"/>\r\n"
                             "  <Param Name=\"DelayR\" Value=\"6\"/>\r\n"
                             "  <Param Name=\"FeedbackL\" Value=\"45\"/>\r\n"
                             "  <Param Name=\"FeedbackR\" Value=\"45\"/>\r\n"
                             "  <Param Name=\"LowpassL\" Value=\"4000\"/>\r\n"
                             " </Processor>\r\n"
                             "</MixerEffect>\r\n";
    pugi::xml_document doc;
    const auto root = parse(doc, text);
    const auto info = EffectInfo::FromXml(root);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->chainData.processors.size(), 1u);
    const auto& processor = info->chainData.processors[0];
    EXPECT_EQ(processor.processorName, "SyncDelay");
    // A fixed value fills both ends with the same number, as in DelayL 6 giving (6, 6). The range
    // "0|100" gives value0 0 and value1 100.
    const std::vector<std::tuple<std::string, float, float>> expected = {
        { "WetLevel", 0, 100 },  { "DelayL", 6, 6 },      { "DelayR", 6, 6 },
        { "FeedbackL", 45, 45 }, { "FeedbackR", 45, 45 }, { "LowpassL", 4000, 4000 }
    };
    ASSERT_EQ(processor.params.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(processor.params[i].name, std::get<0>(expected[i]));
        EXPECT_FLOAT_EQ(processor.params[i].value0, std::get<1>(expected[i]));
        EXPECT_FLOAT_EQ(processor.params[i].value1, std::get<2>(expected[i]));
    }

    // The color is read as hexadecimal without a 0x prefix: FF842121 gives 0xFF842121.
    const auto attributes = readRootAttributes(root);
    EXPECT_TRUE(attributes.valid);
    EXPECT_EQ(attributes.name, "Triplet Delay");
    EXPECT_EQ(attributes.effectsGroup, "all");
    EXPECT_TRUE(attributes.useAmount);
    EXPECT_FLOAT_EQ(attributes.amountDefault, 60.0f);
    EXPECT_EQ(attributes.color, 0xFF842121u);
}

// One value form: the raw attribute text and the value0 and value1 it must produce.
struct ValueCase
{
    const char* attribute;
    float value0, value1;
};

class EffectInfoValue : public testing::TestWithParam<ValueCase>
{
};

// Shared by the parameterised suite and the comma-locale test. An ASSERT failure here only returns
// from this helper, and the caller then continues.
void expectValueRead(const ValueCase& c)
{
    pugi::xml_document doc;
    const auto info = EffectInfo::FromXml(parse(doc, oneParam(c.attribute)));
    ASSERT_EQ(info->chainData.processors.size(), 1u);
    ASSERT_EQ(info->chainData.processors[0].params.size(), 1u);
    const auto& p = info->chainData.processors[0].params[0];
    EXPECT_FLOAT_EQ(p.value0, c.value0) << c.attribute;
    EXPECT_FLOAT_EQ(p.value1, c.value1) << c.attribute;
}

TEST_P(EffectInfoValue, ReadsFixedAndRangedForms)
{
    expectValueRead(GetParam());
}

// An empty piece reads 0, so "5|" gives (5, 0). A number followed by junk reads its leading part,
// so "12dB" gives 12, and text with no number gives 0. When Value appears twice, the expected
// result comes from the first one.
const ValueCase valueCases[] = {
    { "Value=\"6\"", 6, 6 },
    { "Value=\"-0.1\"", -0.1f, -0.1f },
    { "Value=\"5.33333349\"", 5.33333349f, 5.33333349f },
    { "Value=\"0.7071\"", 0.7071f, 0.7071f },
    { "Value=\"0|100\"", 0, 100 },
    { "Value=\"0|-15\"", 0, -15 },
    { "Value=\"-0.5|-12.5\"", -0.5f, -12.5f },
    { "Value=\"0.7|2\"", 0.7f, 2 },
    { "Value=\"10000|20000\"", 10000, 20000 },
    { "Value=\"5|\"", 5, 0 },
    { "Value=\"|\"", 0, 0 },
    { "Value=\"\"", 0, 0 },
    { "Value=\"12dB\"", 12, 12 },
    { "Value=\" 7\"", 7, 7 },
    { "Value=\"abc\"", 0, 0 },
    { "Value=\"3\" Value=\"9\"", 3, 3 },
};

INSTANTIATE_TEST_SUITE_P(Forms, EffectInfoValue, testing::ValuesIn(valueCases));

// A value with three pieces triggers a debug assertion report on stderr and drops only that param.
// The Y param after it is still read.
TEST(EffectInfo, ValueWithTwoSeparatorsIsReportedAndSkipped)
{
    pugi::xml_document doc;
    CaptureStderr();
    const auto info = EffectInfo::FromXml(
        parse(doc, "<MixerEffect Id=\"1\" Name=\"P\"><Processor Name=\"A\"><Param Name=\"X\" Value=\"1|2|3\"/>"
                   "<Param Name=\"Y\" Value=\"4\"/></Processor></MixerEffect>"));
    const std::string report = GetCapturedStderr();
    // rfind with position 0 checks that the report begins with this text.
    EXPECT_EQ(report.rfind("Assertion 'false' failed (DEBUG)\n", 0), 0u);
    EXPECT_NE(report.find("  with message: MixerEffect parameter value/range bad format\n\n"), std::string::npos);
    ASSERT_EQ(info->chainData.processors[0].params.size(), 1u);
    EXPECT_EQ(info->chainData.processors[0].params[0].name, "Y");
}

// The skipped elements are all dropped without any report. A Processor without a Name is lost
// together with its params, and a named Processor with no params is kept but empty. A
// non-Processor child is ignored, and a Param that lacks a Name or a Value is dropped. A '|'
// inside a param name is not split.
TEST(EffectInfo, ProcessorsAndParamsWithoutAttributes)
{
    pugi::xml_document doc;
    CaptureStderr();
    const auto info = EffectInfo::FromXml(parse(doc, "<MixerEffect Id=\"1\" Name=\"P\">"
                                                     "<Processor><Param Name=\"Lost\" Value=\"1\"/></Processor>"
                                                     "<Processor Name=\"Empty\"/>"
                                                     "<Other Name=\"Ignored\"/>"
                                                     "<Processor Name=\"B\"><Param Value=\"2\"/><Param Name=\"N\"/>"
                                                     "<Param Name=\"Low | Attack (ms)\" Value=\"3|4\"/></Processor>"
                                                     "</MixerEffect>"));
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_EQ(info->chainData.processors.size(), 2u);
    EXPECT_EQ(info->chainData.processors[0].processorName, "Empty");
    EXPECT_TRUE(info->chainData.processors[0].params.empty());
    ASSERT_EQ(info->chainData.processors[1].params.size(), 1u);
    EXPECT_EQ(info->chainData.processors[1].params[0].name, "Low | Attack (ms)");
    EXPECT_FLOAT_EQ(info->chainData.processors[1].params[0].value1, 4.0f);
}

// The field defaults are the values expected when the attribute is absent: useAmount true,
// amountDefault 100, color 0xFF000000, and an empty group. A case that lists only its attributes
// therefore expects invalid.
struct RootCase
{
    const char* attributes;
    bool valid = false;
    bool useAmount = true;
    float amountDefault = 100;
    unsigned int color = 0xFF000000u;
    const char* effectsGroup = "";
};

class EffectRootAttribute : public testing::TestWithParam<RootCase>
{
};

// For an invalid root only the valid flag is compared, and the other fields are left unchecked.
void expectRootRead(const RootCase& c)
{
    pugi::xml_document doc;
    const auto attributes = readRootAttributes(parse(doc, std::string("<MixerEffect ") + c.attributes + "/>"));
    EXPECT_EQ(attributes.valid, c.valid) << c.attributes;
    if (!c.valid)
        return;
    EXPECT_EQ(attributes.useAmount, c.useAmount) << c.attributes;
    EXPECT_FLOAT_EQ(attributes.amountDefault, c.amountDefault) << c.attributes;
    EXPECT_EQ(attributes.color, c.color) << c.attributes;
    EXPECT_EQ(attributes.effectsGroup, c.effectsGroup) << c.attributes;
}

TEST_P(EffectRootAttribute, ReadsWithDefaults)
{
    expectRootRead(GetParam());
}

// Id and Name are both required. "yes" and "true" turn UseAmount on, while "0", "false" and an
// empty value turn it off. AmountDefault reads the leading number, so " 67.5x" gives 67.5, but
// "none" gives 0 rather than the default 100. A Color with or without 0x is accepted, while "zz",
// a nine-digit value or "-1" falls back to the default. EffectsGroup is kept whole, '|' included.
const RootCase rootCases[] = {
    RootCase { "Id=\"0\" Name=\"A\"", true, true, 100, 0xFF000000u, "" },
    RootCase { "Name=\"A\"", false },
    RootCase { "Id=\"0\"", false },
    RootCase { "Id=\"0\" Name=\"A\" UseAmount=\"yes\"", true, true, 100, 0xFF000000u, "" },
    RootCase { "Id=\"0\" Name=\"A\" UseAmount=\"true\"", true, true, 100, 0xFF000000u, "" },
    RootCase { "Id=\"0\" Name=\"A\" UseAmount=\"0\"", true, false, 100, 0xFF000000u, "" },
    RootCase { "Id=\"0\" Name=\"A\" UseAmount=\"false\"", true, false, 100, 0xFF000000u, "" },
    RootCase { "Id=\"0\" Name=\"A\" UseAmount=\"\"", true, false, 100, 0xFF000000u, "" },
    RootCase { "Id=\"0\" Name=\"A\" AmountDefault=\" 67.5x\"", true, true, 67.5f, 0xFF000000u, "" },
    RootCase { "Id=\"0\" Name=\"A\" AmountDefault=\"60.5\"", true, true, 60.5f, 0xFF000000u, "" },
    RootCase { "Id=\"0\" Name=\"A\" AmountDefault=\"none\"", true, true, 0, 0xFF000000u, "" },
    RootCase { "Id=\"0\" Name=\"A\" Color=\"FF0040D0\"", true, true, 100, 0xFF0040D0u, "" },
    RootCase { "Id=\"0\" Name=\"A\" Color=\"0xFF0040D0\"", true, true, 100, 0xFF0040D0u, "" },
    RootCase { "Id=\"0\" Name=\"A\" Color=\"zz\"", true, true, 100, 0xFF000000u, "" },
    RootCase { "Id=\"0\" Name=\"A\" Color=\"1FF0040D0\"", true, true, 100, 0xFF000000u, "" },
    RootCase { "Id=\"0\" Name=\"A\" Color=\"-1\"", true, true, 100, 0xFF000000u, "" },
    RootCase { "Id=\"0\" Name=\"A\" EffectsGroup=\"guitar|vocals\"", true, true, 100, 0xFF000000u, "guitar|vocals" },
};

INSTANTIATE_TEST_SUITE_P(Attributes, EffectRootAttribute, testing::ValuesIn(rootCases));

// The text holds two MixerEffect elements. child() returns the first, so both readers see only
// "First" and its processor A.
TEST(EffectInfo, OnlyTheFirstRootIsRead)
{
    pugi::xml_document doc;
    doc.load_string("<MixerEffect Id=\"1\" Name=\"First\"><Processor Name=\"A\"/></MixerEffect>"
                    "<MixerEffect Id=\"2\" Name=\"Second\"><Processor Name=\"B\"/></MixerEffect>");
    const auto root = doc.child("MixerEffect");
    EXPECT_EQ(readRootAttributes(root).name, "First");
    const auto info = EffectInfo::FromXml(root);
    ASSERT_EQ(info->chainData.processors.size(), 1u);
    EXPECT_EQ(info->chainData.processors[0].processorName, "A");
}

// One split input and the exact pieces expected from it.
struct SplitCase
{
    const char* text;
    std::vector<std::string> pieces;
};

class SplitString : public testing::TestWithParam<SplitCase>
{
};

// The number of pieces is always one more than the number of separators: "a||b" gives three pieces
// and "" gives one empty piece.
TEST_P(SplitString, KeepsEmptyPieces)
{
    EXPECT_EQ(splitString(GetParam().text, "|"), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Pieces, SplitString,
                         testing::Values(SplitCase { "a|b", { "a", "b" } }, SplitCase { "a|", { "a", "" } },
                                         SplitCase { "|", { "", "" } }, SplitCase { "", { "" } },
                                         SplitCase { "a||b", { "a", "", "b" } }, SplitCase { "abc", { "abc" } }));

//==============================================================================
// A host may run the plug-in under a locale with a decimal comma: descriptions read the same there.

class EffectInfoUnderCommaLocale : public velmora_test::CommaLocaleTest
{
};

// Reruns every value case with the comma locale in force, so "0.7071" must not stop at the point.
TEST_F(EffectInfoUnderCommaLocale, ReadsEveryValueFormAsUnderTheCLocale)
{
    for (const auto& c : valueCases)
        expectValueRead(c);
}

// Reruns every root case with the comma locale in force, including AmountDefault " 67.5x" and
// "60.5".
TEST_F(EffectInfoUnderCommaLocale, ReadsEveryRootAttributeAsUnderTheCLocale)
{
    for (const auto& c : rootCases)
        expectRootRead(c);
}

// Read as (0, 2), a Q range would map to NaN on the logarithmic curve and the band would be clamped to Q 16.
TEST_F(EffectInfoUnderCommaLocale, QRangeMapsToItsGeometricMiddleAtAmount50)
{
    pugi::xml_document doc;
    const auto info = EffectInfo::FromXml(parse(doc, "<MixerEffect Id=\"1003\" Name=\"B\"><Processor "
                                                     "Name=\"ParametricEqBand\"><Param Name=\"Q\" Value=\"0.7|2\"/>"
                                                     "</Processor></MixerEffect>"));
    // at() throws if the processor or param was not read, instead of indexing past the end.
    const auto& q = info->chainData.processors.at(0).params.at(0);
    // 0.7 (2 / 0.7)^0.5 = sqrt(0.7 x 2) = 1.18322
    EXPECT_NEAR(orvane::dspprocessors::valueForAmount(q, orvane::dspprocessors::Logarithmic, 50.0f), 1.18322f, 1e-4f);
}

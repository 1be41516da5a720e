/*
 * Checks the preset catalogue over a fake resource table: which embedded resources become presets,
 * how their names sort, which preset is the default, how a named resource is looked up, and the
 * order of Tonalis's own embedded resources. The fake table has the shape the catalogue reads: a
 * name array, its count and a lookup function, all over one static vector of name and text pairs.
 * buildPresetList returns the sorted names and fills a map of texts by name, and the listing test
 * checks both.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/PresetCatalogue.h"
#include "plugins/one-knob/OneKnobConfig.h"

namespace
{

using namespace Velmora;

// Builds a minimal document with a MixerEffect root and a Name attribute, which is all a listed
// preset needs.
std::string preset(const std::string& name)
{
    return "<MixerEffect Id=\"1\" Name=\"" + name + "\"/>";
}

// A resource table like the binary-data tool's, over fixed texts.
struct FakeResource
{
    const char* name;
    std::string data;
};

std::vector<FakeResource>& fakeResources()
{
    // Each entry exercises one rule, noted beside it; the vector is static so the c_str pointers
    // the lookup hands out stay valid for the whole run.
    static std::vector<FakeResource> resources = {
        { "beta_xml", preset("beta") },
        { "Alpha_xml", preset("Alpha") },
        { "Upper_XML", preset("Upper case suffix") },              // not "_xml": never read
        { "Logo_svg", preset("A drawing") },                       // a drawing is never parsed
        { "NoName_xml", "<MixerEffect Id=\"1\"/>" },               // not listed
        { "Broken_xml", "<MixerEffect Name=\"Broken\"" },          // does not parse
        { "Other_xml", "<Other Name=\"Other\"/>" },                // no MixerEffect root
        { "Again_xml", "<MixerEffect Id=\"2\" Name=\"Alpha\"/>" }, // a second "Alpha"
        { "A_b_xml", preset("A_b") },
        { "Ab_xml", preset("Ab") },
        { "digits_xml", preset("80s Choir") },
        { "NoId_xml", "<MixerEffect Name=\"No Id\"/>" }, // listed: only "Name" is needed here
    };
    return resources;
}

// Matches names exactly, letter case included; an unknown name gives null and sets the size to
// zero.
const char* fakeLookup(const char* name, int& size)
{
    for (const auto& resource : fakeResources())
        if (std::strcmp(resource.name, name) == 0)
        {
            size = static_cast<int>(resource.data.size());
            return resource.data.c_str();
        }
    size = 0;
    return nullptr;
}

ResourceTable fakeTable()
{
    // Static so the names pointer in the returned table stays valid after return; cleared first so
    // repeated calls rebuild it rather than grow it.
    static std::vector<const char*> names;
    names.clear();
    for (const auto& resource : fakeResources())
        names.push_back(resource.name);
    return { names.data(), static_cast<int>(names.size()), &fakeLookup };
}

TEST(PresetCatalogue, ListsOnlyNamedXmlDocumentsSortedIgnoringCase)
{
    std::map<std::string, std::string> texts;
    const auto names = buildPresetList(fakeTable(), texts);

    // Upper-cased, '_' (0x5F) sorts after the letters (0x41..0x5A) and digits before them; a lower-cased
    // comparison would put "A_b" first of the three.
    const juce::StringArray expected { "80s Choir", "Ab", "Alpha", "Alpha", "A_b", "beta", "No Id" };
    EXPECT_EQ(names, expected);

    // Six texts for seven names: the duplicate "Alpha" is listed twice but mapped once, and
    // NoName, Broken and Other give neither a name nor a text.
    EXPECT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts.at("Alpha"), preset("Alpha")); // the first document of a name is kept
    EXPECT_EQ(texts.count("Upper case suffix"), 0u);
    EXPECT_EQ(texts.count("A drawing"), 0u);
    EXPECT_EQ(texts.count("Broken"), 0u);
    EXPECT_EQ(texts.count("Other"), 0u);
}

struct DefaultCase
{
    const char* defaultName;
    int expectedIndex;
};

class DefaultPreset : public testing::TestWithParam<DefaultCase>
{
};

TEST_P(DefaultPreset, IsTheFirstExactMatchElseZero)
{
    // "Presence" sits at 2 and at 4, so the expected 2 shows the first match wins; an unknown or
    // empty name falls back to 0.
    const juce::StringArray names { "Amp Noise", "El Guitar DI", "Presence", "Speech", "Presence" };
    EXPECT_EQ(defaultPresetIndex(names, GetParam().defaultName), GetParam().expectedIndex);
}

INSTANTIATE_TEST_SUITE_P(PresetCatalogue, DefaultPreset,
                         testing::Values(DefaultCase { "Presence", 2 }, DefaultCase { "Speech", 3 },
                                         DefaultCase { "presence", 0 }, // letter case counts
                                         DefaultCase { "Hushmark", 0 }, DefaultCase { "", 0 }));

TEST(PresetCatalogue, NameOrderComparesUpperCasedCharacters)
{
    // Upper-cased, "AIR" comes before "BACKING VOCALS"; a plain comparison would put "air" after
    // it, since 'a' (0x61) is above 'B' (0x42).
    EXPECT_TRUE(presetNameLess("air", "Backing Vocals"));
    EXPECT_FALSE(presetNameLess("Backing Vocals", "air"));
    EXPECT_TRUE(presetNameLess("Boost Vocals 1", "Boost Vocals 2"));
    EXPECT_TRUE(presetNameLess("Mix", "Mix Low End")); // a prefix first
    EXPECT_FALSE(presetNameLess("ab", "AB"));          // equal ignoring case: neither first
    EXPECT_FALSE(presetNameLess("AB", "ab"));
}

TEST(PresetCatalogue, LookupAnswersNullForEmptyOrUnknownNames)
{
    // The size starts at 123 so each check shows the lookup writes zero on a miss rather than
    // leaving it alone.
    int size = 123;
    EXPECT_EQ(getNamedResource(fakeTable(), nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    size = 123;
    EXPECT_EQ(getNamedResource(fakeTable(), "", size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(getNamedResource(fakeTable(), "Missing_xml", size), nullptr);
    EXPECT_EQ(size, 0);
    // A hit reports the length of the text itself.
    EXPECT_NE(getNamedResource(fakeTable(), "Alpha_xml", size), nullptr);
    EXPECT_EQ(size, static_cast<int>(preset("Alpha").size()));
}

TEST(PresetCatalogue, TonalisEmbedsItsPresetsFontsInOrder)
{
    const auto& table = oneKnobResources();
    // Copies the table's names into strings so whole ranges compare by value.
    std::vector<std::string> names(table.names, table.names + table.numNames);
    const std::vector<std::string> presets = {
        "Air_xml",           "Backing_Vocals_xml", "Bass_Body_xml",      "Boost_Vocals_1_xml", "Boost_Vocals_2_xml",
        "Clarity_xml",       "Low_Thump_xml",      "Mix_Low_End_xml",    "Mud_Reduction_xml",  "Presence_xml",
        "Reduce_Sizzle_xml", "Scoop_xml",          "Strings_Lustre_xml", "Sub_Bass_xml",       "Tame_Rumble_xml",
        "Tight_Attack_xml",  "Vintage_Vibe_xml",
    };
    // Seventeen presets and the two fonts make at least 19 names, which the assert guarantees
    // before the indexing below.
    ASSERT_GE(names.size(), presets.size() + 2);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 17), presets);
    EXPECT_EQ(names[17], "InterMedium_otf");
    EXPECT_EQ(names[18], "InterLight_otf");

    int size = 0;
    EXPECT_NE(getNamedResource(table, "InterMedium_otf", size), nullptr);
    // The exact byte sizes tell which font data is embedded under each name.
    EXPECT_EQ(size, 269692);
    EXPECT_NE(getNamedResource(table, "InterLight_otf", size), nullptr);
    EXPECT_EQ(size, 265000);
    const char* presence = getNamedResource(table, "Presence_xml", size);
    ASSERT_NE(presence, nullptr);
    EXPECT_EQ(presence[size], '\0'); // a text resource is followed by a NUL the size does not count
    // Lookup is case-sensitive: a lower-cased first letter finds nothing.
    EXPECT_EQ(getNamedResource(table, "presence_xml", size), nullptr);
}

} // namespace

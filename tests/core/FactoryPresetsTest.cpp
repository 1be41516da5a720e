// The one-knob plug-ins' factory preset documents, read from the source tree as the build embeds them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "CommaLocale.h"
#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"

namespace fs = std::filesystem;
using orvane::playback_view_model::EffectInfo;
using orvane::playback_view_model::readRootAttributes;

namespace
{

// One parsed preset document. It keeps the raw text for byte-level checks, the root attributes,
// the Id read directly from the XML, the raw Processor names, and the parsed EffectInfo. Because
// info is a unique_ptr, Preset is move-only, and loadPresets moves each one into its vector.
struct Preset
{
    std::string fileName;
    std::string text;
    orvane::playback_view_model::EffectRootAttributes root;
    // Read straight from the root element's "Id" attribute, independently of readRootAttributes,
    // so the tests can check it against the plug-in's expected Id.
    std::string id;
    std::vector<std::string> processorElements; ///< "Name" of every "Processor" element
    // Tests dereference this without a null check and index its first processor with at(0).
    std::unique_ptr<EffectInfo> info;
};

// VELMORA_SOURCE_DIR is a compile-time macro defined outside this file. The tests read the source
// files on disk, one subdirectory per plug-in.
fs::path resourcesDir()
{
    return fs::path(VELMORA_SOURCE_DIR) / "plugins" / "one-knob" / "resources";
}

std::string readFile(const fs::path& path)
{
    // Binary mode keeps each CR LF pair as two bytes. A text-mode read on Windows would turn them
    // into LF and make the line-ending test fail on sound documents.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // Streaming the whole buffer reads the file in one step. A file that cannot be opened yields
    // an empty string, and the parse expectation in loadPresets then reports it.
    s << in.rdbuf();
    return s.str();
}

// Compares character by character after upper-casing, so "air" and "Air" sort together. The cast
// to unsigned char keeps std::toupper defined for bytes above 127. For example, "80s Choir" sorts
// before "Ethereal Choir" because '8' is below 'E'.
bool lessIgnoringCase(const std::string& a, const std::string& b)
{
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y)
        { return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y)); });
}

/** Every document of one plug-in, in the order of its preset list (names sorted ignoring case). */
std::vector<Preset> loadPresets(const std::string& plugin)
{
    // A missing plug-in directory returns an empty list. The list test then fails on its size
    // check, and the per-document tests loop over nothing.
    std::vector<Preset> presets;
    const auto dir = resourcesDir() / plugin;
    if (!fs::is_directory(dir))
        return presets;
    // std::filesystem gives no order for directory entries, which is why the result is sorted
    // before returning.
    for (const auto& entry : fs::directory_iterator(dir))
    {
        // Path comparison is case-sensitive, so only files ending exactly in ".xml" are read.
        if (entry.path().extension() != ".xml")
            continue;
        Preset p;
        p.fileName = entry.path().filename().string();
        p.text = readFile(entry.path());
        pugi::xml_document doc;
        // A parse failure is reported but loading carries on. The root lookup then finds nothing,
        // and pugixml's empty nodes make the Id and Processor names read as empty.
        const auto parsed = doc.load_buffer(p.text.data(), p.text.size());
        EXPECT_TRUE(parsed) << p.fileName << ": " << parsed.description();
        const auto node = doc.child("MixerEffect");
        p.root = readRootAttributes(node);
        p.id = node.attribute("Id").value();
        // Collects the raw Processor elements separately from the chain that FromXml builds. This
        // lets a test compare both counts.
        for (const auto processor : node.children("Processor"))
            p.processorElements.push_back(processor.attribute("Name").value());
        p.info = EffectInfo::FromXml(node);
        presets.push_back(std::move(p));
    }
    // Sorts by the preset name in the document, not by file name, because some Master file names
    // differ from their preset names. std::sort is not stable, so two names that are equal
    // ignoring case would come out in no fixed order.
    std::sort(presets.begin(), presets.end(),
              [](const Preset& a, const Preset& b) { return lessIgnoringCase(a.root.name, b.root.name); });
    return presets;
}

// Searches only the first processor of the chain, by exact, case-sensitive name, and returns the
// first match or nullptr. The pointer points into p.info, so it stays valid only while the Preset
// lives. at(0) throws std::out_of_range on an empty chain.
const orvane::dspprocessors::ProcessorChain::ParamData* findParam(const Preset& p, const std::string& name)
{
    for (const auto& param : p.info->chainData.processors.at(0).params)
        if (param.name == name)
            return &param;
    return nullptr;
}

/** The parameters whose two values differ: the ones Amount moves. */
std::map<std::string, std::pair<float, float>> movedParams(const Preset& p)
{
    // Compares the two values exactly. For example, Ethereal's ReverbTimeMs of 4000 and 8000 is
    // kept, while a parameter at 2200 and 2200 is left out. Because the result is a std::map keyed
    // by name, it comes out sorted, so the test cases can list their pairs in any order.
    std::map<std::string, std::pair<float, float>> moved;
    for (const auto& param : p.info->chainData.processors.at(0).params)
        if (param.value0 != param.value1)
            moved[param.name] = { param.value0, param.value1 };
    return moved;
}

//==============================================================================
// What each plug-in's documents share, and its list in sorted order with each AmountDefault.

struct PluginPresets
{
    // The plug-in's directory name under resources. It is also the suffix of each parameterised
    // test name, so it must be unique and alphanumeric.
    std::string plugin;
    // The Id expected on every document of the plug-in. The plate document is the one exception,
    // checked on its own.
    std::string id;
    std::string effectsGroup;
    unsigned int color;
    // The processor names a document may use. A document must hold exactly one of them; Chorus
    // allows either of two.
    std::set<std::string> processors;
    // Must be in lessIgnoringCase order, because the list test compares it index by index with the
    // sorted documents.
    std::vector<std::pair<std::string, float>> sortedNamesAndAmountDefaults;
};

// Lets gtest print a parameter by its plug-in name instead of dumping the struct's bytes.
void PrintTo(const PluginPresets& p, std::ostream* os)
{
    *os << p.plugin;
}

const std::vector<PluginPresets>& allPlugins()
{
    // A function-local static, built once on first use. It serves both the suite instantiation and
    // the comma-locale test, which walks every plug-in. The order of the entries only sets the
    // order of the test instances.
    static const std::vector<PluginPresets> plugins = {
        { "Tonalis",
          "1003",
          "all",
          0xFF0040D0u,
          { "ParametricEqBand" },
          { { "Air", 25 },
            { "Backing Vocals", 55 },
            { "Bass Body", 60 },
            { "Boost Vocals 1", 55 },
            { "Boost Vocals 2", 55 },
            { "Clarity", 30 },
            { "Low Thump", 40 },
            { "Mix Low End", 40 },
            { "Mud Reduction", 50 },
            { "Presence", 50 },
            { "Reduce Sizzle", 60 },
            { "Scoop", 50 },
            { "Strings Lustre", 38 },
            { "Sub Bass", 60 },
            { "Tame Rumble", 60 },
            { "Tight Attack", 45 },
            { "Vintage Vibe", 45 } } },
        { "Sibilex",
          "0",
          "",
          0xFF000000u,
          { "Sibilexer" },
          { { "Female Voice", 60 },
            { "Harshness", 30 },
            { "Male Voice", 50 },
            { "Sibilance", 60 },
            { "Steel Guitar", 50 },
            { "Strings Rosin", 30 } } },
        { "Rotary",
          "1007",
          "all",
          0xFFDCBE29u,
          { "Rotary" },
          { { "Leslie 1", 75 },
            { "Leslie 2", 75 },
            { "Parallel Fast", 85 },
            { "Parallel Mid", 63 },
            { "Parallel Slow", 100 },
            { "Rotary 1", 75 },
            { "Rotary 2", 75 } } },
        { "Hushmark",
          "1009",
          "audio",
          0xFF50881Eu,
          { "Hushmark" },
          { { "Amp Noise", 45 },
            { "El Guitar DI", 40 },
            { "Funky Bass", 50 },
            { "Gated Drums", 50 },
            { "Speech", 35 } } },
        { "Chorus",
          "1007",
          "all",
          0xFF000000u,
          { "Rotary", "Doubler" },
          { { "80s Choir", 75 },
            { "Ethereal Choir", 66 },
            { "Lead Vox Phaser", 80 },
            { "Sci-Fi", 75 },
            { "Vibrato Guitar", 80 },
            { "Vocals Thickener", 80 },
            { "Wide Synth Pad", 80 } } },
        // Reverb's plate and spring documents differ in Id, group and colour: see Reverb's own test.
        { "Reverb",
          "2001",
          "",
          0xFF107F20u,
          { "VfdnReverb" },
          { { "Bright Hall", 66 },
            { "Dark Hall", 66 },
            { "Ethereal", 66 },
            { "Medium Room", 66 },
            { "Orvane Hall", 66 },
            { "Plate Reverb", 50 },
            { "Small Room", 74 },
            { "Spring Reverb", 66 },
            { "Vocal Booth", 70 } } },
        { "Compress",
          "1006",
          "all",
          0xFFDE8003u,
          { "Compressor" },
          { { "Acoustic Guitar", 60 },
            { "Bass Guitar", 60 },
            { "Drums Bus", 40 },
            { "Kick Drum", 40 },
            { "Mix Bus Aggro", 70 },
            { "Mix Bus Gentle", 60 },
            { "Opto Compress", 40 },
            { "Pop Vocals", 33 },
            { "Pumping Master", 80 },
            { "Snappy Snare", 40 },
            { "Squasher", 77 },
            { "Vocal Ride", 40 } } },
        { "Master",
          "0",
          "",
          0xFF000000u,
          { "Mastering" },
          { { "Bakelite", 60 },
            { "Clean Maximiser", 60 },
            { "Firm Bass", 60 },
            { "Hot Tube", 60 },
            { "Leveller", 60 },
            { "Lush High-End", 60 },
            { "Modern Contour", 50 },
            { "Modern Hybrid", 50 },
            { "More Exciting", 60 },
            { "Pumping 90s", 60 },
            { "Squasher", 50 },
            { "Stereo Depth", 60 },
            { "Tame Cardboard", 60 },
            { "Tame Mud", 60 },
            { "Tape", 60 },
            { "Tone Rebalance", 50 },
            { "Transparent", 60 },
            { "Vintage", 60 },
            { "Warm Presence", 60 } } },
    };
    // Returns a reference to the static, which lives until the program ends.
    return plugins;
}

//==============================================================================
// The parameter names each processor has (and, for the two processors whose preset values are
// ours to choose, each parameter's range).

struct Range
{
    // An inclusive range; the range test checks values with EXPECT_GE and EXPECT_LE against both
    // ends.
    float min, max;
};

std::map<std::string, Range> reverbRanges()
{
    // Holds 25 entries. The hall-and-room test compares each document's parameter count against
    // this map's size, so adding a name here changes that expected count. A new map is built on
    // every call.
    return { { "Quality", { 1, 4 } },
             { "VelvetIn", { 0, 1 } },
             { "VelvetOut", { 0, 1 } },
             { "DryLevel", { -60, 20 } },
             { "LateLevel", { -60, 20 } },
             { "ERDirect", { -60, 20 } },
             { "ERtoLate", { -60, 20 } },
             { "PreDelay", { 0, 500 } },
             { "Stereo", { 0, 150 } },
             { "ModFreq", { 0, 10 } },
             { "ModAmp", { 0, 1 } },
             { "ModType", { 0, 1 } },
             { "ReverbTimeMs", { 100, 10000 } },
             { "LateRoomScale", { 0.5f, 4 } },
             { "TimeLow", { 50, 200 } },
             { "TimeMid", { 50, 200 } },
             { "TimeHigh", { 50, 200 } },
             { "FeedbackTop", { 500, 20000 } },
             { "LowMidFreq", { 50, 500 } },
             { "MidHighFreq", { 1000, 10000 } },
             { "LowCut", { 10, 25000 } },
             { "HighCut", { 10, 25000 } },
             { "PeakFreq", { 10, 25000 } },
             { "PeakGain", { -24, 24 } },
             { "PeakQ", { 0.05f, 16 } } };
}

/** The mastering processor's settable parameters (its read-outs are written by the processor itself). */
std::map<std::string, Range> masteringRanges()
{
    // The 14 settings that are not tied to a band.
    std::map<std::string, Range> r = {
        { "AGC On", { 0, 1 } },
        { "AGC Target (dB)", { -35, -8 } },
        { "AGC Lift Speed (s)", { 1, 60 } },
        { "AGC Fall Speed (s)", { 1, 60 } },
        { "Input gain (dB)", { -15, 15 } },
        { "Crossover A (Hz)", { 20, 20000 } },
        { "Crossover B (Hz)", { 20, 20000 } },
        { "Crossover C (Hz)", { 20, 20000 } },
        { "Crossover D (Hz)", { 20, 20000 } },
        { "Clipper Active", { 0, 1 } },
        { "Clipper Threshold (dB)", { -3, 0 } },
        { "Clipper Soft (%)", { 0, 100 } },
        { "Limiter Low/High split", { 1, 5 } },
        { "Limiters Look Ahead (ms)", { 0, 5 } },
    };
    // The nine settings every band has, added under each band number below.
    const std::vector<std::pair<std::string, Range>> bandItems = {
        { "SOLO", { 0, 1 } },
        { "Stereo Width (%)", { -100, 100 } },
        { "Comp Ratio", { 1, 16 } },
        { "Comp Thres (dB)", { -40, 0 } },
        { "Comp Attack (ms)", { 1, 100 } },
        { "Comp Release (ms)", { 50, 5000 } },
        { "Gain (dB)", { -15, 15 } },
        { "Exciter Drive (%)", { 0, 100 } },
        { "Exciter Mix (%)", { 0, 100 } },
    };
    // Names are built as "<band> | <item>" for bands 0 to 4, for example "1 | Comp Thres (dB)",
    // which Tame Mud moves. That gives 5 × 9 = 45 names.
    for (int band = 0; band < 5; ++band)
        for (const auto& [item, range] : bandItems)
            r[std::to_string(band) + " | " + item] = range;
    // Declaring side as std::string makes the + below concatenate strings; adding two string
    // literals would not compile. Each side adds five names, ten in all, for a total of 14 + 45 +
    // 10 = 69 ranged names.
    for (const std::string side : { "Low", "High" })
    {
        r[side + " | SOLO"] = { 0, 1 };
        r[side + " | Gain (dB)"] = { -15, 15 };
        r[side + " | Attack (ms)"] = { 0, 10 };
        r[side + " | Release (ms)"] = { 1, 1000 };
        r[side + " | Thres (dB)"] = { -6, 0 };
    }
    return r;
}

/** Names that older mastering documents carry and the processor does not have; the chain drops them. */
const std::set<std::string>& legacyMasteringNames()
{
    // These five names count as known but have no range, so the range test skips them.
    static const std::set<std::string> names = { "0 | Stereo (%)", "0 | Ratio", "0 | Thres (dB)", "0 | Release (ms)",
                                                 "AGC Atten Speed (s)" };
    return names;
}

std::set<std::string> knownNames(const std::string& processor)
{
    // For the two ranged processors, the known names are exactly the keys of their range maps.
    // Adding a range therefore also makes the name acceptable. Mastering additionally accepts the
    // legacy names.
    if (processor == "VfdnReverb" || processor == "Mastering")
    {
        std::set<std::string> names;
        // Both branches of the conditional yield the same map type. The temporary lives until the
        // loop ends.
        for (const auto& [name, range] : processor == "VfdnReverb" ? reverbRanges() : masteringRanges())
            names.insert(name);
        if (processor == "Mastering")
            names.insert(legacyMasteringNames().begin(), legacyMasteringNames().end());
        return names;
    }
    // The remaining processors' names are fixed here, with no ranges, since their values are not
    // checked against limits.
    static const std::map<std::string, std::set<std::string>> byProcessor = {
        { "ParametricEqBand", { "Gain", "Freq", "Q" } },
        { "Sibilexer", { "FreqLow", "FreqHigh", "Threshold", "MaxReduction", "ListenDetection", "Strength" } },
        { "Rotary",
          { "WetLowCut", "DryLevel", "WetLevel", "PitchAmount", "VolumeAmount", "FilterAmount", "Frequency",
            "StereoPhase", "WetHighCut", "VolumePhase", "FilterPhase", "PitchPhase" } },
        { "Hushmark", { "Threshold", "Range", "Release", "Attack", "Hold", "Lookahead", "Hysteresis" } },
        { "Doubler", { "DetuneL", "DetuneR", "LevelDry", "LevelL", "LevelR", "DelayMsL", "DelayMsR", "PanL", "PanR" } },
        { "Compressor",
          { "OutputGain", "Ratio", "InputGain", "Release", "Attack", "Threshold", "SCLowCut", "SCHighCut", "LookAhead",
            "Softknee" } },
    };
    const auto it = byProcessor.find(processor);
    // An unknown processor gets an empty set, so every one of its parameters is reported as
    // unknown.
    return it == byProcessor.end() ? std::set<std::string> {} : it->second;
}

// An empty fixture; each instance receives one PluginPresets through GetParam().
class FactoryPresets : public testing::TestWithParam<PluginPresets>
{
};

} // namespace

//==============================================================================
TEST_P(FactoryPresets, ListsEveryPresetInSortedOrderWithItsAmountDefault)
{
    const auto& expected = GetParam();
    const auto presets = loadPresets(expected.plugin);
    // Asserting the size first stops the loop before it could index past the expected list.
    ASSERT_EQ(presets.size(), expected.sortedNamesAndAmountDefaults.size()) << expected.plugin;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        SCOPED_TRACE(presets[i].fileName);
        // Matching by index checks both that each name is present and that the case-insensitive
        // order holds.
        EXPECT_EQ(presets[i].root.name, expected.sortedNamesAndAmountDefaults[i].first) << "index " << i;
        // EXPECT_FLOAT_EQ allows a few units of rounding, so an AmountDefault written as 38 or
        // 38.0 both pass.
        EXPECT_FLOAT_EQ(presets[i].root.amountDefault, expected.sortedNamesAndAmountDefaults[i].second);
    }
}

TEST_P(FactoryPresets, RootAttributesAreThePluginsOwn)
{
    const auto& expected = GetParam();
    for (const auto& p : loadPresets(expected.plugin))
    {
        SCOPED_TRACE(p.fileName);
        EXPECT_TRUE(p.root.valid);
        EXPECT_TRUE(p.root.useAmount);
        // Plate Reverb carries its own Id, group and colour, so the shared checks below are
        // skipped for it.
        if (p.root.name == "Plate Reverb")
        {
            EXPECT_EQ(p.id, "1004");
            EXPECT_EQ(p.root.effectsGroup, "all");
            EXPECT_EQ(p.root.color, 0xFF5035BFu);
            continue;
        }
        EXPECT_EQ(p.id, expected.id);
        // Spring Reverb differs only in its group; its Id and colour are the plug-in's own.
        EXPECT_EQ(p.root.effectsGroup, p.root.name == "Spring Reverb" ? "guitar|vocals" : expected.effectsGroup);
        EXPECT_EQ(p.root.color, expected.color);
    }
}

TEST_P(FactoryPresets, EachDocumentHoldsOneKnownProcessorWithItsOwnParameterNames)
{
    const auto& expected = GetParam();
    for (const auto& p : loadPresets(expected.plugin))
    {
        SCOPED_TRACE(p.fileName);
        // Counting the raw Processor elements and the parsed chain separately catches any
        // disagreement between the document and what FromXml builds.
        ASSERT_EQ(p.processorElements.size(), 1u);
        ASSERT_EQ(p.info->chainData.processors.size(), 1u);
        const auto& processor = p.info->chainData.processors[0];
        // A count of 1 means the processor's name is one of the plug-in's allowed processors.
        EXPECT_EQ(expected.processors.count(processor.processorName), 1u) << processor.processorName;
        // Names are looked up for the processor actually found, so a Chorus document is checked
        // against Rotary's or Doubler's list as it uses.
        const auto names = knownNames(processor.processorName);
        std::set<std::string> seen;
        ASSERT_FALSE(processor.params.empty());
        for (const auto& param : processor.params)
        {
            EXPECT_EQ(names.count(param.name), 1u) << "unknown parameter " << param.name;
            // insert returns false in .second when the name is already in the set, which flags a
            // parameter named twice.
            EXPECT_TRUE(seen.insert(param.name).second) << "named twice: " << param.name;
        }
    }
}

TEST_P(FactoryPresets, DocumentsAreWrittenTheWayTheFactoryWritesThem)
{
    // Declaration first, lines ending in CR LF, every "Param" closed in itself: the documents are
    // embedded byte for byte, so they should all look alike.
    for (const auto& p : loadPresets(GetParam().plugin))
    {
        SCOPED_TRACE(p.fileName);
        // rfind with start 0 can only match at position 0, so this is a prefix test; otherwise it
        // returns npos.
        EXPECT_EQ(p.text.rfind("<?xml version=\"1.0\"?>\r\n", 0), 0u);
        size_t lf = 0, crlf = 0;
        for (size_t i = 0; i < p.text.size(); ++i)
            if (p.text[i] == '\n')
            {
                ++lf;
                // The i > 0 guard keeps the check from reading before the start. For example,
                // "a\r\nb\n" gives lf 2 and crlf 1, which fails.
                crlf += (i > 0 && p.text[i - 1] == '\r') ? 1 : 0;
            }
        EXPECT_EQ(lf, crlf);
        // Together with the equal counts, this means the file ends in CR LF.
        EXPECT_EQ(p.text.back(), '\n');
    }
}

// The name generator turns each plug-in into its own test name, such as ".../Tonalis". gtest needs
// these names to be unique within the instantiation.
INSTANTIATE_TEST_SUITE_P(OneKnob, FactoryPresets, testing::ValuesIn(allPlugins()),
                         [](const testing::TestParamInfo<PluginPresets>& info) { return info.param.plugin; });

//==============================================================================
TEST(FactoryPresets, ChorusRunsTheDoublerOnlyInVocalsThickener)
{
    // at(0) throws if a document parsed into an empty chain.
    for (const auto& p : loadPresets("Chorus"))
        EXPECT_EQ(p.info->chainData.processors.at(0).processorName,
                  p.root.name == "Vocals Thickener" ? "Doubler" : "Rotary")
            << p.root.name;
}

TEST(FactoryPresets, ResourceFileNamesFollowTheEmbeddedNames)
{
    // A file's name becomes its embedded resource name, so a few documents keep the names of
    // their older files rather than their preset names.
    const std::map<std::string, std::string> expected = { { "Tape", "Tape Warmth.xml" },
                                                          { "Lush High-End", "Lush highend.xml" },
                                                          { "More Exciting", "More exciting.xml" } };
    // The file name is checked through the preset name. For example, "Lush High-End" must be
    // stored as "Lush highend.xml", and "Tape" as "Tape Warmth.xml".
    for (const auto& p : loadPresets("Master"))
    {
        const auto it = expected.find(p.root.name);
        EXPECT_EQ(p.fileName, it == expected.end() ? p.root.name + ".xml" : it->second);
    }
    // Every plug-in except Master is listed here, and each file must be named exactly after its
    // preset. The literals convert to the std::string that loadPresets takes.
    for (const auto& plugin : { "Tonalis", "Sibilex", "Rotary", "Hushmark", "Chorus", "Reverb", "Compress" })
        for (const auto& p : loadPresets(plugin))
            EXPECT_EQ(p.fileName, p.root.name + ".xml");
}

//==============================================================================
struct MovedCase
{
    std::string plugin;
    std::string preset;
    // The complete set of moved parameters: the whole map is compared, so a parameter moved in
    // addition, or one left out, fails the case.
    std::map<std::string, std::pair<float, float>> moved;
};

// Prints a case as plugin/preset in gtest's failure output.
void PrintTo(const MovedCase& c, std::ostream* os)
{
    *os << c.plugin << "/" << c.preset;
}

class FactoryPresetAmount : public testing::TestWithParam<MovedCase>
{
};

TEST_P(FactoryPresetAmount, MovesExactlyTheseParameters)
{
    const auto& c = GetParam();
    const auto presets = loadPresets(c.plugin);
    const auto it =
        std::find_if(presets.begin(), presets.end(), [&](const Preset& p) { return p.root.name == c.preset; });
    // ASSERT_NE ends the case if the preset is missing, before it is dereferenced.
    ASSERT_NE(it, presets.end());
    // Map equality compares the floats exactly. A value such as -24.1f must therefore match the
    // parsed float bit for bit.
    EXPECT_EQ(movedParams(*it), c.moved);
}

// Covers all nine Reverb presets. Their names are unique within Reverb, so the names alone serve
// as test names.
INSTANTIATE_TEST_SUITE_P(
    Reverb, FactoryPresetAmount,
    testing::Values(
        MovedCase { "Reverb", "Bright Hall", { { "LateLevel", { -38, -15 } } } },
        MovedCase { "Reverb", "Dark Hall", { { "LateLevel", { -35, -15 } } } },
        MovedCase { "Reverb", "Ethereal", { { "ReverbTimeMs", { 4000, 8000 } }, { "LateLevel", { -40, -20 } } } },
        MovedCase { "Reverb", "Medium Room", { { "LateLevel", { -35, -15 } } } },
        MovedCase { "Reverb", "Orvane Hall", { { "ERDirect", { -40, -15 } }, { "LateLevel", { -40, -15 } } } },
        MovedCase { "Reverb", "Plate Reverb", { { "LateLevel", { -60, -6 } }, { "ERDirect", { -60, -6 } } } },
        MovedCase { "Reverb", "Small Room", { { "LateLevel", { -35, -15 } } } },
        MovedCase { "Reverb", "Spring Reverb", { { "LateLevel", { -48, -20 } } } },
        MovedCase { "Reverb", "Vocal Booth", { { "ERDirect", { -35, -25 } }, { "LateLevel", { -40, -20 } } } }),
    [](const testing::TestParamInfo<MovedCase>& info)
    {
        // Keeps only letters and digits, because gtest rejects other characters in test names. For
        // example, "Bright Hall" becomes "BrightHall".
        std::string name;
        for (char ch : info.param.preset)
            if (std::isalnum(static_cast<unsigned char>(ch)))
                name += ch;
        return name;
    });

// Amount can lower a value as well as raise it. For example, Sibilex's Male Voice takes Threshold
// from -20 to -55.
INSTANTIATE_TEST_SUITE_P(
    Others, FactoryPresetAmount,
    testing::Values(
        MovedCase { "Sibilex", "Male Voice", { { "Threshold", { -20, -55 } }, { "MaxReduction", { 6, 13 } } } },
        MovedCase { "Rotary", "Parallel Slow", { { "DryLevel", { 0, -4 } }, { "WetLevel", { -35, 3 } } } },
        MovedCase { "Hushmark", "Amp Noise", { { "Threshold", { -50, -25 } }, { "Release", { 230, 50 } } } },
        MovedCase { "Chorus",
                    "Sci-Fi",
                    { { "WetLevel", { -10, -5 } },
                      { "PitchAmount", { 60, 100 } },
                      { "Frequency", { 9, 18 } },
                      { "StereoPhase", { 0, 180 } } } },
        MovedCase { "Chorus", "Vocals Thickener", { { "LevelL", { -30, -7 } }, { "LevelR", { -30, -7 } } } },
        MovedCase { "Compress",
                    "Pop Vocals",
                    { { "OutputGain", { 0, 28 } }, { "Ratio", { 4, 8 } }, { "Threshold", { -5, -40 } } } },
        MovedCase { "Master", "Modern Hybrid", { { "Input gain (dB)", { -4, 4 } } } },
        MovedCase { "Master",
                    "Tame Mud",
                    { { "1 | Comp Thres (dB)", { -15, -24.1f } },
                      { "1 | Gain (dB)", { 0, -2 } },
                      { "0 | Gain (dB)", { 0, 2 } },
                      { "0 | Comp Thres (dB)", { -3, -8 } },
                      { "2 | Comp Thres (dB)", { -15, -24 } },
                      { "2 | Gain (dB)", { 0, -6 } },
                      { "3 | Gain (dB)", { 0, 1 } } } }),
    [](const testing::TestParamInfo<MovedCase>& info)
    {
        // Prefixing the plug-in keeps names unique across plug-ins. "Squasher" exists in both
        // Compress and Master, and "Tame Mud" yields "MasterTameMud".
        std::string name = info.param.plugin;
        for (char ch : info.param.preset)
            if (std::isalnum(static_cast<unsigned char>(ch)))
                name += ch;
        return name;
    });

//==============================================================================
TEST(FactoryPresets, ReverbHallsAndRoomsSetAllTwentyFiveParametersAndThePlateFive)
{
    // The full reverb map; its 25 keys are the names every hall and room must carry.
    const auto all = reverbRanges();
    for (const auto& p : loadPresets("Reverb"))
    {
        SCOPED_TRACE(p.root.name);
        const auto& params = p.info->chainData.processors.at(0).params;
        if (p.root.name == "Plate Reverb")
        {
            // The plate sets only five parameters; three of their values are spot-checked here.
            ASSERT_EQ(params.size(), 5u);
            EXPECT_FLOAT_EQ(findParam(p, "ModAmp")->value0, 0.07f);
            EXPECT_FLOAT_EQ(findParam(p, "PeakQ")->value0, 1.41f);
            EXPECT_FLOAT_EQ(findParam(p, "ERtoLate")->value0, -20.0f);
            continue;
        }
        // The count plus a lookup of every ranged name means each of the 25 appears. The
        // no-duplicate rule in the processor test means none appears twice.
        EXPECT_EQ(params.size(), all.size());
        for (const auto& [name, range] : all)
            EXPECT_NE(findParam(p, name), nullptr) << name;
    }
}

TEST(FactoryPresets, OrvaneHallIsTheDocumentOfTheDefaultPreset)
{
    // Listed in document order, since the loop below compares Param elements by position. This
    // checks the order of the parameters and not just their set.
    const std::vector<std::tuple<std::string, float, float>> expected = {
        { "ModAmp", 0.2f, 0.2f },
        { "PeakQ", 1, 1 },
        { "LowCut", 10, 10 },
        { "HighCut", 25000, 25000 },
        { "Quality", 4, 4 },
        { "VelvetIn", 0, 0 },
        { "VelvetOut", 1, 1 },
        { "LateRoomScale", 0.8f, 0.8f },
        { "ReverbTimeMs", 2200, 2200 },
        { "TimeLow", 100, 100 },
        { "TimeMid", 100, 100 },
        { "LowMidFreq", 400, 400 },
        { "MidHighFreq", 4000, 4000 },
        { "Stereo", 110, 110 },
        { "ModFreq", 1, 1 },
        { "DryLevel", 0, 0 },
        { "ERDirect", -40, -15 },
        { "ERtoLate", -20, -20 },
        { "LateLevel", -40, -15 },
        { "PeakFreq", 375, 375 },
        { "PeakGain", 0, 0 },
        { "PreDelay", 10, 10 },
        { "TimeHigh", 60, 60 },
        { "FeedbackTop", 8000, 8000 },
        { "ModType", 0, 0 },
    };
    const auto presets = loadPresets("Reverb");
    ASSERT_EQ(presets.size(), 9u);
    // Index 4 follows from the sorted list: Bright Hall, Dark Hall, Ethereal, Medium Room, then
    // Orvane Hall. The name assertion guards against a change in that list.
    const auto& hall = presets[4];
    ASSERT_EQ(hall.root.name, "Orvane Hall");
    const auto& params = hall.info->chainData.processors.at(0).params;
    ASSERT_EQ(params.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(params[i].name, std::get<0>(expected[i]));
        EXPECT_FLOAT_EQ(params[i].value0, std::get<1>(expected[i])) << params[i].name;
        EXPECT_FLOAT_EQ(params[i].value1, std::get<2>(expected[i])) << params[i].name;
    }
}

TEST(FactoryPresets, ReverbAndMasterValuesLieInTheirProcessorsRanges)
{
    // These documents' values were chosen here rather than copied from a table, so check them
    // against what the processors accept (a value outside would be clamped silently).
    for (const auto& [plugin, ranges] : std::vector<std::pair<std::string, std::map<std::string, Range>>> {
             { "Reverb", reverbRanges() }, { "Master", masteringRanges() } })
        for (const auto& p : loadPresets(plugin))
            for (const auto& param : p.info->chainData.processors.at(0).params)
            {
                const auto it = ranges.find(param.name);
                if (it == ranges.end())
                    continue; // a legacy name, dropped by the chain
                for (const float v : { param.value0, param.value1 })
                {
                    EXPECT_GE(v, it->second.min) << p.root.name << " " << param.name;
                    EXPECT_LE(v, it->second.max) << p.root.name << " " << param.name;
                }
            }
}

TEST(FactoryPresets, MasterCrossoversRiseFromBandToBand)
{
    for (const auto& p : loadPresets("Master"))
    {
        // Starting at 0 requires Crossover A to be positive.
        float previous = 0;
        for (const char* name : { "Crossover A (Hz)", "Crossover B (Hz)", "Crossover C (Hz)", "Crossover D (Hz)" })
            if (const auto* param = findParam(p, name))
            {
                EXPECT_GT(param->value0, previous) << p.root.name << " " << name;
                previous = param->value0;
            }
    }
}

TEST(FactoryPresets, MasterDocumentsNameAsManyParametersAsListed)
{
    // Squasher's 74 equals the 69 ranged names plus the 5 legacy names. With the no-duplicate
    // rule, it must therefore name every one of them.
    const std::map<std::string, size_t> expected = {
        { "Bakelite", 56 },       { "Clean Maximiser", 60 }, { "Firm Bass", 52 },      { "Hot Tube", 61 },
        { "Leveller", 42 },       { "Lush High-End", 34 },   { "Modern Contour", 70 }, { "Modern Hybrid", 70 },
        { "More Exciting", 70 },  { "Pumping 90s", 53 },     { "Squasher", 74 },       { "Stereo Depth", 26 },
        { "Tame Cardboard", 24 }, { "Tame Mud", 22 },        { "Tape", 60 },           { "Tone Rebalance", 37 },
        { "Transparent", 54 },    { "Vintage", 57 },         { "Warm Presence", 33 },
    };
    const auto presets = loadPresets("Master");
    // Equal sizes, with at() below, mean that a preset missing from this map throws instead of
    // passing.
    ASSERT_EQ(presets.size(), expected.size());
    for (const auto& p : presets)
        EXPECT_EQ(p.info->chainData.processors.at(0).params.size(), expected.at(p.root.name)) << p.root.name;
}

//==============================================================================
// Under a host's decimal-comma locale every document reads as it does under the "C" locale: Tonalis's Q values,
// Hushmark's look-aheads and Compress's ratios and knees carry decimals.
class FactoryPresetsUnderCommaLocale : public velmora_test::CommaLocaleTest
{
};

TEST_F(FactoryPresetsUnderCommaLocale, EveryDocumentReadsAsUnderTheCLocale)
{
    size_t decimals = 0;
    for (const auto& plugin : allPlugins())
    {
        // The reference is read under the "C" locale. The second read uses the fixture's
        // decimal-comma locale.
        std::setlocale(LC_ALL, "C");
        const auto reference = loadPresets(plugin.plugin);
        std::setlocale(LC_ALL, locale->name().c_str());
        const auto presets = loadPresets(plugin.plugin);
        // The two lists are compared by index, which relies on both reads sorting identically.
        ASSERT_EQ(presets.size(), reference.size()) << plugin.plugin;
        for (size_t i = 0; i < presets.size(); ++i)
        {
            SCOPED_TRACE(plugin.plugin + " " + reference[i].root.name);
            EXPECT_EQ(presets[i].root.amountDefault, reference[i].root.amountDefault);
            EXPECT_EQ(presets[i].root.color, reference[i].root.color);
            const auto& params = presets[i].info->chainData.processors.at(0).params;
            const auto& expected = reference[i].info->chainData.processors.at(0).params;
            ASSERT_EQ(params.size(), expected.size());
            for (size_t j = 0; j < params.size(); ++j)
            {
                // Exact equality, not EXPECT_FLOAT_EQ, so any difference caused by the locale
                // during parsing fails.
                EXPECT_EQ(params[j].value0, expected[j].value0) << params[j].name;
                EXPECT_EQ(params[j].value1, expected[j].value1) << params[j].name;
                // Counts values with a fractional part. For example, 1.41 counts and -20 does not,
                // since whole numbers read the same under either locale.
                decimals += params[j].value0 != std::floor(params[j].value0) ? 1 : 0;
            }
        }
    }
    // Requiring more than 100 fractional values means the comparison exercised decimal points
    // enough for a locale-dependent parse to show.
    EXPECT_GT(decimals, 100u) << "the documents carry decimals, so the comparison shows the locale's effect";
}

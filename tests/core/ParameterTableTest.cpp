/*
 * Tests ParameterTable, built from a ProcessorRegistry, through lookups by processor key and
 * parameter name. A match must be exact and case-sensitive and returns the parameter's index,
 * name, range, default and flags. A miss returns index -1 with an empty name and zero max.
 * Building the table must destroy every processor it creates. A table constructed with no registry
 * must hold no entries for "Null".
 */
#include <gtest/gtest.h>

#include "Source/PlaybackEngine/DspProcessors/ParameterTable.h"
#include "TestProcessors.h"

using namespace orvane::dspprocessors;
using namespace velmora_test;

namespace
{

// Test processor with two parameters. Per the lookups below, the table keeps only the first 31
// characters of the second name: the truncated name finds index 1, while the full name finds
// nothing.
class LongNameProcessor : public Processor
{
public:
    LongNameProcessor()
    {
        defineParameter(0, "Mix", { 0.0f, 100.0f }, 40.0f, Square);
        defineParameter(1, "An extremely long parameter name beyond limits", { -1.0f, 1.0f }, 0.0f, 0);
    }
    void process(float**, int) override {}
};

ProcessorBase* makeLongName()
{
    return new LongNameProcessor();
}

// Only "Recorder" and "LongName" are expected to yield entries; lookups on "Null" and "Broken"
// expect none.
const ProcessorRegistration tableRegistrations[] = {
    { "Null", &makeNull },
    { "Recorder", &makeRecorder },
    { "Broken", &makeNothing },
    { "LongName", &makeLongName },
};

} // namespace

// An index of -1 means no match is expected, and then only name and max are checked. The other
// fields are compared only when a match is expected.
struct LookupCase
{
    const char* key;
    const char* name;
    int index = -1;
    float min = 0, max = 0, defaultValue = 0;
    int flags = 0;
};

class ParameterTableLookup : public testing::TestWithParam<LookupCase>
{
};

TEST_P(ParameterTableLookup, FindsExactMatchesOnly)
{
    ProcessorRegistry registry(tableRegistrations, std::size(tableRegistrations));
    const ParameterTable table(registry);
    const auto& c = GetParam();
    const ParameterEntry entry = table.findEntry(c.key, c.name);
    EXPECT_EQ(entry.index, c.index);
    // A miss must come back as a blank entry, so callers can test the index alone.
    if (c.index < 0)
    {
        EXPECT_EQ(entry.name, "");
        EXPECT_FLOAT_EQ(entry.max, 0.0f);
        return;
    }
    EXPECT_EQ(entry.name, c.name);
    EXPECT_FLOAT_EQ(entry.min, c.min);
    EXPECT_FLOAT_EQ(entry.max, c.max);
    EXPECT_FLOAT_EQ(entry.defaultValue, c.defaultValue);
    EXPECT_EQ(entry.flags, c.flags);
}

// "Recorder" holds both "Gain" (index 0) and "gain" (index 2), so a case-insensitive lookup would
// return the wrong entry. Wrong case in either the key or the name must miss.
INSTANTIATE_TEST_SUITE_P(
    Lookups, ParameterTableLookup,
    testing::Values(LookupCase { "Recorder", "Gain", 0, 0, 2, 1, 0 },
                    LookupCase { "Recorder", "Freq", 1, 20, 20000, 1000, Logarithmic },
                    LookupCase { "Recorder", "gain", 2, 0, 10, 5, 0 }, // exact: not the "Gain" entry
                    LookupCase { "recorder", "Gain", -1 }, LookupCase { "Recorder", "GAIN", -1 },
                    LookupCase { "Null", "Gain", -1 }, LookupCase { "Broken", "Gain", -1 },
                    LookupCase { "Missing", "Gain", -1 }, LookupCase { "LongName", "Mix", 0, 0, 100, 40, Square },
                    LookupCase { "LongName", "An extremely long parameter name beyond limits", -1 },
                    LookupCase { "LongName", "An extremely long parameter nam", 1, -1, 1, 0, 0 }));

TEST(ParameterTable, BuildingLeavesNoProcessorAlive)
{
    // Building the table creates Recorder instances to read their parameters. The live count must
    // be back where it started once construction returns.
    const int before = liveRecorders();
    ProcessorRegistry registry(tableRegistrations, std::size(tableRegistrations));
    ParameterTable table(registry);
    EXPECT_EQ(liveRecorders(), before);
}

TEST(ParameterTable, ShippedTableHasNoEntriesForNull)
{
    // The table constructed without a registry argument.
    const ParameterTable table;
    EXPECT_EQ(table.findEntry("Null", "").index, -1);
}

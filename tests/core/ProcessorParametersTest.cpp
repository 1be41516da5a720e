// The parameter definitions of the registered processors: presets and saved states address them by name and
// index, so a renamed, renumbered or re-ranged parameter must show here. One row per processor, every parameter
// in index order; a processor that joins the registry adds its row. (Mastering's 79, five bands of the same ten,
// are pinned in MasteringProcessorTest.)

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"

using namespace orvane::dspprocessors;

namespace
{

// One expected parameter: its name, range, default and flags, each compared with what the
// processor reports at the same index.
struct ParameterDefinition
{
    // Compared by content with EXPECT_STREQ, so spaces and brackets count, as in "Min Pitch (Hz)".
    const char* name;
    // Compared with EXPECT_EQ, which is exact float equality: 1.4142135f must be the very float
    // the processor reports, and a change in rounding fails. The default is read back through
    // getParameter, not through ParameterInfo.
    float min, max, defaultValue;
    // Flags are ORed together, as in ReadOut | Square, and compared as one int. Adding or dropping
    // any single flag fails; 0 means none.
    int flags;
};

// One row of the table: a registry key and every parameter that processor exposes.
struct ProcessorDefinition
{
    // Passed to createProcessor and also used as the test name's suffix, so it must be
    // alphanumeric and unique in the table.
    const char* key;
    std::vector<ParameterDefinition> parameters; ///< index order
};

// googletest calls this to print a failing row; without it googletest would dump the struct's raw
// bytes.
void PrintTo(const ProcessorDefinition& d, std::ostream* os)
{
    *os << d.key;
}

// Within a row, position is the parameter index. "Null" has an empty list, so its test checks only
// that the count is zero.
const ProcessorDefinition processorDefinitions[] = {
    { "Null", {} },
    { "SyncDelay",
      {
          { "WetLevel", 0.0f, 100.0f, 50.0f, 0 },
          { "DelayL", 2.0f, 64.0f, 4.0f, Logarithmic },
          { "DelayR", 2.0f, 64.0f, 4.0f, Logarithmic },
          { "FeedbackL", -100.0f, 100.0f, 50.0f, 0 },
          { "FeedbackR", -100.0f, 100.0f, 50.0f, 0 },
          { "CrossfeedLtoR", -100.0f, 100.0f, 0.0f, 0 },
          { "CrossfeedRtoL", -100.0f, 100.0f, 0.0f, 0 },
          { "HighpassL", 10.0f, 20000.0f, 250.0f, Logarithmic },
          { "LowpassL", 10.0f, 20000.0f, 4000.0f, Logarithmic },
          { "HighpassR", 10.0f, 20000.0f, 250.0f, Logarithmic },
          { "LowpassR", 10.0f, 20000.0f, 4000.0f, Logarithmic },
      } },
    { "LowHighCut",
      {
          { "SteepSlope", 0.0f, 1.0f, 0.0f, Toggle },
          { "LowCut", 10.0f, 25000.0f, 20.0f, Logarithmic },
          { "HighCut", 10.0f, 25000.0f, 20000.0f, Logarithmic },
      } },
    { "ParametricEqBand",
      {
          { "Freq", 10.0f, 25000.0f, 1000.0f, Logarithmic },
          { "Gain", -24.0f, 24.0f, 0.0f, 0 },
          { "Q", 0.05f, 16.0f, 1.4142135f, Logarithmic },
      } },
    { "Hushmark",
      {
          { "GainReduction", 0.0f, 100.0f, 0.0f, ReadOut | Square },
          { "Threshold", -100.0f, 0.0f, -50.0f, 0 },
          { "Hysteresis", -20.0f, 0.0f, -3.0f, 0 },
          { "Range", -100.0f, 0.0f, -12.0f, 0 },
          { "Attack", 0.0f, 100.0f, 3.0f, 0 },
          { "Hold", 0.0f, 1000.0f, 40.0f, 0 },
          { "Release", 0.0f, 10000.0f, 10.0f, Quartic },
          { "Lookahead", 0.0f, 20.0f, 0.0f, 0 },
      } },
    { "Doubler",
      {
          { "LevelDry", -60.0f, 0.0f, 0.0f, 0 },
          { "DetuneL", -100.0f, 100.0f, -5.0f, 0 },
          { "DetuneR", -100.0f, 100.0f, 5.0f, 0 },
          { "LevelL", -60.0f, 0.0f, -12.0f, 0 },
          { "LevelR", -60.0f, 0.0f, -12.0f, 0 },
          { "DelayMsL", 0.0f, 200.0f, 31.0f, 0 },
          { "DelayMsR", 0.0f, 200.0f, 41.0f, 0 },
          { "PanL", -1.0f, 1.0f, -0.25f, 0 },
          { "PanR", -1.0f, 1.0f, 0.25f, 0 },
      } },
    { "VfdnReverb",
      {
          { "Quality", 1.0f, 4.0f, 3.0f, Stepped },
          { "VelvetIn", 0.0f, 1.0f, 1.0f, Toggle },
          { "VelvetOut", 0.0f, 1.0f, 0.0f, Toggle },
          { "DryLevel", -60.0f, 20.0f, 0.0f, 0 },
          { "LateLevel", -60.0f, 20.0f, -20.0f, 0 },
          { "ERDirect", -60.0f, 20.0f, -20.0f, 0 },
          { "ERtoLate", -60.0f, 20.0f, -20.0f, 0 },
          { "PreDelay", 0.0f, 500.0f, 0.0f, Cubic },
          { "Stereo", 0.0f, 150.0f, 100.0f, 0 },
          { "ModFreq", 0.0f, 10.0f, 1.0f, Cubic },
          { "ModAmp", 0.0f, 1.0f, 0.07f, Cubic },
          { "ModType", 0.0f, 1.0f, 0.0f, Stepped },
          { "ReverbTimeMs", 100.0f, 10000.0f, 2500.0f, Cubic },
          { "LateRoomScale", 0.5f, 4.0f, 1.0f, Logarithmic },
          { "TimeLow", 50.0f, 200.0f, 100.0f, Logarithmic },
          { "TimeMid", 50.0f, 200.0f, 75.0f, Logarithmic },
          { "TimeHigh", 50.0f, 200.0f, 50.0f, Logarithmic },
          { "FeedbackTop", 500.0f, 20000.0f, 15000.0f, Logarithmic },
          { "LowMidFreq", 50.0f, 500.0f, 200.0f, Logarithmic },
          { "MidHighFreq", 1000.0f, 10000.0f, 5000.0f, Logarithmic },
          { "LowCut", 10.0f, 25000.0f, 100.0f, Logarithmic },
          { "HighCut", 10.0f, 25000.0f, 10000.0f, Logarithmic },
          { "PeakFreq", 10.0f, 25000.0f, 1000.0f, Logarithmic },
          { "PeakGain", -24.0f, 24.0f, 0.0f, 0 },
          { "PeakQ", 0.05f, 16.0f, 1.4142135f, Logarithmic },
      } },
    { "Compressor",
      {
          { "GainReduction", 0.0f, 60.0f, 0.0f, ReadOut | Square },
          { "InputGain", -40.0f, 40.0f, 0.0f, 0 },
          { "OutputGain", -40.0f, 40.0f, 0.0f, 0 },
          { "Attack", 0.0f, 200.0f, 10.0f, Square },
          { "Release", 0.0f, 5000.0f, 100.0f, Quartic },
          { "Ratio", 1.0f, 100.0f, 4.0f, Logarithmic },
          { "Threshold", -60.0f, 20.0f, -40.0f, 0 },
          { "Softknee", 0.0f, 40.0f, 6.0f, Square },
          { "SCLowCut", 10.0f, 25000.0f, 10.0f, Logarithmic },
          { "SCHighCut", 10.0f, 25000.0f, 25000.0f, Logarithmic },
          { "RmsWindowMs", 0.0f, 80.0f, 0.0f, 0 },
          { "LookAhead", 0.0f, 40.0f, 0.0f, 0 },
          { "Oversample", 0.0f, 1.0f, 0.0f, Toggle },
      } },
    { "Rotary",
      {
          { "DryLevel", -60.0f, 20.0f, -60.0f, 0 },
          { "WetLevel", -60.0f, 20.0f, 0.0f, 0 },
          { "Frequency", 0.5f, 25.0f, 6.0f, Logarithmic },
          { "VolumeAmount", 0.0f, 100.0f, 25.0f, 0 },
          { "VolumePhase", 0.0f, 360.0f, 0.0f, 0 },
          { "FilterAmount", 0.0f, 100.0f, 10.0f, 0 },
          { "FilterPhase", 0.0f, 360.0f, 0.0f, 0 },
          { "PitchAmount", 0.0f, 100.0f, 0.0f, 0 },
          { "PitchPhase", 0.0f, 360.0f, 0.0f, 0 },
          { "StereoPhase", 0.0f, 360.0f, 0.0f, 0 },
          { "WetLowCut", 10.0f, 25000.0f, 10.0f, Logarithmic },
          { "WetHighCut", 10.0f, 25000.0f, 25000.0f, Logarithmic },
      } },
    { "Sibilexer",
      {
          { "Reduction", 0.0f, 60.0f, 0.0f, ReadOut | Square },
          { "FreqLow", 100.0f, 25000.0f, 3500.0f, Logarithmic },
          { "FreqHigh", 100.0f, 25000.0f, 9000.0f, Logarithmic },
          { "ListenDetection", 0.0f, 1.0f, 0.0f, Toggle },
          { "Threshold", -120.0f, 0.0f, -40.0f, 0 },
          { "Strength", 0.5f, 8.0f, 1.0f, Logarithmic },
          { "MaxReduction", 0.0f, 60.0f, 12.0f, Cubic },
          { "Attack", 1.0f, 50.0f, 1.5f, Cubic },
          { "LookAhead", 0.0f, 40.0f, 2.0f, 0 },
      } },
    { "Intonex",
      {
          { "Attack", 0.0f, 100.0f, 50.0f, 0 },
          { "Min Pitch (Hz)", 53.4f, 440.0f, 53.4f, Logarithmic },
          { "Max Pitch (Hz)", 440.0f, 2154.0f, 2154.0f, Logarithmic },
          { "Tuning (Hz)", 300.0f, 600.0f, 440.0f, 0 },
          { "Hysteresis", 0.0f, 1.0f, 1.0f, Toggle },
          { "NoteA", 0.0f, 1.0f, 1.0f, Stepped },
          { "NoteBb", 0.0f, 1.0f, 1.0f, Stepped },
          { "NoteB", 0.0f, 1.0f, 1.0f, Stepped },
          { "NoteC", 0.0f, 1.0f, 1.0f, Stepped },
          { "NoteDb", 0.0f, 1.0f, 1.0f, Stepped },
          { "NoteD", 0.0f, 1.0f, 1.0f, Stepped },
          { "NoteEb", 0.0f, 1.0f, 1.0f, Stepped },
          { "NoteE", 0.0f, 1.0f, 1.0f, Stepped },
          { "NoteF", 0.0f, 1.0f, 1.0f, Stepped },
          { "NoteGb", 0.0f, 1.0f, 1.0f, Stepped },
          { "NoteG", 0.0f, 1.0f, 1.0f, Stepped },
          { "NoteAb", 0.0f, 1.0f, 1.0f, Stepped },
      } },
};

// Empty fixture: TestWithParam only supplies GetParam for each row of the table.
class ProcessorParameters : public testing::TestWithParam<ProcessorDefinition>
{
};

} // namespace

TEST_P(ProcessorParameters, HaveTheirNamesRangesDefaultsAndFlagsInIndexOrder)
{
    // The row is a reference into the static table and stays valid for the whole test.
    const auto& definition = GetParam();
    void* handle = createProcessor(definition.key);
    // ASSERT ends the test on failure, so processorFromHandle is never handed a null handle.
    ASSERT_NE(handle, nullptr) << definition.key << " is registered";
    ProcessorBase* p = processorFromHandle(handle);
    // The count is checked first, and as an ASSERT, so the loop never indexes past either list. An
    // extra or missing parameter stops the test here rather than shifting every later comparison.
    ASSERT_EQ(p->getNumParameters(), static_cast<int>(definition.parameters.size()));
    for (int index = 0; index < static_cast<int>(definition.parameters.size()); ++index)
    {
        const auto& expected = definition.parameters[static_cast<size_t>(index)];
        // Attaches the key, index and expected name to every failure inside the loop, for example
        // "Compressor parameter 3 Attack".
        SCOPED_TRACE(std::string(definition.key) + " parameter " + std::to_string(index) + " " + expected.name);
        ParameterInfo info;
        p->getParameterInfo(index, &info);
        EXPECT_STREQ(info.name, expected.name);
        EXPECT_EQ(info.min, expected.min);
        EXPECT_EQ(info.max, expected.max);
        EXPECT_EQ(info.flags, expected.flags);
        // The processor is freshly created, with no prepare or setParameter call, so the value
        // read here is the one it starts with. That value is what the row records as the default.
        EXPECT_EQ(p->getParameter(Parameter, index), expected.defaultValue) << "default";
    }
    // Releases the processor created from the key.
    deleteProcessor(handle);
}

// Makes one test per table row, named by the lambda after its key, for example
// Registered/ProcessorParameters.HaveTheirNamesRangesDefaultsAndFlagsInIndexOrder/Compressor.
INSTANTIATE_TEST_SUITE_P(Registered, ProcessorParameters, testing::ValuesIn(processorDefinitions),
                         [](const testing::TestParamInfo<ProcessorDefinition>& info) { return info.param.key; });

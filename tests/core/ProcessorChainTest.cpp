/*
 * Tests for ProcessorChain, which builds processors from a registry by key and runs them over
 * audio. Each test describes a chain with describe, sets it up with a channel count and sample
 * rate, then drives process with channel pointers and a PropertyChangeList. RecordingProcessor
 * instances log every prepare, reset, parameter set and process call to a shared event log, so the
 * tests can check the order, length and offset of each call. A chain must be set up before process
 * can reach any processor, and the fixture clears the log before each test so only that test's
 * events are checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "AllocationCounter.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "TestProcessors.h"

using namespace orvane::dspprocessors;
using namespace velmora_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

using ChainData = ProcessorChain::ChainData;
using ChangeList = ProcessorChain::PropertyChangeList;

// Builds a ChainData holding only the given processor entries; their order is the description
// order that change targets refer to.
ChainData describe(std::initializer_list<ProcessorChain::ProcessorData> processors)
{
    ChainData data;
    data.processors = processors;
    return data;
}

class Chain : public testing::Test
{
protected:
    // The event log is shared by every RecordingProcessor, so it is emptied here to keep one
    // test's events out of the next.
    void SetUp() override { clearLog(); }

    // Looks up the processor behind the handle at a position among built processors. That position
    // can differ from the description position when entries are skipped. at throws if the position
    // is past the end.
    RecordingProcessor& recorderAt(ProcessorChain& chain, size_t position)
    {
        return *dynamic_cast<RecordingProcessor*>(registry.processorFromHandle(chain.getHandles().at(position)));
    }

    ProcessorRegistry registry { testRegistrations, std::size(testRegistrations) };
};

} // namespace

TEST_F(Chain, NewChainLeavesAudioUnchanged)
{
    ProcessorChain chain(registry);
    EXPECT_EQ(chain.getNumChannels(), 0);
    EXPECT_DOUBLE_EQ(chain.getSampleRate(), 48000.0);
    std::vector<float> left(64, 0.5f), right(64, -0.5f);
    float* channels[2] = { left.data(), right.data() };
    chain.process(channels, 64, {});
    EXPECT_FLOAT_EQ(left[63], 0.5f);
    EXPECT_FLOAT_EQ(right[0], -0.5f);
}

TEST_F(Chain, SetupPreparesSetsFixedValuesAndResets)
{
    ProcessorChain chain(registry);
    // Only entries whose two values are equal are fixed values; ranged ones leave the processor's
    // default. Names are matched without regard to case, and unknown names are ignored.
    chain.setup(describe({ { "recorder",
                             { { "gain", 0.5f, 0.5f },      // lower-case name: sets "Gain"
                               { "Freq", 100.0f, 1000.0f }, // ranged: left at its default
                               { "NoSuchParam", 3.0f, 3.0f } } } }),
                2, 44100.0);
    ASSERT_EQ(chain.getHandles().size(), 1u);
    auto& p = recorderAt(chain, 0);
    EXPECT_FLOAT_EQ(p.getParameter(Parameter, 0), 0.5f);
    EXPECT_FLOAT_EQ(p.getParameter(Parameter, 1), 1000.0f);
    EXPECT_FLOAT_EQ(p.getParameter(Parameter, 2), 5.0f); // duplicate lower-case name: the lower index keeps it
    EXPECT_EQ(p.preparedChannels, 2);

    const auto& log = eventLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front().type, RecordedEvent::Prepare);
    // Setup prepares each processor with a block size of 1024, the same length process later
    // splits long blocks into.
    EXPECT_EQ(log.front().numSamples, 1024); // the block size given to prepare
    EXPECT_EQ(log.back().type, RecordedEvent::Reset);
}

TEST_F(Chain, LaterDuplicateParamWins)
{
    ProcessorChain chain(registry);
    // When two entries name the same parameter in different case, the later one is applied last
    // and so its value stays.
    chain.setup(describe({ { "Recorder", { { "Gain", 0.25f, 0.25f }, { "GAIN", 1.5f, 1.5f } } } }), 1, 48000.0);
    EXPECT_FLOAT_EQ(recorderAt(chain, 0).getParameter(Parameter, 0), 1.5f);
}

TEST_F(Chain, UnknownKeyKeepsDescriptionPositions)
{
    ProcessorChain chain(registry);
    // The unknown key and the entry keyed "Broken" build no processor. So two handles exist, but
    // description positions 0 and 3 still map to them.
    chain.setup(describe({ { "Recorder", {} }, { "NoSuchEffect", {} }, { "Broken", {} }, { "Recorder", {} } }), 2,
                48000.0);
    ASSERT_EQ(chain.getHandles().size(), 2u);
    EXPECT_EQ(chain.getHandleForDescriptionPosition(0), chain.getHandles()[0]);
    EXPECT_EQ(chain.getHandleForDescriptionPosition(1), nullptr);
    EXPECT_EQ(chain.getHandleForDescriptionPosition(3), chain.getHandles()[1]);

    // A change for description entry 3 reaches the second processor; one for the unknown entry 1 reaches nobody.
    ChangeList changes;
    // The positions in these changes are description positions. Entry 3 is the second built
    // processor, while entries 1 and 2 have no handle and are dropped.
    changes.appendPropertyChange(0, 3, Parameter, 0, 2.0f);
    changes.appendPropertyChange(0, 1, Parameter, 0, 0.0f);
    changes.appendPropertyChange(0, 2, Parameter, 0, 0.0f);
    std::vector<float> left(8, 1.0f), right(8, 1.0f);
    float* channels[2] = { left.data(), right.data() };
    chain.process(channels, 8, changes);

    EXPECT_FLOAT_EQ(recorderAt(chain, 0).getParameter(Parameter, 0), 1.0f);
    EXPECT_FLOAT_EQ(recorderAt(chain, 1).getParameter(Parameter, 0), 2.0f);
    // The first recorder keeps gain 1 and the second has gain 2, so 1 x 1 x 2 = 2.
    EXPECT_FLOAT_EQ(left[7], 2.0f);
}

TEST_F(Chain, LongBlockRunsInSubBlocksOf1024)
{
    ProcessorChain chain(registry);
    chain.setup(describe({ { "Recorder", {} }, { "Recorder", {} } }), 2, 48000.0);
    clearLog();

    std::vector<float> left(2500, 1.0f), right(2500, 1.0f);
    float* channels[2] = { left.data(), right.data() };
    // 2500 samples run as 1024 + 1024 + 452. Each sub-block goes through both processors before
    // the next starts, which gives the interleaved order checked below.
    chain.process(channels, 2500, {});

    const auto calls = eventsOfType(RecordedEvent::Process);
    ASSERT_EQ(calls.size(), 6u);
    const int expectedLength[] = { 1024, 1024, 452 };
    const int expectedOffset[] = { 0, 1024, 2048 };
    for (size_t i = 0; i < 3; ++i)
        for (size_t processor = 0; processor < 2; ++processor)
        {
            const auto& call = calls[i * 2 + processor];
            EXPECT_EQ(call.numSamples, expectedLength[i]);
            EXPECT_EQ(call.channel0, left.data() + expectedOffset[i]);
            EXPECT_EQ(call.channel1, right.data() + expectedOffset[i]);
        }
    // Sub-block offsets are added to copies of the channel pointers, never to the array the caller
    // passed.
    EXPECT_EQ(channels[0], left.data()); // the caller's array is never written
}

TEST_F(Chain, ChangesApplyAtTheirPositions)
{
    ProcessorChain chain(registry);
    chain.setup(describe({ { "Recorder", {} } }), 2, 48000.0);
    clearLog();

    ChangeList changes;
    changes.appendPropertyChange(0, 0, Parameter, 0, 0.5f);
    changes.appendPropertyChange(300, 0, Parameter, 0, 2.0f);
    std::vector<float> left(1000, 1.0f), right(1000, 1.0f);
    float* channels[2] = { left.data(), right.data() };
    // The change at sample 300 splits the block. The first 300 samples see gain 0.5, and the
    // remaining 700 start at left + 300 with gain 2.
    chain.process(channels, 1000, changes);

    const auto& log = eventLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].type, RecordedEvent::ParameterSet);
    EXPECT_FLOAT_EQ(log[0].value, 0.5f);
    EXPECT_EQ(log[1].type, RecordedEvent::Process);
    EXPECT_EQ(log[1].numSamples, 300);
    EXPECT_EQ(log[2].type, RecordedEvent::ParameterSet);
    EXPECT_FLOAT_EQ(log[2].value, 2.0f);
    EXPECT_EQ(log[3].type, RecordedEvent::Process);
    EXPECT_EQ(log[3].numSamples, 700);
    EXPECT_EQ(log[3].channel0, left.data() + 300);

    EXPECT_FLOAT_EQ(left[299], 0.5f);
    EXPECT_FLOAT_EQ(left[300], 2.0f);
}

TEST_F(Chain, ChangeTargets)
{
    ProcessorChain chain(registry);
    chain.setup(describe({ { "Recorder", {} }, { "Recorder", {} } }), 2, 48000.0);

    ChangeList changes;
    // A target of -1 means every processor. A Tempo change carries index -1 and is read back at
    // index 0.
    changes.appendPropertyChange(0, -1, Parameter, 0, 0.5f); // every processor
    changes.appendPropertyChange(0, 5, Parameter, 0, 2.0f);  // beyond the chain: dropped
    changes.appendPropertyChange(0, -1, Tempo, -1, 95.0f);
    changes.appendPropertyChange(2000, 0, Parameter, 0, 1.5f); // beyond the block: never applied
    std::vector<float> left(16, 1.0f), right(16, 1.0f);
    float* channels[2] = { left.data(), right.data() };
    chain.process(channels, 16, changes);

    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_FLOAT_EQ(recorderAt(chain, i).getParameter(Parameter, 0), 0.5f);
        EXPECT_FLOAT_EQ(recorderAt(chain, i).getParameter(Tempo, 0), 95.0f);
    }
    // Two recorders in series, each at gain 0.5: 1 x 0.5 x 0.5 = 0.25.
    EXPECT_FLOAT_EQ(left[0], 0.25f);
}

TEST_F(Chain, ZeroSamplesAppliesStartChangesOnly)
{
    ProcessorChain chain(registry);
    chain.setup(describe({ { "Recorder", {} } }), 2, 48000.0);
    clearLog();
    ChangeList changes;
    changes.appendPropertyChange(0, 0, Parameter, 0, 0.5f);
    // With zero samples only changes at position 0 fall inside the block, so the change at
    // position 1 stays unapplied. No processor runs, and the null channels are never read.
    changes.appendPropertyChange(1, 0, Parameter, 0, 0.75f);
    float* channels[2] = { nullptr, nullptr };
    chain.process(channels, 0, changes);
    EXPECT_EQ(eventsOfType(RecordedEvent::Process).size(), 0u);
    EXPECT_FLOAT_EQ(recorderAt(chain, 0).getParameter(Parameter, 0), 0.5f);
}

TEST_F(Chain, MonoChainPassesNullSecondChannel)
{
    ProcessorChain chain(registry);
    chain.setup(describe({ { "Recorder", {} } }), 1, 48000.0);
    clearLog();
    std::vector<float> mono(1500, 1.0f);
    float other = 7.0f;
    // In a mono chain the second processor pointer is replaced by null for every sub-block,
    // including the second one at offset 1024.
    float* channels[2] = { mono.data(), &other }; // a second pointer the chain must not use
    chain.process(channels, 1500, {});
    const auto calls = eventsOfType(RecordedEvent::Process);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].channel1, nullptr);
    EXPECT_EQ(calls[1].channel1, nullptr);
    EXPECT_EQ(calls[1].channel0, mono.data() + 1024);
    EXPECT_FLOAT_EQ(other, 7.0f);
}

TEST_F(Chain, NullChannelPointersNeverReachProcessors)
{
    ProcessorChain chain(registry);
    chain.setup(describe({ { "Recorder", {} } }), 2, 48000.0);
    clearLog();
    std::vector<float> left(64, 1.0f);
    // A chain set up for two channels skips processing entirely when either pointer is null.
    float* channels[2] = { left.data(), nullptr };
    chain.process(channels, 64, {});
    EXPECT_EQ(eventsOfType(RecordedEvent::Process).size(), 0u);
}

TEST_F(Chain, BadFormatIsReported)
{
    ProcessorChain chain(registry);
    CaptureStderr();
    // Three channels and a zero rate each trigger an assertion that is reported to stderr. Setup
    // still returns, so the test can read the report.
    chain.setup({}, 3, 0.0);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("Assertion 'numChannels == 1 || numChannels == 2' failed (DEBUG)"), std::string::npos);
    EXPECT_NE(report.find("Assertion 'sampleRate > 0.0' failed (DEBUG)"), std::string::npos);
}

TEST_F(Chain, DestructionAndSetupDeleteProcessors)
{
    const int before = liveRecorders();
    {
        ProcessorChain chain(registry);
        chain.setup(describe({ { "Recorder", {} }, { "Recorder", {} } }), 2, 48000.0);
        EXPECT_EQ(liveRecorders(), before + 2);
        // A second setup deletes the processors of the first: two live recorders drop to one.
        chain.setup(describe({ { "Recorder", {} } }), 2, 48000.0);
        EXPECT_EQ(liveRecorders(), before + 1);
        // A move transfers the processors without building new ones. After both chains leave
        // scope, only the moved-to chain's recorder remains to be deleted.
        ProcessorChain moved(std::move(chain));
        EXPECT_EQ(liveRecorders(), before + 1);
    }
    EXPECT_EQ(liveRecorders(), before);
}

TEST_F(Chain, ProcessAllocatesNothing)
{
    ProcessorChain chain(registry);
    chain.setup(describe({ { "Recorder", {} }, { "Null", {} }, { "Recorder", {} } }), 2, 48000.0);
    ChangeList changes;
    changes.appendPropertyChange(0, -1, Parameter, 0, 0.9f);
    changes.appendPropertyChange(0, 2, Parameter, 1, 440.0f);
    changes.appendPropertyChange(100, -1, Tempo, -1, 100.0f);
    std::vector<float> left(3000, 1.0f), right(3000, 1.0f);
    float* channels[2] = { left.data(), right.data() };
    // The recorders append to the event log while processing, so it is reserved first. Otherwise
    // its growth would count as an allocation made by process.
    eventLog().reserve(eventLog().size() + 100);

    ScopedAllocationCounter counter;
    chain.process(channels, 3000, changes);
    EXPECT_EQ(counter.count(), 0u);
}

TEST(PropertyChangeList, BackwardsPositionIsReportedAndStillAppended)
{
    ProcessorChain::PropertyChangeList list;
    list.appendPropertyChange(300, 0, 0, 0, 1.0f);
    CaptureStderr();
    // A change earlier than the last one breaks the ascending-position rule. It is reported
    // through an assertion, but the change is still appended.
    list.appendPropertyChange(0, 0, 0, 1, 2.0f);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("Assertion 'changes.size() == 0 || samplePos >= changes.back().samplePosition' failed"),
              std::string::npos);
    ASSERT_EQ(list.changes.size(), 2u);
    EXPECT_EQ(list.changes[1].parameterIndex, 1);
}

struct AmountCase
{
    float value0, value1;
    int flags;
    float amount;
    float expected;
};

class ValueForAmount : public testing::TestWithParam<AmountCase>
{
};

TEST_P(ValueForAmount, FollowsTheFlaggedCurve)
{
    const auto& c = GetParam();
    // The tolerance is relative, 1e-5 of the expected value, plus an absolute 1e-5 so that an
    // expected 0 still has a margin.
    EXPECT_NEAR(valueForAmount({ "p", c.value0, c.value1 }, c.flags, c.amount), c.expected,
                std::abs(c.expected) * 1e-5f + 1e-5f);
}

constexpr float nanAmount = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Curves, ValueForAmount,
    testing::Values(AmountCase { 0, 100, 0, 50, 50 },                                         // linear
                    AmountCase { 0, 100, Square, 50, 25 },                                    // 100 * 0.5^2
                    AmountCase { 0, 100, Cubic, 50, 12.5f },                                  // 100 * 0.5^3
                    AmountCase { 0, 100, Quartic, 50, 6.25f },                                // 100 * 0.5^4
                    AmountCase { 100, 10000, Logarithmic, 50, 1000 },                         // geometric mean
                    AmountCase { 100, 10000, Logarithmic | Square, 50, 1000 },                // bit 2 tested first
                    AmountCase { 0, 100, Square | Cubic, 50, 25 },                            // bit 4 before bit 8
                    AmountCase { 0, 100, ReadOut | Stepped | Toggle, 50, 50 },                // other bits are linear
                    AmountCase { 0, -15, 0, 20, -3 }, AmountCase { 10, 0, Square, 50, 7.5f }, // 10 - 10 * 0.25
                    AmountCase { 0, 100, 0, 150, 100 },                                       // above 100: value1
                    AmountCase { 0, 100, Square, -20, 0 },                                    // below 0: value0
                    AmountCase { 5, 100, 0, nanAmount, 5 },                                   // NaN: value0
                    AmountCase { 20, 20000, Logarithmic, 0, 20 }, AmountCase { 20, 20000, Logarithmic, 100, 20000 }));

/*
 * Tests the processor base and its registry. Parameters are clamped into their ranges, in either
 * order and for NaN, and a change is notified only when the stored value changes. The tempo is
 * stored without clamping, indices out of range and unknown kinds are ignored, and parameter
 * records are filled or left alone. NullProcessor passes audio through. The registry matches whole
 * keys without regard to letter case and reports stale or foreign handles on stderr. Deleting a
 * processor runs its destructor while another thread is still free to look up handles in the same
 * registry.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "TestProcessors.h"

using namespace orvane::dspprocessors;
using namespace velmora_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

/** A processor with ranges chosen for the clamping rules; counts parameterChanged calls. */
class RangeProcessor : public Processor
{
public:
    // Indices 0, 1 and 3 are defined and 2 is not, so the list grows across the gap to four
    // entries. Index 1 lists its range high to low.
    RangeProcessor()
    {
        defineParameter(0, "Freq", { 20.0f, 20000.0f }, 1000.0f, 0);
        defineParameter(1, "Reversed", { 100.0f, -100.0f }, 0.0f, 0);
        defineParameter(3, "A parameter name of forty characters long", { 0.0f, 1.0f }, 0.5f, 0);
    }
    void process(float**, int) override {}
    // Counts notifications and keeps the last one, so tests can tell whether a set changed the
    // stored value.
    void parameterChanged(int index, float value) override
    {
        ++changes;
        lastIndex = index;
        lastValue = value;
    }
    void tempoChanged(float bpm) override
    {
        ++tempoChanges;
        lastTempo = bpm;
    }
    int changes = 0, lastIndex = -1, tempoChanges = 0;
    float lastValue = 0.0f, lastTempo = 0.0f;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

struct ClampCase
{
    int index;
    float value;
    float stored;
};

class ProcessorClamp : public testing::TestWithParam<ClampCase>
{
};

// Every case below changes the stored value, so each set gives exactly one notification, carrying
// the clamped value. NaN is stored as the upper end of the range in both orders: 20000 for Freq
// and 100 for the reversed range.
TEST_P(ProcessorClamp, StoresValueClampedIntoRange)
{
    RangeProcessor p;
    p.setParameter(Parameter, GetParam().index, GetParam().value);
    EXPECT_FLOAT_EQ(p.getParameter(Parameter, GetParam().index), GetParam().stored);
    EXPECT_EQ(p.changes, 1);
    EXPECT_EQ(p.lastIndex, GetParam().index);
    EXPECT_FLOAT_EQ(p.lastValue, GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Ranges, ProcessorClamp,
                         testing::Values(ClampCase { 0, 5.0f, 20.0f }, ClampCase { 0, 30000.0f, 20000.0f },
                                         ClampCase { 0, kNaN, 20000.0f }, ClampCase { 0, 440.0f, 440.0f },
                                         ClampCase { 0, -INFINITY, 20.0f }, ClampCase { 1, 150.0f, 100.0f },
                                         ClampCase { 1, -150.0f, -100.0f }, ClampCase { 1, 7.0f, 7.0f },
                                         ClampCase { 1, kNaN, 100.0f }));

TEST(Processor, SettingTheStoredValueAgainChangesNothing)
{
    RangeProcessor p;
    // 1000 is already stored, so nothing is notified; 25000 then clamps to the 20000 stored by the
    // line before and is not notified either.
    p.setParameter(Parameter, 0, 1000.0f); // the default
    EXPECT_EQ(p.changes, 0);
    p.setParameter(Parameter, 0, 30000.0f);
    p.setParameter(Parameter, 0, 25000.0f); // clamps to the same stored value
    EXPECT_EQ(p.changes, 1);
    p.setParameter(Parameter, 1, 0.0f); // reversed range, default 0
    EXPECT_EQ(p.changes, 1);
}

// Tempo starts at 120, ignores the index (-1, 0 and 7 all work), takes 1000 unclamped and notifies
// only on a real change. The count of 2 is for 90 and 1000: a repeated 90, and a NaN that compares
// unordered with 1000, notify nothing.
TEST(Processor, TempoIsStoredUnclampedAndNotifiedOnce)
{
    RangeProcessor p;
    EXPECT_FLOAT_EQ(p.getParameter(Tempo, 0), 120.0f);
    p.setParameter(Tempo, -1, 90.0f);
    p.setParameter(Tempo, -1, 90.0f);
    EXPECT_EQ(p.tempoChanges, 1);
    EXPECT_FLOAT_EQ(p.lastTempo, 90.0f);
    EXPECT_FLOAT_EQ(p.getParameter(Tempo, 7), 90.0f);
    p.setParameter(Tempo, 0, 1000.0f);
    EXPECT_FLOAT_EQ(p.getParameter(Tempo, 0), 1000.0f);
    p.setParameter(Tempo, 0, kNaN); // unordered counts as equal
    EXPECT_EQ(p.tempoChanges, 2);
}

TEST(Processor, OutOfRangeIndicesAndUnknownKindsAreIgnored)
{
    RangeProcessor p;
    const int count = p.getNumParameters();
    // Index 2 was never defined but is counted, because defining index 3 grew the list.
    EXPECT_EQ(count, 4); // index 2 was made by growing the list
    // Only Parameter and Tempo kinds are acted on; reads outside the list or of an unknown kind
    // return 0.
    p.setParameter(2 /* unknown kind */, 0, 50.0f);
    p.setParameter(Parameter, count, 50.0f);
    p.setParameter(Parameter, -1, 50.0f);
    EXPECT_EQ(p.changes, 0);
    EXPECT_FLOAT_EQ(p.getParameter(Parameter, -1), 0.0f);
    EXPECT_FLOAT_EQ(p.getParameter(Parameter, count), 0.0f);
    EXPECT_FLOAT_EQ(p.getParameter(5, 0), 0.0f);
}

TEST(Processor, GrownEntryHasDefaultDescription)
{
    RangeProcessor p;
    ParameterInfo info;
    info.min = -9.0f;
    // The gap entry gets a full default record: empty name, range 0 to 1, value 0. Its min of 0
    // overwrites the -9 set just before.
    p.getParameterInfo(2, &info);
    EXPECT_STREQ(info.name, "");
    EXPECT_FLOAT_EQ(info.min, 0.0f);
    EXPECT_FLOAT_EQ(info.max, 1.0f);
    EXPECT_FLOAT_EQ(p.getParameter(Parameter, 2), 0.0f);
}

TEST(Processor, ParameterInfoCutsNameTo31CharactersAndLeavesRecordForBadIndex)
{
    RangeProcessor p;
    ParameterInfo info;
    p.getParameterInfo(3, &info);
    // The 41-character name comes back cut to its first 31 characters.
    EXPECT_EQ(std::string(info.name), std::string("A parameter name of forty characters long").substr(0, 31));

    ParameterInfo untouched;
    std::snprintf(untouched.name, sizeof(untouched.name), "keep");
    untouched.min = -3.0f;
    untouched.flags = 77;
    // An index past the end or below 0 leaves the whole record as the caller set it.
    p.getParameterInfo(4, &untouched);
    p.getParameterInfo(-1, &untouched);
    EXPECT_STREQ(untouched.name, "keep");
    EXPECT_FLOAT_EQ(untouched.min, -3.0f);
    EXPECT_EQ(untouched.flags, 77);
}

TEST(NullProcessor, HasNoParametersAndPassesAudio)
{
    NullProcessor p;
    EXPECT_EQ(p.getNumParameters(), 0);
    // NullProcessor accepts any layout, even unequal channel counts, a negative rate and a zero
    // block size.
    EXPECT_TRUE(p.prepare(5, 3, -1.0, 0));
    float left[4] = { 1, -2, 3, -4 }, right[4] = { 0.5f, 0.25f, 0, 1 };
    float* channels[2] = { left, right };
    p.process(channels, 4);
    EXPECT_FLOAT_EQ(left[1], -2.0f);
    EXPECT_FLOAT_EQ(right[3], 1.0f);
    // Starts from 99 and true to show that getProcessingInfo overwrites both fields.
    ProcessingInfoStruct info { 99, true };
    p.getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, 0);
    EXPECT_FALSE(info.tempoSynced);
}

struct KeyCase
{
    const char* name;
    bool found;
};

class RegistryKey : public testing::TestWithParam<KeyCase>
{
};

// Only the whole key matches, in any case: a prefix, a longer string and the empty string are not
// found, and neither is "Broken"; "null" is found.
TEST_P(RegistryKey, MatchesWholeKeyIgnoringCase)
{
    auto registry = makeTestRegistry();
    void* handle = registry.createProcessor(GetParam().name);
    EXPECT_EQ(handle != nullptr, GetParam().found);
    if (handle != nullptr)
        registry.deleteProcessor(handle);
}

INSTANTIATE_TEST_SUITE_P(Keys, RegistryKey,
                         testing::Values(KeyCase { "Recorder", true }, KeyCase { "RECORDER", true },
                                         KeyCase { "recorder", true }, KeyCase { "Record", false },
                                         KeyCase { "Recorders", false }, KeyCase { "", false },
                                         KeyCase { "Broken", false }, KeyCase { "null", true }));

// The handle for "recorder" is a RecordingProcessor, the type of the first row that matches.
TEST(Registry, FirstMatchingRowWins)
{
    auto registry = makeTestRegistry();
    void* handle = registry.createProcessor("recorder");
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(dynamic_cast<RecordingProcessor*>(registry.processorFromHandle(handle)), nullptr);
    registry.deleteProcessor(handle);
}

TEST(Registry, ShippedTableCreatesNullProcessorByAnyCase)
{
    void* handle = createProcessor("NULL");
    ASSERT_NE(handle, nullptr);
    EXPECT_NE(dynamic_cast<NullProcessor*>(processorFromHandle(handle)), nullptr);
    deleteProcessor(handle);
    // "Nul" is a prefix of the key and creates nothing.
    EXPECT_EQ(createProcessor("Nul"), nullptr);
}

// Deleting a handle once destroys its processor; a lookup or second delete of that handle returns
// nullptr or does nothing, and reports the failed check on stderr. Deleting nullptr prints
// nothing.
TEST(Registry, DeletedHandleIsReportedAndLeftAlone)
{
    auto registry = makeTestRegistry();
    const int liveBefore = liveRecorders();
    void* handle = registry.createProcessor("Recorder");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(liveRecorders(), liveBefore + 1);
    registry.deleteProcessor(handle);
    EXPECT_EQ(liveRecorders(), liveBefore);

    CaptureStderr();
    EXPECT_EQ(registry.processorFromHandle(handle), nullptr);
    std::string report = GetCapturedStderr();
    // The report must begin with this exact line.
    EXPECT_EQ(report.rfind("Assertion 'processorsCreated.find(handle) != processorsCreated.end()' failed (DEBUG)\n", 0),
              0u);
    EXPECT_NE(report.find("  with message: dspprocessors: accessing a processor handle not created by "
                          "dspprocessors.\n\n"),
              std::string::npos);

    CaptureStderr();
    registry.deleteProcessor(handle);
    report = GetCapturedStderr();
    EXPECT_NE(report.find("  with message: dspprocessors: trying to delete a processor not created by "
                          "dspprocessors.\n\n"),
              std::string::npos);
    EXPECT_EQ(liveRecorders(), liveBefore);

    CaptureStderr();
    registry.deleteProcessor(nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// Handles belong to the registry that made them: another registry neither finds them nor stays
// silent about the lookup.
TEST(Registry, HandleOfAnotherRegistryIsNotLive)
{
    auto first = makeTestRegistry();
    auto second = makeTestRegistry();
    void* handle = first.createProcessor("Recorder");
    CaptureStderr();
    EXPECT_EQ(second.processorFromHandle(handle), nullptr);
    EXPECT_NE(GetCapturedStderr(), "");
    first.deleteProcessor(handle);
}

namespace
{

/** Its destructor waits, as one that releases FFT plans waits for the planner lock every plug-in in the process
    shares, until another thread has looked up a processor in the same registry (or two seconds have passed). */
class SlowToDestroy : public ProcessorBase
{
public:
    // Marks that destruction has started, wakes the test thread, then waits up to two seconds for
    // its lookup; wait_for releases the mutex while waiting, so that thread can take it.
    ~SlowToDestroy() override
    {
        std::unique_lock<std::mutex> lock(mutex());
        destroying() = true;
        changed().notify_all();
        lookedUpMeanwhile() = changed().wait_for(lock, std::chrono::seconds(2), [] { return lookupDone(); });
    }
    void process(float**, int) override {}

    // Function-local statics: one mutex, condition and set of flags shared by every instance and
    // by the test thread.
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& changed()
    {
        static std::condition_variable c;
        return c;
    }
    static bool& destroying()
    {
        static bool b = false;
        return b;
    }
    static bool& lookupDone()
    {
        static bool b = false;
        return b;
    }
    static bool& lookedUpMeanwhile()
    {
        static bool b = false;
        return b;
    }
};

ProcessorBase* makeSlowToDestroy()
{
    return new SlowToDestroy();
}
ProcessorBase* makeNullForSlowTest()
{
    return new NullProcessor();
}

} // namespace

// Uses its own two-row registry, so the slow processor is created only here.
TEST(Registry, DestroysAProcessorOutsideItsMutex)
{
    static const ProcessorRegistration table[] = { { "Slow", &makeSlowToDestroy }, { "Null", &makeNullForSlowTest } };
    ProcessorRegistry registry(table, std::size(table));
    void* slow = registry.createProcessor("Slow");
    void* other = registry.createProcessor("Null");
    ASSERT_NE(slow, nullptr);

    // Waits until the destructor has started, then looks up the other handle while that destructor
    // is still waiting. If the lookup had to wait for deleteProcessor to return, the destructor
    // would time out after two seconds first and leave lookedUpMeanwhile false.
    std::thread lookup(
        [&]
        {
            {
                std::unique_lock<std::mutex> lock(SlowToDestroy::mutex());
                SlowToDestroy::changed().wait(lock, [] { return SlowToDestroy::destroying(); });
            }
            // The lookup runs without holding SlowToDestroy's mutex, so it blocks only if the
            // registry itself is locked.
            const bool found = registry.processorFromHandle(other) != nullptr;
            std::lock_guard<std::mutex> lock(SlowToDestroy::mutex());
            SlowToDestroy::lookupDone() = found;
            SlowToDestroy::changed().notify_all();
        });
    registry.deleteProcessor(slow);
    lookup.join();
    EXPECT_TRUE(SlowToDestroy::lookedUpMeanwhile()) << "a lookup waited for a destructor to finish";

    CaptureStderr();
    // The report this lookup prints is captured and thrown away.
    EXPECT_EQ(registry.processorFromHandle(slow), nullptr) << "the destroyed handle is no longer live";
    GetCapturedStderr();
    registry.deleteProcessor(other);
}

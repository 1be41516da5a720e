/*
 * Tests Signal, a multi-channel buffer with 64-byte aligned channels whose storage is shared
 * between copies until one of them is written, and ComplexSignal32, its complex form with polar
 * conversion, along with the free vector functions. Debug assertions print "Assertion
 * '<expression>' failed (DEBUG)" to stderr and execution goes on, so reportsOf captures stderr
 * around a call and reported looks for one expression in it. numbered gives every value its own
 * non-zero number, so any misplaced read or write shows. Parameterised suites run every writing
 * operation against shared copies, growth shapes against capacity, and each vector function
 * against zero, negative and null inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Source/Utils/DSP/Signals.h"
#include "core/AllocationCounter.h"

using namespace orvane::audio;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

using C = std::complex<float>;

/** Runs f and returns what it reported through the assertion routine. */
std::string reportsOf(const std::function<void()>& f)
{
    // Uses gtest's internal stderr capture; only what f prints between these two calls is
    // returned.
    CaptureStderr();
    f();
    return GetCapturedStderr();
}

bool reported(const std::string& reports, const std::string& expression)
{
    // The closing quote is part of the pattern, so a longer expression that starts the same way
    // does not match.
    return reports.find("Assertion '" + expression + "' failed (DEBUG)") != std::string::npos;
}

/** A signal whose value at (c, i) is 100 c + i + 1: every value distinct and non-zero. */
Signal<float> numbered(int numChannels, int numPoints)
{
    // For example, channel 1 at index 3 holds 104, the value the allocation test passes as its
    // before-value.
    Signal<float> s(numChannels, numPoints, 0.0f);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numPoints; ++i)
            s.getWritableChannel(c)[i] = static_cast<float>(100 * c + i + 1);
    return s;
}

std::vector<float> channelValues(const Signal<float>& s, int c)
{
    const float* p = s[c];
    // Copies only the counted points, so values kept in storage beyond getNumOfDataPoints are not
    // compared.
    return std::vector<float>(p, p + s.getNumOfDataPoints());
}

bool isAligned(const void* p)
{
    // The 64-byte boundary required of every channel start.
    return reinterpret_cast<std::uintptr_t>(p) % 64 == 0;
}

} // namespace

//==============================================================================
TEST(Signal, DefaultHasNothing)
{
    Signal<float> s;
    EXPECT_EQ(s.getNumOfChannels(), 0);
    EXPECT_EQ(s.getNumOfDataPoints(), 0);
    // Channel 0 of an empty signal fails the upper-bound check and reads as null.
    std::string reports = reportsOf([&] { EXPECT_EQ(s[0], nullptr); });
    EXPECT_TRUE(reported(reports, "channelIndex < m_numOfChannels")) << reports;
    // The writable accessor gives null as well; its report is not checked here.
    EXPECT_EQ(s.getWritableChannel(0), nullptr);
}

TEST(Signal, ConstructorMakesAlignedChannelsSetToTheValue)
{
    const Signal<float> zeros(3, 37, 0.0f);
    const Signal<float> halves(2, 5, 0.5f);
    EXPECT_EQ(zeros.getNumOfChannels(), 3);
    EXPECT_EQ(zeros.getNumOfDataPoints(), 37);
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_TRUE(isAligned(zeros[c]));
        EXPECT_EQ(channelValues(zeros, c), std::vector<float>(37, 0.0f));
    }
    // Distinct channels get distinct storage.
    EXPECT_NE(zeros[0], zeros[1]);
    EXPECT_EQ(channelValues(halves, 1), std::vector<float>(5, 0.5f));

    // The float fill value builds a complex zero.
    const ComplexSignal32 spectrum(2, 9, 0.0f);
    EXPECT_TRUE(isAligned(spectrum[1]));
    EXPECT_EQ(spectrum[1][8], C(0.0f, 0.0f));
}

TEST(Signal, NegativeCountsAreReportedAndLeaveNoValues)
{
    std::string reports = reportsOf(
        []
        {
            // Built inside reportsOf so the constructor's report is captured; the negative point
            // count becomes 0 while the channel count stays 2.
            const Signal<float> s(2, -5, 0.0f);
            EXPECT_EQ(s.getNumOfDataPoints(), 0);
            EXPECT_EQ(s.getNumOfChannels(), 2);
        });
    EXPECT_TRUE(reported(reports, "numOfDataPoints >= 0")) << reports;

    Signal<float> s = numbered(1, 4);
    // A negative channel count leaves no channels.
    reports = reportsOf([&] { s.ensureDimensions(-1, 4); });
    EXPECT_TRUE(reported(reports, "numOfChannels >= 0")) << reports;
    EXPECT_EQ(s.getNumOfChannels(), 0);
    reports = reportsOf([&] { s.ensureDimensions(1, -3); });
    EXPECT_TRUE(reported(reports, "numOfDataPoints >= 0")) << reports;
    EXPECT_EQ(s.getNumOfDataPoints(), 0);
    // Clearing a signal with no values must not throw.
    EXPECT_NO_THROW(s.clear());
}

TEST(Signal, ReadingAccessorReportsIndicesOutOfRangeAndGivesNull)
{
    const Signal<float> s(2, 4, 0.0f);
    std::string reports = reportsOf([&] { EXPECT_EQ(s[-1], nullptr); });
    EXPECT_TRUE(reported(reports, "channelIndex >= 0")) << reports;
    reports = reportsOf([&] { EXPECT_EQ(s[2], nullptr); });
    EXPECT_TRUE(reported(reports, "channelIndex < m_numOfChannels")) << reports;
    // A valid index prints nothing at all.
    EXPECT_EQ(reportsOf([&] { EXPECT_NE(s[1], nullptr); }), "");
}

TEST(Signal, WritableChannelNeverHandsOutMissingStorage)
{
    Signal<float> s(2, 4, 0.0f);
    // The storage has room for two channels of four; a signal shaped smaller must not reach past its counts.
    s.ensureDimensions(1, 4);
    // Index 1 still fits the storage but not the current channel count of 1, so it is refused like
    // -1 and 2.
    EXPECT_EQ(s.getWritableChannel(-1), nullptr);
    EXPECT_EQ(s.getWritableChannel(1), nullptr);
    EXPECT_EQ(s.getWritableChannel(2), nullptr);
    EXPECT_NE(s.getWritableChannel(0), nullptr);
}

//==============================================================================
TEST(Signal, EnsureDimensionsSmallerKeepsStorageAndContent)
{
    Signal<float> s = numbered(2, 8);
    // Channel 1's pointer before shrinking, compared after growing back.
    const float* before = s[1];
    s.ensureDimensions(1, 5);
    EXPECT_EQ(s.getNumOfChannels(), 1);
    EXPECT_EQ(s.getNumOfDataPoints(), 5);
    s.ensureDimensions(2, 8); // back within the capacity: the same storage with its old content
    EXPECT_EQ(s[1], before);
    // The values from before the shrink are all still there.
    EXPECT_EQ(channelValues(s, 1), channelValues(numbered(2, 8), 1));
}

// A target shape from the 2 x 8 start, and whether channel 0 keeps its storage.
struct GrowthCase
{
    const char* name;
    int channels;
    int points;
    bool keepsStorage;
};

class SignalGrowth : public testing::TestWithParam<GrowthCase>
{
};

TEST_P(SignalGrowth, NewStorageOnlyWhenEitherDirectionExceedsCapacity)
{
    Signal<float> s = numbered(2, 8);
    const float* before = s[0];
    s.ensureDimensions(GetParam().channels, GetParam().points);
    EXPECT_EQ(s.getNumOfChannels(), GetParam().channels);
    EXPECT_EQ(s.getNumOfDataPoints(), GetParam().points);
    EXPECT_EQ(s[0] == before, GetParam().keepsStorage);
    // The last channel of the new shape is aligned whether the storage was kept or replaced.
    EXPECT_TRUE(isAligned(s[GetParam().channels - 1]));
    if (!GetParam().keepsStorage)
    {
        // New storage has exactly the asked size: growing the other direction back needs new storage again.
        const float* grown = s[0];
        s.ensureDimensions(2, 8);
        // After growing to 1 x 64 the storage holds one channel, so 2 x 8 needs new storage again;
        // after 2 x 9 it has room for 2 x 8 and keeps it.
        EXPECT_EQ(s[0] == grown, GetParam().channels >= 2 && GetParam().points >= 8);
    }
}

// Storage is kept only when both counts stay within 2 channels and 8 points.
INSTANTIATE_TEST_SUITE_P(Shapes, SignalGrowth,
                         testing::Values(GrowthCase { "Same", 2, 8, true }, GrowthCase { "FewerPoints", 2, 3, true },
                                         GrowthCase { "FewerChannels", 1, 8, true },
                                         GrowthCase { "MorePoints", 2, 9, false },
                                         GrowthCase { "MoreChannels", 3, 8, false },
                                         GrowthCase { "MoreChannelsFewerPoints", 3, 2, false },
                                         GrowthCase { "FewerChannelsMorePoints", 1, 64, false }),
                         [](const testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

TEST(Signal, EnsureDimensionsKeepsSharingWhenStorageSuffices)
{
    Signal<float> a = numbered(2, 8);
    // A copy shares its source's storage: same pointers.
    Signal<float> b = a;
    b.ensureDimensions(2, 4);
    EXPECT_EQ(a[0], b[0]);
    b.ensureDimensions(2, 8);
    EXPECT_EQ(a[0], b[0]);
    b.ensureDimensions(2, 16); // new storage for b only; a keeps its values
    EXPECT_NE(a[0], b[0]);
    // a still holds its original values after b moved away.
    EXPECT_EQ(channelValues(a, 0), channelValues(numbered(2, 8), 0));
}

//==============================================================================
// Every writing operation, applied to one of two Signals that share storage.
struct WriteCase
{
    const char* name;
    // write applies one operation; expected gives the value at (channel, index) from the value
    // before the write.
    std::function<void(Signal<float>&)> write;
    std::function<float(int channel, int index, float before)> expected;
};

const Signal<float>& otherOperand()
{
    // Built once, on first call; each value is 0.5 x (index - channel), e.g. channel 1 at index 5
    // gives 2.
    static const Signal<float> other = []
    {
        Signal<float> s(2, 8, 0.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 8; ++i)
                s.getWritableChannel(c)[i] = 0.5f * static_cast<float>(i - c);
        return s;
    }();
    return other;
}

std::vector<WriteCase> writeCases()
{
    // The same formula as otherOperand, so expectations do not depend on reading the operand
    // itself.
    auto other = [](int c, int i) { return 0.5f * static_cast<float>(i - c); };
    return {
        { "Clear", [](Signal<float>& s) { s.clear(); }, [](int, int, float) { return 0.0f; } },
        { "ClearFrom", [](Signal<float>& s) { s.clearFrom(5); },
          [](int, int i, float v) { return i >= 5 ? 0.0f : v; } },
        { "MultiplyByConstant", [](Signal<float>& s) { s *= -2.0f; }, [](int, int, float v) { return -2.0f * v; } },
        { "AddSignal", [](Signal<float>& s) { s += otherOperand(); },
          [other](int c, int i, float v) { return v + other(c, i); } },
        { "MultiplySignal", [](Signal<float>& s) { s *= otherOperand(); },
          [other](int c, int i, float v) { return v * other(c, i); } },
        { "CopyFrom", [](Signal<float>& s) { s.copyFrom(otherOperand()); },
          [other](int c, int i, float) { return other(c, i); } },
        { "WritableChannel", [](Signal<float>& s) { s.getWritableChannel(1)[3] = -9.0f; },
          [](int c, int i, float v) { return c == 1 && i == 3 ? -9.0f : v; } },
    };
}

class SignalWrite : public testing::TestWithParam<WriteCase>
{
};

TEST_P(SignalWrite, WritingACopyLeavesTheOriginalUnchanged)
{
    const Signal<float> original = numbered(2, 8);
    Signal<float> copy = original;
    // ASSERT stops the test if the two do not share storage before the write.
    ASSERT_EQ(copy[0], original[0]);

    // For the copy-on-write check the copy is written while the original still shares its storage.
    GetParam().write(copy);

    const Signal<float> pristine = numbered(2, 8);
    for (int c = 0; c < 2; ++c)
    {
        // Every channel pointer changes, even for the single-element WritableChannel write: the
        // first write detaches the whole signal.
        EXPECT_NE(copy[c], original[c]) << "the writer must own its storage";
        EXPECT_EQ(channelValues(original, c), channelValues(pristine, c));
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(copy[c][i], GetParam().expected(c, i, pristine[c][i])) << c << "," << i;
    }
}

TEST_P(SignalWrite, WritingTheOriginalLeavesTheCopyUnchanged)
{
    Signal<float> original = numbered(2, 8);
    const Signal<float> copy = original;
    GetParam().write(original);
    const Signal<float> pristine = numbered(2, 8);
    for (int c = 0; c < 2; ++c)
    {
        // The copy must still hold the values from before the original was written.
        EXPECT_EQ(channelValues(copy, c), channelValues(pristine, c));
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(original[c][i], GetParam().expected(c, i, pristine[c][i]));
    }
}

TEST_P(SignalWrite, WritingUnsharedStorageAllocatesNothing)
{
    Signal<float> s = numbered(2, 8);
    const float* before[2] = { s[0], s[1] };
    const Signal<float>& other = otherOperand();
    // Reading otherOperand here triggers its one-time construction before the counter starts, so
    // that allocation is not counted.
    ASSERT_NE(other[0], nullptr);
    {
        velmora_test::ScopedAllocationCounter allocations;
        GetParam().write(s);
        // The counter only covers the enclosing braces.
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_EQ(s[0], before[0]);
    EXPECT_EQ(s[1], before[1]);
    // Channel 1 at index 3 started at 104; MultiplyByConstant, for example, expects -208.
    EXPECT_FLOAT_EQ(s[1][3], GetParam().expected(1, 3, 104.0f));
}

// ValuesIn takes the whole vector of cases from writeCases.
INSTANTIATE_TEST_SUITE_P(AllWriters, SignalWrite, testing::ValuesIn(writeCases()),
                         [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(Signal, ZeroDataPointsAcceptEveryWriteAndChangeNothing)
{
    const Signal<float> s = numbered(2, 8);
    // empty shares s's storage and then has 2 channels of 0 points; no write on it may report or
    // change s.
    Signal<float> empty = s;
    empty.ensureDimensions(2, 0);
    const Signal<float> emptyOperand(2, 0, 0.0f);
    ComplexSignal32 emptySpectrum(2, 0, 0.0f);
    const std::string reports = reportsOf(
        [&]
        {
            empty.clear();
            empty.clearFrom(0);
            // A negative start on zero points is accepted without a report.
            empty.clearFrom(-2);
            empty *= 3.0f;
            empty += emptyOperand;
            empty *= emptyOperand;
            empty.copyFrom(emptyOperand);
            emptySpectrum.clear();
            emptySpectrum *= emptySpectrum;
            // Polar conversion of empty signals into an empty spectrum, and back out into empty,
            // must also stay silent.
            emptySpectrum.fromPolar(emptyOperand, emptyOperand);
            emptySpectrum.getPhaseSignal(empty);
            emptySpectrum.getMagnitudeSignal(empty);
        });
    EXPECT_EQ(reports, "");
    EXPECT_EQ(empty.getNumOfDataPoints(), 0);
    EXPECT_EQ(emptySpectrum.getNumOfDataPoints(), 0);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(channelValues(s, c), channelValues(numbered(2, 8), c));
}

TEST(Signal, DetachCopiesTheWholeCapacity)
{
    Signal<float> a = numbered(1, 8);
    a.ensureDimensions(1, 3); // values 4 to 8 stay in storage beyond the counts
    Signal<float> b = a;
    // Clearing the shared storage detaches b: the private copy takes all 8 values of capacity,
    // then the 3 counted ones are zeroed.
    b.clear(); // private copy for b
    b.ensureDimensions(1, 8);
    // Three cleared values, then 4 to 8 carried over from a's storage beyond its counts.
    const std::vector<float> expected = { 0, 0, 0, 4, 5, 6, 7, 8 };
    EXPECT_EQ(channelValues(b, 0), expected);
}

TEST(Signal, OnlyTheFirstWriteOfASharedSignalCopies)
{
    Signal<float> a = numbered(2, 8);
    Signal<float> b = a;
    // The first write detaches b from a and allocates once.
    b *= 2.0f;
    const float* privateStorage = b[0];
    velmora_test::ScopedAllocationCounter allocations;
    b *= 2.0f;
    b.clearFrom(6);
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(b[0], privateStorage);
    // Channel 0 at index 1 held 2, doubled twice to 8; index 6 was cleared by clearFrom(6).
    EXPECT_EQ(b[0][1], 8.0f);
    EXPECT_EQ(b[0][6], 0.0f);
}

TEST(Signal, CopiesOutliveTheirSourceAndMovesEmptyIt)
{
    Signal<float> kept;
    {
        Signal<float> source = numbered(2, 4);
        // Copy-assignment shares the storage; the values must survive the source's destruction.
        kept = source;
    }
    EXPECT_EQ(channelValues(kept, 1), (std::vector<float> { 101, 102, 103, 104 }));

    Signal<float> moved = std::move(kept);
    EXPECT_EQ(moved.getNumOfChannels(), 2);
    // The moved-from signal is left with no channels and no points.
    EXPECT_EQ(kept.getNumOfChannels(), 0);
    EXPECT_EQ(kept.getNumOfDataPoints(), 0);
}

//==============================================================================
struct ClearFromCase
{
    // Start position passed to clearFrom.
    int start;
    int firstCleared; // -1: nothing cleared
};

class SignalClearFrom : public testing::TestWithParam<ClearFromCase>
{
};

TEST_P(SignalClearFrom, ClearsOnlyInsideTheSignal)
{
    // Three channels: a write before or after one channel's buffer would land in a neighbour's allocation.
    Signal<float> s = numbered(3, 8);
    // clearFrom applies to every channel.
    s.clearFrom(GetParam().start);
    const Signal<float> pristine = numbered(3, 8);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 8; ++i)
        {
            // Nothing is cleared when firstCleared is -1; otherwise every index from it on is
            // zero.
            const bool cleared = GetParam().firstCleared >= 0 && i >= GetParam().firstCleared;
            EXPECT_EQ(s[c][i], cleared ? 0.0f : pristine[c][i]) << c << "," << i;
        }
}

// A start inside clears from there to the end, 8 or beyond clears nothing, and a negative start is
// treated as 0.
INSTANTIATE_TEST_SUITE_P(Starts, SignalClearFrom,
                         testing::Values(ClearFromCase { 0, 0 }, ClearFromCase { 3, 3 }, ClearFromCase { 7, 7 },
                                         ClearFromCase { 8, -1 }, ClearFromCase { 20, -1 },
                                         // a negative start is cut to the start of the buffer
                                         ClearFromCase { -1, 0 }, ClearFromCase { -1000, 0 }));

TEST(Signal, ClearFromAtOrPastTheEndDoesNotDetach)
{
    const Signal<float> a = numbered(1, 8);
    Signal<float> b = a;
    // clearFrom(8) on 8 points writes nothing, so b stays shared with a.
    b.clearFrom(8);
    EXPECT_EQ(a[0], b[0]);
}

//==============================================================================
struct MismatchCase
{
    // Shape of the right-hand operand, compared against a 2 x 8 signal.
    const char* name;
    int channels;
    int points;
};

class SignalMismatch : public testing::TestWithParam<MismatchCase>
{
};

TEST_P(SignalMismatch, AddReportsAndTouchesOnlyTheCommonPart)
{
    Signal<float> s = numbered(2, 8);
    // Filled with 1000, so any addition stands out from the numbered values, which are at most
    // 108.
    Signal<float> rhs(GetParam().channels, GetParam().points, 1000.0f);
    const std::string reports = reportsOf([&] { s += rhs; });
    // Each mismatched dimension gets its own report, and a matching one gets none.
    EXPECT_EQ(reported(reports, "rhs.m_numOfDataPoints == m_numOfDataPoints"), GetParam().points != 8) << reports;
    EXPECT_EQ(reported(reports, "rhs.m_numOfChannels == m_numOfChannels"), GetParam().channels != 2) << reports;

    const Signal<float> pristine = numbered(2, 8);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i)
        {
            // The common part is where both the channel and the index are within the rhs counts;
            // everything else stays as it was.
            const bool common = c < GetParam().channels && i < GetParam().points;
            EXPECT_EQ(s[c][i], pristine[c][i] + (common ? 1000.0f : 0.0f)) << c << "," << i;
        }
}

TEST_P(SignalMismatch, MultiplyReportsAndTouchesOnlyTheCommonPart)
{
    Signal<float> s = numbered(2, 8);
    // A zero operand makes the common part exactly zero.
    const Signal<float> rhs(GetParam().channels, GetParam().points, 0.0f);
    const std::string reports = reportsOf([&] { s *= rhs; });
    // Only one message is checked: the points message when the point counts differ, otherwise the
    // channel message.
    EXPECT_TRUE(reported(reports, GetParam().points != 8 ? "rhs.m_numOfDataPoints == m_numOfDataPoints"
                                                         : "rhs.m_numOfChannels == m_numOfChannels"))
        << reports;
    const Signal<float> pristine = numbered(2, 8);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(s[c][i], c < GetParam().channels && i < GetParam().points ? 0.0f : pristine[c][i]);
}

TEST_P(SignalMismatch, CopyFromReportsAndTouchesOnlyTheCommonPart)
{
    Signal<float> s = numbered(2, 8);
    // Filled with -1, so copied values stand out from the numbered ones.
    const Signal<float> source(GetParam().channels, GetParam().points, -1.0f);
    const std::string reports = reportsOf([&] { s.copyFrom(source); });
    EXPECT_TRUE(reported(reports, GetParam().points != 8 ? "m_numOfDataPoints == sourceSignal.m_numOfDataPoints"
                                                         : "m_numOfChannels == sourceSignal.m_numOfChannels"))
        << reports;
    const Signal<float> pristine = numbered(2, 8);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(s[c][i], c < GetParam().channels && i < GetParam().points ? -1.0f : pristine[c][i]);
}

// MorePoints uses 4096 points, far beyond s's 8, so the operation must stop at s's own count.
INSTANTIATE_TEST_SUITE_P(Shapes, SignalMismatch,
                         testing::Values(MismatchCase { "FewerPoints", 2, 5 }, MismatchCase { "MorePoints", 2, 4096 },
                                         MismatchCase { "FewerChannels", 1, 8 }, MismatchCase { "MoreChannels", 5, 8 },
                                         MismatchCase { "Both", 1, 3 }),
                         [](const testing::TestParamInfo<MismatchCase>& info) { return std::string(info.param.name); });

TEST(Signal, MatchingOperandsReportNothing)
{
    Signal<float> s = numbered(2, 8);
    const std::string reports = reportsOf(
        [&]
        {
            s += otherOperand();
            s *= otherOperand();
            s.copyFrom(otherOperand());
            // The object is its own operand here; adding it to itself must double it.
            s += s; // self-addition doubles
        });
    EXPECT_EQ(reports, "");
    // After copyFrom, s equals the operand, so doubling gives 2 x 0.5 x (5 - 1) = 4.
    EXPECT_EQ(s[1][5], 2.0f * otherOperand()[1][5]);
}

//==============================================================================
TEST(ComplexSignal32, ProductIsTheComplexProduct)
{
    ComplexSignal32 a(2, 3, 0.0f), b(2, 3, 0.0f);
    const C as[] = { { 1, 2 }, { -3, 0.5f }, { 0, 1 } }, bs[] = { { 3, -1 }, { 2, 2 }, { 0, 1 } };
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i)
        {
            // Channel c is scaled by c + 1, so the two channels hold different values.
            a.getWritableChannel(c)[i] = as[i] * static_cast<float>(c + 1);
            b.getWritableChannel(c)[i] = bs[i];
        }
    // before shares a's storage, so the product must detach a first.
    const ComplexSignal32 before = a;
    a *= b;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i)
        {
            // Exact equality holds because the same float complex product is computed on both
            // sides.
            EXPECT_EQ(a[c][i], as[i] * static_cast<float>(c + 1) * bs[i]) << c << "," << i;
            EXPECT_EQ(before[c][i], as[i] * static_cast<float>(c + 1)) << "the shared copy changed";
        }
    // In channel 0, i times i gives -1.
    EXPECT_EQ(a[0][2], C(-1.0f, 0.0f)); // i * i
}

TEST(ComplexSignal32, PolarRoundTripRecoversMagnitudeAndPhase)
{
    const int channels = 2, points = 513;
    Signal<float> magnitude(channels, points, 0.0f), phase(channels, points, 0.0f);
    std::mt19937 rng(7);
    // Phases stay within (-pi, pi), the range the recovered phase comes back in, so they compare
    // without wrapping.
    std::uniform_real_distribution<float> magDist(0.001f, 50.0f), phaseDist(-3.14f, 3.14f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < points; ++i)
        {
            magnitude.getWritableChannel(c)[i] = magDist(rng);
            phase.getWritableChannel(c)[i] = phaseDist(rng);
        }

    ComplexSignal32 spectrum;
    spectrum.fromPolar(magnitude, phase);
    ASSERT_EQ(spectrum.getNumOfChannels(), channels);
    ASSERT_EQ(spectrum.getNumOfDataPoints(), points);

    Signal<float> magnitudeBack(channels, points, 0.0f), phaseBack(channels, points, 0.0f);
    const std::string reports = reportsOf(
        [&]
        {
            spectrum.getMagnitudeSignal(magnitudeBack);
            spectrum.getPhaseSignal(phaseBack);
        });
    EXPECT_EQ(reports, "");
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < points; ++i)
        {
            const float m = magnitude[c][i], p = phase[c][i];
            // Value and magnitude tolerances scale with the magnitude, while the phase tolerance
            // is absolute.
            ASSERT_NEAR(std::abs(spectrum[c][i] - std::polar(m, p)), 0.0f, 2e-6f * m);
            ASSERT_NEAR(magnitudeBack[c][i], m, 2e-6f * m) << c << "," << i;
            ASSERT_NEAR(phaseBack[c][i], p, 2e-6f) << c << "," << i;
        }
}

TEST(ComplexSignal32, FromPolarTakesTheMagnitudeShapeWithNewStorage)
{
    const Signal<float> magnitude(1, 4, 2.0f), phase(1, 4, 0.0f);
    ComplexSignal32 spectrum(2, 16, 0.0f);
    const C* large = spectrum[0];
    spectrum.fromPolar(magnitude, phase);
    EXPECT_EQ(spectrum.getNumOfChannels(), 1);
    EXPECT_EQ(spectrum.getNumOfDataPoints(), 4);
    // The shape changed, so the spectrum now has a 1 x 4 block of storage.
    EXPECT_NE(spectrum[0], large); // new storage even though the old one was large enough
    EXPECT_EQ(spectrum[0][3], C(2.0f, 0.0f));

    // Equal shape: the storage stays, and a sharer keeps its own values.
    const C* kept = spectrum[0];
    const ComplexSignal32 sharer = spectrum;
    // 1.5707964 is pi/2 in float, so magnitude 2 at a quarter turn gives (0, 2).
    const Signal<float> quarterTurn(1, 4, 1.5707964f);
    spectrum.fromPolar(magnitude, quarterTurn);
    // The sharer keeps the old pointer and the old values, so the write went to new storage.
    EXPECT_EQ(sharer[0], kept);
    EXPECT_EQ(sharer[0][0], C(2.0f, 0.0f));
    EXPECT_NEAR(spectrum[0][0].real(), 0.0f, 1e-6f);
    EXPECT_NEAR(spectrum[0][0].imag(), 2.0f, 1e-6f);
    {
        velmora_test::ScopedAllocationCounter allocations;
        // The spectrum no longer shares and its shape matches, so this conversion allocates
        // nothing.
        spectrum.fromPolar(magnitude, phase);
        EXPECT_EQ(allocations.count(), 0u);
    }
}

TEST(ComplexSignal32, PolarMismatchesAreReportedAndStayInsideStorage)
{
    const Signal<float> magnitude(2, 8, 1.0f), shortPhase(1, 5, 0.0f);
    ComplexSignal32 spectrum;
    // Mismatches in both dimensions are reported; the result still takes the magnitude's shape of
    // 2 channels.
    std::string reports = reportsOf([&] { spectrum.fromPolar(magnitude, shortPhase); });
    EXPECT_TRUE(reported(reports, "magnitudeSignal.getNumOfDataPoints() == phaseSignal.getNumOfDataPoints()"));
    EXPECT_TRUE(reported(reports, "magnitudeSignal.getNumOfChannels() == phaseSignal.getNumOfChannels()"));
    EXPECT_EQ(spectrum.getNumOfChannels(), 2);
    // Index 4 lies within the phase's 5 points; magnitude 1 at phase 0 gives (1, 0).
    EXPECT_EQ(spectrum[0][4], C(1.0f, 0.0f));

    Signal<float> smallOut(1, 3, 7.0f);
    // A 1 x 3 output gets both reports, and only the common part is written: the phase of (1, 0)
    // is 0 and overwrites the 7.
    reports = reportsOf([&] { spectrum.getPhaseSignal(smallOut); });
    EXPECT_TRUE(reported(reports, "m_numOfChannels == phaseSignal.getNumOfChannels()"));
    EXPECT_TRUE(reported(reports, "m_numOfDataPoints == phaseSignal.getNumOfDataPoints()"));
    EXPECT_EQ(smallOut[0][2], 0.0f);

    Signal<float> smallMagnitude(1, 3, 7.0f);
    reports = reportsOf([&] { spectrum.getMagnitudeSignal(smallMagnitude); });
    EXPECT_TRUE(reported(reports, "m_numOfChannels == magnitudeSignal.getNumOfChannels()"));
    EXPECT_TRUE(reported(reports, "m_numOfDataPoints == magnitudeSignal.getNumOfDataPoints()"));
    // The magnitude 1 overwrites the 7 at index 2.
    EXPECT_EQ(smallMagnitude[0][2], 1.0f);
}

TEST(ComplexSignal32, PolarOutputsWriteOnlyTheirOwnCopy)
{
    ComplexSignal32 spectrum(1, 2, 0.0f);
    spectrum.getWritableChannel(0)[0] = { 0.0f, -3.0f };
    spectrum.getWritableChannel(0)[1] = { -4.0f, 0.0f };
    Signal<float> out(1, 2, 0.0f);
    // out shares its storage with sharer, so filling out must detach it first.
    const Signal<float> sharer = out;
    spectrum.getMagnitudeSignal(out);
    // |(0, -3)| is 3 and |(-4, 0)| is 4.
    EXPECT_EQ(channelValues(out, 0), (std::vector<float> { 3.0f, 4.0f }));
    EXPECT_EQ(channelValues(sharer, 0), (std::vector<float> { 0.0f, 0.0f }));
    spectrum.getPhaseSignal(out);
    // The negative imaginary axis gives -pi/2 and the negative real axis gives pi.
    EXPECT_NEAR(out[0][0], -1.5707964f, 1e-6f);
    EXPECT_NEAR(out[0][1], 3.1415927f, 1e-6f);
}

//==============================================================================
TEST(VectorOperations, SubAndDivTakeTheSecondOperandFirst)
{
    const float a[] = { 1.0f, 4.0f, -2.0f }, b[] = { 10.0f, 2.0f, 8.0f };
    float dst[3];
    // The first operand is subtracted from the second: 10 - 1 = 9, 2 - 4 = -2, 8 - (-2) = 10.
    vectorSub(a, b, dst, 3);
    EXPECT_EQ(std::vector<float>(dst, dst + 3), (std::vector<float> { 9.0f, -2.0f, 10.0f })); // b - a
    vectorDiv(a, b, dst, 3);
    // The second operand is divided by the first: 10 / 1, 2 / 4, 8 / -2.
    EXPECT_EQ(std::vector<float>(dst, dst + 3), (std::vector<float> { 10.0f, 0.5f, -4.0f })); // b / a
}

TEST(VectorOperations, EachComputesItsFormulaInPlace)
{
    std::vector<float> x = { 1, 2, 3, 4, 5 };
    const std::vector<float> y = { 2, 2, 2, 2, 2 };
    // Each step writes back into x, and each expectation follows from the one before.
    vectorAdd(x.data(), y.data(), x.data(), 5);
    EXPECT_EQ(x, (std::vector<float> { 3, 4, 5, 6, 7 }));
    vectorMul(y.data(), x.data(), x.data(), 5);
    EXPECT_EQ(x, (std::vector<float> { 6, 8, 10, 12, 14 }));
    vectorMulC(x.data(), 0.5f, x.data(), 5);
    EXPECT_EQ(x, (std::vector<float> { 3, 4, 5, 6, 7 }));
    // Adds y times -3 to x: 3 + 2 x -3 = -3.
    vectorAddProductC(y.data(), -3.0f, x.data(), 5);
    EXPECT_EQ(x, (std::vector<float> { -3, -2, -1, 0, 1 }));
    // Gives x - y with this argument order: -3 - 2 = -5.
    vectorSub(y.data(), x.data(), x.data(), 5);
    EXPECT_EQ(x, (std::vector<float> { -5, -4, -3, -2, -1 }));
    // Gives x / y: -5 / 2 = -2.5.
    vectorDiv(y.data(), x.data(), x.data(), 5);
    EXPECT_EQ(x, (std::vector<float> { -2.5f, -2, -1.5f, -1, -0.5f }));
    // An overlapping copy that shifts left by one; the last element keeps its value.
    vectorCopy(x.data() + 1, x.data(), 4);
    EXPECT_EQ(x, (std::vector<float> { -2, -1.5f, -1, -0.5f, -0.5f }));
    vectorZero(x.data() + 3, 2);
    EXPECT_EQ(x, (std::vector<float> { -2, -1.5f, -1, 0, 0 }));
}

TEST(VectorOperations, DivisionByZeroRaisesNoError)
{
    const float divisor[] = { 0.0f, 0.0f, 0.0f }, dividend[] = { 2.0f, -2.0f, 0.0f };
    float dst[3] = {};
    // IEEE float division: 2/0 is +infinity, -2/0 is -infinity and 0/0 is NaN, with no exception.
    EXPECT_NO_THROW(vectorDiv(divisor, dividend, dst, 3));
    EXPECT_EQ(dst[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(dst[1], -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(dst[2]));
}

struct VectorOpCase
{
    const char* name;
    // run takes a source, a destination and a count; the two-operand functions use the source for
    // both inputs.
    std::function<void(const float* src, float* dst, int n)> run;
};

class VectorOperationCount : public testing::TestWithParam<VectorOpCase>
{
};

TEST_P(VectorOperationCount, ZeroOrNegativeCountTouchesNoMemoryEvenThroughNull)
{
    for (int n : { 0, -5 })
    {
        // Null pointers with a zero or negative count must be accepted.
        EXPECT_NO_THROW(GetParam().run(nullptr, nullptr, n)) << n;
        std::vector<float> data(8, 3.0f);
        // The destination overlaps data's second half; data must come out unchanged.
        EXPECT_NO_THROW(GetParam().run(data.data(), data.data() + 4, n)) << n;
        EXPECT_EQ(data, std::vector<float>(8, 3.0f));
    }
}

TEST_P(VectorOperationCount, NullPointerWithAPositiveCountRaisesTheRuntimeError)
{
    std::vector<float> data(8, 3.0f);
    try
    {
        // Null destination with a positive count.
        GetParam().run(data.data(), nullptr, 4);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        // The message must start with the "IPP exception: " prefix and carry some text after it.
        EXPECT_EQ(std::string(e.what()).rfind("IPP exception: ", 0), 0u) << e.what();
        EXPECT_GT(std::string(e.what()).size(), std::string("IPP exception: ").size());
    }
    // Nothing was written into the source.
    EXPECT_EQ(data, std::vector<float>(8, 3.0f));
}

// The Zero case has no source, so only its destination pointer is involved.
INSTANTIATE_TEST_SUITE_P(
    AllOperations, VectorOperationCount,
    testing::Values(VectorOpCase { "Add", [](const float* s, float* d, int n) { vectorAdd(s, s, d, n); } },
                    VectorOpCase { "Sub", [](const float* s, float* d, int n) { vectorSub(s, s, d, n); } },
                    VectorOpCase { "Mul", [](const float* s, float* d, int n) { vectorMul(s, s, d, n); } },
                    VectorOpCase { "Div", [](const float* s, float* d, int n) { vectorDiv(s, s, d, n); } },
                    VectorOpCase { "MulC", [](const float* s, float* d, int n) { vectorMulC(s, 2.0f, d, n); } },
                    VectorOpCase { "AddProductC",
                                   [](const float* s, float* d, int n) { vectorAddProductC(s, 2.0f, d, n); } },
                    VectorOpCase { "Copy", [](const float* s, float* d, int n) { vectorCopy(s, d, n); } },
                    VectorOpCase { "Zero", [](const float*, float* d, int n) { vectorZero(d, n); } }),
    [](const testing::TestParamInfo<VectorOpCase>& info) { return std::string(info.param.name); });

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/AllocationCounter.h"
#include "framework/NoticeBoard.h"

// The audio thread posts what a new chain reports; the message thread takes the newest note and tells the host.

namespace
{

using Velmora::ChainInfo;
using Velmora::NoticeBoard;

} // namespace

TEST(NoticeBoard, TakesNothingBeforeAPost)
{
    NoticeBoard board;
    std::uint64_t serial = 77;
    ChainInfo info { 5, 0.5 };
    EXPECT_FALSE(board.take(serial, info));
    EXPECT_EQ(serial, 77u) << "a failed take leaves the reader's values alone";
    EXPECT_EQ(info, (ChainInfo { 5, 0.5 }));
}

// Each note is taken once; the next post, even of the same values, is a new note.
TEST(NoticeBoard, TakesEachPostOnce)
{
    NoticeBoard board;
    std::uint64_t serial = 0;
    ChainInfo info;
    board.post(3, { 480, 1.25 });
    ASSERT_TRUE(board.take(serial, info));
    EXPECT_EQ(serial, 3u);
    EXPECT_EQ(info, (ChainInfo { 480, 1.25 }));
    EXPECT_FALSE(board.take(serial, info));
    EXPECT_FALSE(board.take(serial, info));

    board.post(3, { 480, 1.25 });
    EXPECT_TRUE(board.take(serial, info)) << "the same values posted again are a new note";
    EXPECT_FALSE(board.take(serial, info));

    board.post(0, { 0, 0.0 });
    ASSERT_TRUE(board.take(serial, info)) << "a note of zeros is still a note";
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(info, (ChainInfo {}));
}

// Several posts before a take: only the newest is kept, and it is taken whole.
TEST(NoticeBoard, OnlyTheNewestOfSeveralPostsIsTaken)
{
    NoticeBoard board;
    board.post(1, { 64, 0.0 });
    board.post(2, { 0, 3.5 });
    board.post(7, { 2048, std::numeric_limits<double>::infinity() });
    std::uint64_t serial = 0;
    ChainInfo info;
    ASSERT_TRUE(board.take(serial, info));
    EXPECT_EQ(serial, 7u);
    EXPECT_EQ(info.latencySamples, 2048);
    EXPECT_EQ(info.tailSeconds, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(board.take(serial, info));
}

TEST(NoticeBoard, PostingAndTakingAllocateNothing)
{
    NoticeBoard board;
    std::uint64_t serial = 0;
    ChainInfo info;
    const velmora_test::ScopedAllocationCounter counter;
    for (std::uint64_t k = 1; k <= 100; ++k)
    {
        board.post(k, { static_cast<int>(k), 0.25 * static_cast<double>(k) });
        board.take(serial, info);
        board.take(serial, info);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(serial, 100u);
}

//==============================================================================
// A writer posts notes whose three words agree (latency and tail equal the serial) as fast as it can while the
// reader takes them: every note taken is whole, the serials taken never go back, and the last note posted is
// taken in the end. With two writers (consecutive blocks of a host's thread pool overlapping by mistake) the
// notes stay whole all the same. No time is measured.

namespace
{

struct Race
{
    const char* name;
    int writers;
    std::uint64_t postsPerWriter;
};

void PrintTo(const Race& race, std::ostream* os)
{
    *os << race.name;
}

class NoticeBoardRace : public testing::TestWithParam<Race>
{
};

} // namespace

TEST_P(NoticeBoardRace, EveryNoteTakenIsWholeAndNoneGoesBack)
{
    const auto& race = GetParam();
    NoticeBoard board;
    std::atomic<int> writing { race.writers };
    std::atomic<std::uint64_t> looks { 0 };
    std::vector<std::thread> writers;
    for (int w = 0; w < race.writers; ++w)
        writers.emplace_back(
            [&, w]
            {
                // Writer w posts the serials w + 1, w + 1 + writers, ...: whose note it is shows in the serial.
                for (std::uint64_t k = 0; k < race.postsPerWriter; ++k)
                {
                    const std::uint64_t serial = static_cast<std::uint64_t>(w) + 1 + k * race.writers;
                    board.post(serial, { static_cast<int>(serial), static_cast<double>(serial) });
                    // The next post waits for the reader's next look, so that posts and takes overlap all along;
                    // a writer left to run flat out writes so often that hardly any take completes.
                    const auto seen = looks.load();
                    for (int spins = 0; looks.load() == seen; ++spins)
                        if (spins > 100)
                            std::this_thread::yield();
                }
                --writing;
            });

    std::vector<std::uint64_t> lastOfWriter(static_cast<size_t>(race.writers), 0);
    std::uint64_t taken = 0, torn = 0, backwards = 0;
    std::uint64_t serial = 0;
    ChainInfo info;
    const auto check = [&]
    {
        ++taken;
        if (info.latencySamples != static_cast<int>(serial) || info.tailSeconds != static_cast<double>(serial))
        {
            if (torn++ == 0)
            {
                ADD_FAILURE() << "torn note: serial " << serial << ", latency " << info.latencySamples << ", tail "
                              << info.tailSeconds;
            }
        }
        auto& last = lastOfWriter[static_cast<size_t>((serial - 1) % static_cast<std::uint64_t>(race.writers))];
        if (serial <= last)
        {
            if (backwards++ == 0)
            {
                ADD_FAILURE() << "serial " << serial << " taken after " << last;
            }
        }
        last = serial;
    };
    while (writing.load() > 0)
    {
        if (board.take(serial, info))
            check();
        ++looks;
    }
    for (auto& t : writers)
        t.join();
    if (board.take(serial, info))
        check();

    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_GT(taken, race.postsPerWriter / 10) << "too few notes taken for the race to show anything";
    // The newest note is the last one any writer posted, and it was taken.
    const std::uint64_t total = race.postsPerWriter * static_cast<std::uint64_t>(race.writers);
    bool lastTaken = false;
    for (const auto last : lastOfWriter)
        lastTaken = lastTaken || last + static_cast<std::uint64_t>(race.writers) > total;
    EXPECT_TRUE(lastTaken) << "the last notes were never taken";
    EXPECT_FALSE(board.take(serial, info));
}

INSTANTIATE_TEST_SUITE_P(NoticeBoard, NoticeBoardRace,
                         testing::Values(Race { "OneWriter", 1, 300000 }, Race { "TwoWriters", 2, 150000 }),
                         [](const testing::TestParamInfo<Race>& info) { return std::string(info.param.name); });

// How a host's blocks come tells whether it renders: hosts that play in real time, however they bunch their blocks,
// stall and catch up or fill their buffers at the start, never count as rendering; hosts that run far ahead of real
// time do, soon enough, through a pause of their own, and stop when they play in real time again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/AllocationCounter.h"
#include "framework/RenderPace.h"

namespace
{

using Velmora::RenderPace;

/** A host's pattern: the wall time (seconds) from the start of block n to the start of block n + 1. */
struct HostPattern
{
    std::string name;
    double blockSeconds; ///< every block's duration
    int numBlocks;
    std::function<double(int)> wallGap; ///< wall seconds before block n + 1 begins
    bool aheadAtEnd;                    ///< whether it counts as rendering after the last block
    int aheadByBlock;                   ///< it must count as rendering from this block on (-1: never)
    int renderingUntilBlock = -1;       ///< ... at every block up to this one (-1: the last)
    int realTimeByBlock = -1;           ///< from this block on it must count as playing in real time (-1: unchecked)
};

void PrintTo(const HostPattern& host, std::ostream* os)
{
    *os << host.name;
}

class RenderPaceTable : public testing::TestWithParam<HostPattern>
{
};

TEST_P(RenderPaceTable, TellsAHostThatRendersFromOneThatPlays)
{
    const auto& host = GetParam();
    RenderPace pace;
    int firstAhead = -1;
    const int renderingUntil = host.renderingUntilBlock >= 0 ? host.renderingUntilBlock : host.numBlocks;
    for (int n = 0; n < host.numBlocks; ++n)
    {
        pace.noteBlock(host.blockSeconds, n == 0 ? -1.0 : host.wallGap(n - 1));
        if (pace.isAhead() && firstAhead < 0)
            firstAhead = n;
        if (host.aheadByBlock < 0)
        {
            ASSERT_FALSE(pace.isAhead()) << "block " << n << ", lead " << pace.getLeadSeconds() << " s";
        }
        else if (n >= host.aheadByBlock && n < renderingUntil)
        {
            ASSERT_TRUE(pace.isAhead()) << "block " << n << ", lead " << pace.getLeadSeconds() << " s";
        }
        if (host.realTimeByBlock >= 0 && n >= host.realTimeByBlock)
        {
            ASSERT_FALSE(pace.isAhead()) << "block " << n << ", lead " << pace.getLeadSeconds() << " s";
        }
    }
    EXPECT_EQ(pace.isAhead(), host.aheadAtEnd) << "lead " << pace.getLeadSeconds() << " s";
    if (host.aheadByBlock >= 0)
    {
        ASSERT_GE(firstAhead, 0);
        EXPECT_LE(firstAhead, host.aheadByBlock);
    }
}

constexpr double block512 = 512.0 / 48000.0; // 10.7 ms
constexpr double block64 = 64.0 / 48000.0;
constexpr double block8192 = 8192.0 / 44100.0; // 186 ms
// A block computed and handed over back to back with the one before, as in a catch-up or a buffer filled at once.
constexpr double backToBack = 0.00005;

// A pseudo-random jitter of up to +-40 % of a block, the same on every run.
double jitter(int n)
{
    return 0.4 * (static_cast<double>((n * 7919) % 101) / 50.0 - 1.0);
}

/** Real time in blocks of blockSeconds; the block after block atBlock comes stallSeconds late, and the host then
    catches up with blocks back to back until it is on time again. */
std::function<double(int)> stallAndCatchUp(double blockSeconds, int atBlock, double stallSeconds)
{
    const int catchUp = static_cast<int>(std::ceil(stallSeconds / (blockSeconds - backToBack)));
    return [=](int n)
    {
        if (n == atBlock)
            return blockSeconds + stallSeconds;
        if (n > atBlock && n <= atBlock + catchUp)
            return backToBack;
        return blockSeconds;
    };
}

/** A bounce at speed times real time that waits stallSeconds for the disk before the block after block atBlock. */
std::function<double(int)> bounceThatStalls(double blockSeconds, double speed, int atBlock, double stallSeconds)
{
    return [=](int n) { return n == atBlock ? stallSeconds : blockSeconds / speed; };
}

// When a bounce counts as rendering: the lead grows by a block less its wall time per block and must pass 1.5 s.
// At 500 times real time in blocks of 512: 10.67 ms * (1 - 1/500) = 10.65 ms per block, 1.5 s after 141 blocks;
// at 600 to 1,200 times in blocks of 8192 at 44.1 kHz: 185.5 ms per block, after 9 blocks (1.67 s of audio).
constexpr int bounce512RecognisedBy = 141;
constexpr int bounce8192RecognisedBy = 9;

INSTANTIATE_TEST_SUITE_P(
    Hosts, RenderPaceTable,
    testing::Values(
        // Real time, 10 s of blocks of 512, with a jitter of 40 % of a block either way.
        HostPattern { "RealTime512Jittery", block512, 940, [](int n) { return block512 * (1.0 + jitter(n)); }, false,
                      -1 },
        // 64-sample blocks for 10 s, late by a whole block now and then and catching up at once after.
        HostPattern { "RealTime64CatchingUp", block64, 7500,
                      [](int n) { return n % 50 == 0   ? 2.0 * block64
                                         : n % 50 == 1 ? 0.0
                                                       : block64; }, false, -1 },
        // Blocks of 8192 at 44.1 kHz (186 ms) computed in 2 ms, then waiting for the card.
        HostPattern { "RealTimeHugeBlocks", block8192, 60,
                      [](int n) { return n % 2 == 0 ? 0.002 : 2.0 * block8192 - 0.002; }, false, -1 },
        // Four blocks at once, one period of 2048, then the wait.
        HostPattern { "RealTimeBunched", block512, 1000,
                      [](int n) { return n % 4 == 3 ? 4.0 * block512 - 0.0003 : 0.0001; }, false, -1 },
        // Rendering 250 ms ahead at the start, as an anticipating host does, then keeping that lead in real time.
        HostPattern { "AnticipatingHost", block512, 1000, [](int n) { return n < 24 ? 0.0005 : block512; }, false, -1 },
        // A bounce at 500 times real time: rendering within 1.5 s of audio, and from then on.
        HostPattern { "BounceAt500x", block512, 300, [](int) { return block512 / 500.0; }, true,
                      bounce512RecognisedBy },
        // Twice real time: the lead grows by half a block per block, 1.5 s after 282 blocks.
        HostPattern { "TwiceRealTime", block512, 600, [](int) { return block512 / 2.0; }, true, 300 },
        // 30 % faster than real time is within the pace of a host that plays.
        HostPattern { "ThirtyPercentFast", block512, 2000, [](int) { return block512 / 1.3; }, false, -1 },
        // A bounce of 10 s, then playback in real time at once: real time again after ten blocks of 512 (0.107 s,
        // the tenth of a second the pace is measured over).
        HostPattern { "BounceThenPlay", block512, 940 + 188,
                      [](int n) { return n < 940 ? block512 / 500.0 : block512; }, false, bounce512RecognisedBy, 941,
                      940 + 10 },

        // Real time with a stall at 1 s and its catch-up, blocks back to back until the host is on time again:
        // the debt the stall leaves is paid back by the catch-up, which never counts as lead.
        HostPattern { "Stall500msAndCatchUp", block512, 940, stallAndCatchUp(block512, 94, 0.5), false, -1 },
        HostPattern { "Stall800msAndCatchUp", block512, 940, stallAndCatchUp(block512, 94, 0.8), false, -1 },
        HostPattern { "Stall1sAndCatchUp", block512, 940, stallAndCatchUp(block512, 94, 1.0), false, -1 },
        HostPattern { "Stall2sAndCatchUp", block512, 940, stallAndCatchUp(block512, 94, 2.0), false, -1 },
        HostPattern { "Stall2sAndCatchUp64", block64, 7500, stallAndCatchUp(block64, 750, 2.0), false, -1 },
        HostPattern { "Stall500msAndCatchUpHugeBlocks", block8192, 60, stallAndCatchUp(block8192, 6, 0.5), false, -1 },
        HostPattern { "Stall2sAndCatchUpHugeBlocks", block8192, 60, stallAndCatchUp(block8192, 6, 2.0), false, -1 },
        // A busy machine: a stall of 0.6 s and its catch-up every two seconds, for 20 s.
        HostPattern { "RepeatedStalls", block512, 1880,
                      [](int n)
                      {
                          const auto once = stallAndCatchUp(block512, 100, 0.6);
                          return once(n % 188 + 50);
                      },
                      false, -1 },

        // A second of blocks as fast as they come after the start (a host filling its buffers), then real time.
        HostPattern { "FastStartThenRealTime", block512, 940, [](int n) { return n < 94 ? backToBack : block512; },
                      false, -1 },
        HostPattern { "FastStartThenJitteryRealTime", block512, 940,
                      [](int n) { return n < 94 ? backToBack : block512 * (1.0 + jitter(n)); }, false, -1 },
        HostPattern { "FastStartWithNoTimeBetweenBlocks64", block64, 7500,
                      [](int n) { return n < 750 ? 0.0 : block64; }, false, -1 },
        // Six blocks of 8192 at once, 1.1 s, then the card's pace.
        HostPattern { "FastStartHugeBlocks", block8192, 60, [](int n) { return n < 6 ? backToBack : block8192; }, false,
                      -1 },
        // The fast start, and a stall of 2 s at once after it, before the pace has been seen, then its catch-up.
        HostPattern { "FastStartThenAStallAndItsCatchUp", block512, 940,
                      [](int n) { return n < 94 ? backToBack : stallAndCatchUp(block512, 94, 2.0)(n); }, false, -1 },

        // A bounce that waits for the disk once, from 20 ms to 2 s, after it is recognised: it goes on rendering.
        HostPattern { "BounceAt500xStalls20ms", block512, 600, bounceThatStalls(block512, 500.0, 300, 0.02), true,
                      bounce512RecognisedBy },
        HostPattern { "BounceAt500xStalls100ms", block512, 600, bounceThatStalls(block512, 500.0, 300, 0.1), true,
                      bounce512RecognisedBy },
        HostPattern { "BounceAt500xStalls250ms", block512, 600, bounceThatStalls(block512, 500.0, 300, 0.25), true,
                      bounce512RecognisedBy },
        HostPattern { "BounceAt500xStalls500ms", block512, 600, bounceThatStalls(block512, 500.0, 300, 0.5), true,
                      bounce512RecognisedBy },
        HostPattern { "BounceAt500xStalls1s", block512, 600, bounceThatStalls(block512, 500.0, 300, 1.0), true,
                      bounce512RecognisedBy },
        HostPattern { "BounceAt500xStalls2s", block512, 600, bounceThatStalls(block512, 500.0, 300, 2.0), true,
                      bounce512RecognisedBy },
        // The same in chunks of 8192 at 600 and 1,200 times real time, as a DAW bounces a track.
        HostPattern { "Bounce8192At600xStalls20ms", block8192, 100, bounceThatStalls(block8192, 600.0, 30, 0.02), true,
                      bounce8192RecognisedBy },
        HostPattern { "Bounce8192At600xStalls500ms", block8192, 100, bounceThatStalls(block8192, 600.0, 30, 0.5), true,
                      bounce8192RecognisedBy },
        HostPattern { "Bounce8192At1200xStalls2s", block8192, 100, bounceThatStalls(block8192, 1200.0, 30, 2.0), true,
                      bounce8192RecognisedBy },
        HostPattern { "Bounce8192At1200xStalls150ms", block8192, 100, bounceThatStalls(block8192, 1200.0, 30, 0.15),
                      true, bounce8192RecognisedBy },
        // A pause of 0.5 s before the bounce is recognised costs it that much audio: recognised after 2.0 s of
        // audio, 188 blocks of 10.65 ms.
        HostPattern { "BounceAt500xStallsBeforeItIsRecognised", block512, 600,
                      bounceThatStalls(block512, 500.0, 50, 0.5), true, 188 }),
    [](const testing::TestParamInfo<HostPattern>& info) { return info.param.name; });

TEST(RenderPace, AGapOrARestartForgetsTheLead)
{
    RenderPace pace;
    for (int n = 0; n < 200; ++n)
        pace.noteBlock(block512, n == 0 ? -1.0 : block512 / 100.0);
    ASSERT_TRUE(pace.isAhead());
    pace.noteBlock(block512, 5.0); // the host stopped for five seconds
    EXPECT_FALSE(pace.isAhead());
    EXPECT_EQ(pace.getLeadSeconds(), 0.0);

    for (int n = 0; n < 200; ++n)
        pace.noteBlock(block512, block512 / 100.0);
    ASSERT_TRUE(pace.isAhead());
    pace.restart();
    EXPECT_FALSE(pace.isAhead());
    pace.noteBlock(block512, -1.0);
    pace.noteBlock(block512, block512);
    EXPECT_FALSE(pace.isAhead());
}

// The lead a stall costs stays owed until the host has caught up, and is forgotten once it plays at its pace.
TEST(RenderPace, AStallIsOwedUntilItsCatchUp)
{
    RenderPace pace;
    const auto host = stallAndCatchUp(block512, 94, 2.0);
    int n = 0;
    for (; n <= 95; ++n) // up to the block the stall held up
        pace.noteBlock(block512, n == 0 ? -1.0 : host(n - 1));
    EXPECT_NEAR(pace.getLeadSeconds(), -2.0, block512) << "the stall is owed";
    for (; n <= 95 + 189; ++n) // the catch-up: 2 s / (10.67 ms - 0.05 ms), 189 blocks back to back
        pace.noteBlock(block512, host(n - 1));
    EXPECT_NEAR(pace.getLeadSeconds(), 0.0, block512) << "and paid back by the catch-up";
    for (; n <= 95 + 189 + 11; ++n) // a tenth of a second in real time, and a block
        pace.noteBlock(block512, host(n - 1));
    EXPECT_EQ(pace.getLeadSeconds(), 0.0);
    EXPECT_FALSE(pace.isAhead());
}

/** A host that bounces for 10 s at 500 times real time and then plays at once, its real-time blocks coming as
    given; within how much wall time of the last bounced block it is known for a host that plays. */
struct Return
{
    std::string name;
    double blockSeconds;
    std::function<double(int)> realTimeGap; ///< wall seconds before real-time block n + 1 begins
    double withinSeconds;
};

void PrintTo(const Return& host, std::ostream* os)
{
    *os << host.name;
}

class RenderPaceReturn : public testing::TestWithParam<Return>
{
};

TEST_P(RenderPaceReturn, AHostThatPlaysAgainIsSoonKnownForIt)
{
    const auto& host = GetParam();
    RenderPace pace;
    const int bounceBlocks = static_cast<int>(std::ceil(10.0 / host.blockSeconds));
    for (int n = 0; n < bounceBlocks; ++n)
        pace.noteBlock(host.blockSeconds, n == 0 ? -1.0 : host.blockSeconds / 500.0);
    ASSERT_TRUE(pace.isAhead());

    double wall = 0.0;
    int n = 0;
    for (; pace.isAhead() && wall < 10.0; ++n)
    {
        const double gap = host.realTimeGap(n);
        wall += gap;
        pace.noteBlock(host.blockSeconds, gap);
    }
    EXPECT_FALSE(pace.isAhead());
    EXPECT_LE(wall, host.withinSeconds + 1e-9) << n << " blocks";
    for (int more = 0; more < 1000; ++more, ++n)
    {
        pace.noteBlock(host.blockSeconds, host.realTimeGap(n));
        ASSERT_FALSE(pace.isAhead()) << "real-time block " << n;
    }
}

// Within the tenth of a second the pace is measured over (and the block that ends it), or four block periods for
// blocks longer than 25 ms: 8192 at 48 kHz, 171 ms, known after 0.68 s.
INSTANTIATE_TEST_SUITE_P(
    Hosts, RenderPaceReturn,
    testing::Values(
        Return { "Blocks64", block64, [](int) { return block64; }, 0.1 + block64 },
        Return { "Blocks512", block512, [](int) { return block512; }, 0.1 + block512 },
        Return { "Blocks512Jittery", block512, [](int n) { return block512 * (1.0 + jitter(n)); },
                 0.1 + 1.4 * block512 },
        // Four blocks at once every four periods: the pace shows over whole periods, 0.17 s.
        Return { "Blocks512Bunched", block512, [](int n) { return n % 4 == 3 ? 4.0 * block512 - 0.0003 : 0.0001; },
                 0.1 + 4.0 * block512 },
        Return { "Blocks2048", 2048.0 / 48000.0, [](int) { return 2048.0 / 48000.0; }, 4.0 * 2048.0 / 48000.0 },
        Return { "Blocks8192", 8192.0 / 48000.0, [](int) { return 8192.0 / 48000.0; }, 4.0 * 8192.0 / 48000.0 }),
    [](const testing::TestParamInfo<Return>& info) { return info.param.name; });

// A host that flushes parameters with calls of no audio between its blocks is judged as if it did not.
TEST(RenderPace, ABlockOfNoAudioIsNoBlock)
{
    const std::vector<std::function<double(int)>> hosts = {
        [](int n) { return n % 2 == 0 ? 0.002 : 2.0 * block8192 - 0.002; }, // huge blocks, computed in 2 ms
        stallAndCatchUp(block8192, 6, 2.0),
        bounceThatStalls(block8192, 600.0, 30, 0.5),
    };
    for (size_t h = 0; h < hosts.size(); ++h)
    {
        RenderPace plain, flushed;
        for (int n = 0; n < 100; ++n)
        {
            const double gap = n == 0 ? -1.0 : hosts[h](n - 1);
            plain.noteBlock(block8192, gap);
            if (n == 0)
            {
                flushed.noteBlock(block8192, gap);
            }
            else
            {
                // The flush comes in the middle of the gap, and once more just before the block.
                flushed.noteBlock(0.0, gap * 0.5);
                flushed.noteBlock(0.0, gap * 0.5 - gap * 0.01);
                flushed.noteBlock(block8192, gap * 0.01);
            }
            ASSERT_EQ(flushed.isAhead(), plain.isAhead()) << "host " << h << ", block " << n;
            ASSERT_NEAR(flushed.getLeadSeconds(), plain.getLeadSeconds(), 1e-9) << "host " << h << ", block " << n;
        }
    }
}

TEST(RenderPace, NoteBlockAllocatesNothing)
{
    RenderPace pace;
    const auto host = stallAndCatchUp(block64, 750, 2.0);
    velmora_test::ScopedAllocationCounter counter;
    for (int n = 0; n < 20000; ++n)
        pace.noteBlock(block64, n == 0 ? -1.0 : n < 10000 ? host(n - 1) : block64 / 500.0);
    pace.restart();
    pace.noteBlock(block64, -1.0);
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace

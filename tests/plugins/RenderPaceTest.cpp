// How a host's blocks come tells whether it renders: hosts that play in real time, however they bunch their blocks,
// never count as rendering; hosts that run far ahead of real time do, soon enough, and stop when they slow down.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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
};

class RenderPaceTable : public testing::TestWithParam<HostPattern>
{
};

TEST_P(RenderPaceTable, TellsAHostThatRendersFromOneThatPlays)
{
    const auto& host = GetParam();
    RenderPace pace;
    int firstAhead = -1;
    for (int n = 0; n < host.numBlocks; ++n)
    {
        pace.noteBlock(host.blockSeconds, n == 0 ? -1.0 : host.wallGap(n - 1));
        if (pace.isAhead() && firstAhead < 0)
            firstAhead = n;
        if (host.aheadByBlock < 0)
            ASSERT_FALSE(pace.isAhead()) << "block " << n << ", lead " << pace.getLeadSeconds() << " s";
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

// A pseudo-random jitter of up to +-40 % of a block, the same on every run.
double jitter(int n)
{
    return 0.4 * (static_cast<double>((n * 7919) % 101) / 50.0 - 1.0);
}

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
        HostPattern { "RealTimeHugeBlocks", 8192.0 / 44100.0, 60,
                      [](int n) { return n % 2 == 0 ? 0.002 : 2.0 * 8192.0 / 44100.0 - 0.002; }, false, -1 },
        // Four blocks at once, one period of 2048, then the wait.
        HostPattern { "RealTimeBunched", block512, 1000,
                      [](int n) { return n % 4 == 3 ? 4.0 * block512 - 0.0003 : 0.0001; }, false, -1 },
        // Rendering 250 ms ahead at the start, as an anticipating host does, then keeping that lead in real time.
        HostPattern { "AnticipatingHost", block512, 1000, [](int n) { return n < 24 ? 0.0005 : block512; }, false, -1 },
        // A bounce at 500 times real time: rendering within 0.6 s of audio.
        HostPattern { "BounceAt500x", block512, 300, [](int) { return block512 / 500.0; }, true, 56 },
        // Twice real time.
        HostPattern { "TwiceRealTime", block512, 600, [](int) { return block512 / 2.0; }, true, 300 },
        // 30 % faster than real time does not run away from the clock far enough to count.
        HostPattern { "ThirtyPercentFast", block512, 2000, [](int) { return block512 / 1.3; }, false, -1 },
        // A bounce of 10 s, then playback in real time at once: real time again within two seconds.
        HostPattern { "BounceThenPlay", block512, 940 + 188,
                      [](int n) { return n < 940 ? block512 / 500.0 : block512; }, false, 56 }),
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

} // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/AllocationCounter.h"
#include "framework/handover/ChainFades.h"

// The audio thread's record of the chains fading out. The fades only need to tell chains apart, so every chain
// here is an empty ProcessorChain known by its serial; the mix is formed as the block entry forms it: every entry
// at its own gain, the active chain at what they leave it.

namespace
{

using Velmora::ChainFades;
using Velmora::ChainSlot;
using Start = ChainFades::Start;

ChainSlot chainSlot(std::uint64_t serial)
{
    ChainSlot slot;
    slot.chain = std::make_unique<orvane::dspprocessors::ProcessorChain>();
    slot.serial = serial;
    return slot;
}

std::set<std::uint64_t> serialsOf(const std::vector<ChainSlot>& slots)
{
    std::set<std::uint64_t> serials;
    for (const auto& s : slots)
        serials.insert(s.serial);
    return serials;
}

constexpr std::uint64_t silence = 0; ///< the key of an entry without a chain (silence before a fade-in)

/** The serials of the entries in use (silence for an entry without a chain). */
std::multiset<std::uint64_t> fadingSerials(ChainFades& fades)
{
    std::multiset<std::uint64_t> serials;
    for (int e = 0; e < ChainFades::maxFading; ++e)
        if (fades.entries()[e].inUse)
            serials.insert(fades.entries()[e].slot.chain != nullptr ? fades.entries()[e].slot.serial : silence);
    return serials;
}

float sumOfFadingGains(ChainFades& fades)
{
    float sum = 0.0f;
    for (int e = 0; e < ChainFades::maxFading; ++e)
        if (fades.entries()[e].inUse)
            sum += fades.entries()[e].gain.getCurrent();
    return sum;
}

/** The audio thread's side of a plug-in, reduced to the fades: an active chain, chain changes, and blocks that
    record every chain's gain at every sample (0 while a chain is not heard). */
class Player
{
public:
    Player()
    {
        retired.reserve(16);
        destroyed.reserve(16);
        active = chainSlot(nextSerial++);
    }

    /** A new chain becomes the active one; answers its serial. */
    std::uint64_t change(Start start, int holdSamples, int rampSamples)
    {
        EXPECT_TRUE(fades.hasRoomFor(start));
        auto next = chainSlot(nextSerial++);
        fades.begin(start, std::move(active), holdSamples, rampSamples, retired);
        active = std::move(next);
        if (start != Start::crossOver)
            continuousFrom = samples; // a fresh start drops what was heard before it
        return active.serial;
    }

    /** Plays numSamples in blocks, as the block entry and the hand-over after each block do. */
    void play(int numSamples, int blockSize, bool signalAtEnd = true)
    {
        for (int done = 0; done < numSamples;)
        {
            const int n = std::min(blockSize, numSamples - done);
            std::vector<float> activeGain(static_cast<size_t>(n), 1.0f);
            std::vector<float> share(static_cast<size_t>(n));
            for (int e = 0; e < ChainFades::maxFading; ++e)
            {
                auto& entry = fades.entries()[e];
                if (!entry.inUse)
                    continue;
                entry.gain.fill(share.data(), n);
                const auto key = entry.slot.chain != nullptr ? entry.slot.serial : silence;
                auto& track = trackOf(key);
                for (int i = 0; i < n; ++i)
                {
                    track[static_cast<size_t>(samples + i)] += share[static_cast<size_t>(i)];
                    activeGain[static_cast<size_t>(i)] -= share[static_cast<size_t>(i)];
                }
            }
            auto& track = trackOf(active.serial);
            for (int i = 0; i < n; ++i)
                track[static_cast<size_t>(samples + i)] += activeGain[static_cast<size_t>(i)];
            samples += n;
            done += n;
            for (auto& [serial, gains] : tracks)
                gains.resize(static_cast<size_t>(samples), 0.0f);
            fades.noteBlock(n, signalAtEnd);
            if (fades.anyEnded())
                fades.retireEnded(retired);
        }
    }

    /** The gain of a chain at a sample. */
    float gainOf(std::uint64_t serial, int sample) const
    {
        const auto it = tracks.find(serial);
        return it == tracks.end() ? 0.0f : it->second[static_cast<size_t>(sample)];
    }

    ChainFades fades;
    ChainSlot active;
    std::vector<ChainSlot> retired, destroyed;
    std::map<std::uint64_t, std::vector<float>> tracks;
    int samples = 0;
    int continuousFrom = 0; ///< the gains are continuous from this sample on
    std::uint64_t nextSerial = 1;

private:
    std::vector<float>& trackOf(std::uint64_t serial)
    {
        auto& track = tracks[serial];
        track.resize(static_cast<size_t>(samples) + 8192, 0.0f);
        return track;
    }
};

} // namespace

//==============================================================================
// How the next chain starts. The state comes from blocks: a block with samples counts as heard and says whether
// it ended on a signal; a reset forgets what was heard (not how the last block ended).

namespace
{

struct DecideCase
{
    bool heard;         ///< a block with samples ran since the last reset
    bool endedOnSignal; ///< the last block with samples ended on a signal
    bool sameFormat;
    bool restart;
    bool mayFadeIn;
    Start expected;
};

const DecideCase decideCases[] = {
    // Heard, same rate and channels, no restart: crossing over from what is heard, whatever the rest.
    { true, false, true, false, false, Start::crossOver },
    { true, false, true, false, true, Start::crossOver },
    { true, true, true, false, false, Start::crossOver },
    { true, true, true, false, true, Start::crossOver },
    // Heard, but the stream restarted: afresh, faded in only from the middle of a signal and when allowed.
    { true, false, true, true, false, Start::afresh },
    { true, false, true, true, true, Start::afresh },
    { true, true, true, true, false, Start::afresh },
    { true, true, true, true, true, Start::fadeIn },
    // Heard, another rate or channel count: the same.
    { true, false, false, false, false, Start::afresh },
    { true, false, false, false, true, Start::afresh },
    { true, true, false, false, false, Start::afresh },
    { true, true, false, false, true, Start::fadeIn },
    { true, false, false, true, false, Start::afresh },
    { true, false, false, true, true, Start::afresh },
    { true, true, false, true, false, Start::afresh },
    { true, true, false, true, true, Start::fadeIn },
    // Nothing heard since the reset and no restart: nothing to cross or fade from.
    { false, false, true, false, false, Start::afresh },
    { false, false, true, false, true, Start::afresh },
    { false, true, true, false, false, Start::afresh },
    { false, true, true, false, true, Start::afresh },
    { false, false, false, false, false, Start::afresh },
    { false, false, false, false, true, Start::afresh },
    { false, true, false, false, false, Start::afresh },
    { false, true, false, false, true, Start::afresh },
    // Nothing heard since the reset, but a restart (prepareToPlay resets) in the middle of a signal fades in.
    { false, false, true, true, false, Start::afresh },
    { false, false, true, true, true, Start::afresh },
    { false, true, true, true, false, Start::afresh },
    { false, true, true, true, true, Start::fadeIn },
    { false, false, false, true, false, Start::afresh },
    { false, false, false, true, true, Start::afresh },
    { false, true, false, true, false, Start::afresh },
    { false, true, false, true, true, Start::fadeIn },
};

const char* nameOf(Start start)
{
    switch (start)
    {
    case Start::afresh:
        return "afresh";
    case Start::crossOver:
        return "crossOver";
    case Start::fadeIn:
        return "fadeIn";
    }
    return "?";
}

} // namespace

TEST(ChainFades, DecidesHowTheNextChainStartsFromWhatWasHeard)
{
    for (const auto& c : decideCases)
    {
        ChainFades fades;
        std::vector<ChainSlot> retired;
        if (c.heard || c.endedOnSignal)
            fades.noteBlock(64, c.endedOnSignal);
        if (!c.heard)
            fades.reset(retired);
        ASSERT_EQ(fades.hasBeenHeard(), c.heard);
        const auto start = fades.decide(c.sameFormat, c.restart, c.mayFadeIn);
        EXPECT_EQ(start, c.expected) << "heard " << c.heard << ", ended on a signal " << c.endedOnSignal
                                     << ", same format " << c.sameFormat << ", restart " << c.restart
                                     << ", may fade in " << c.mayFadeIn << ": " << nameOf(start) << " instead of "
                                     << nameOf(c.expected);
    }
}

// A block without samples is neither heard nor tells how the stream ends.
TEST(ChainFades, AnEmptyBlockChangesNothingOfWhatWasHeard)
{
    ChainFades fresh;
    fresh.noteBlock(0, true);
    EXPECT_FALSE(fresh.hasBeenHeard());
    EXPECT_EQ(fresh.decide(true, false, true), Start::afresh);
    EXPECT_EQ(fresh.decide(true, true, true), Start::afresh) << "an empty block ended on a signal";

    ChainFades onSignal;
    onSignal.noteBlock(64, true);
    onSignal.noteBlock(0, false);
    EXPECT_EQ(onSignal.decide(true, true, true), Start::fadeIn) << "an empty block ended the signal";

    ChainFades onSilence;
    onSilence.noteBlock(64, false);
    onSilence.noteBlock(-1, true);
    EXPECT_EQ(onSilence.decide(true, true, true), Start::afresh);
}

//==============================================================================
// What each start does with the chain it replaces and the chains fading already.

namespace
{

enum class Before
{
    nothing,        ///< chain 1 active, nothing fading
    oneCrossOver,   ///< chain 1 fading, chain 2 active
    twoCrossOvers,  ///< chains 1 and 2 fading, chain 3 active
    fadeInUnderway, ///< silence fading before chain 2 (chain 1 already gone)
};

struct BeginCase
{
    const char* name;
    Before before;
    Start start;
    bool replacedHasChain;
    std::set<std::uint64_t> retired;     ///< what the start puts into retired
    std::multiset<std::uint64_t> fading; ///< the entries afterwards (silence: an entry without a chain)
};

const BeginCase beginCases[] = {
    { "AfreshAlone", Before::nothing, Start::afresh, true, { 1 }, {} },
    { "AfreshOverTwoFades", Before::twoCrossOvers, Start::afresh, true, { 1, 2, 3 }, {} },
    { "AfreshOverAFadeIn", Before::fadeInUnderway, Start::afresh, true, { 2 }, {} },
    { "AfreshWithoutAChain", Before::oneCrossOver, Start::afresh, false, { 1 }, {} },
    { "CrossOverAlone", Before::nothing, Start::crossOver, true, {}, { 1 } },
    { "CrossOverOverOneFade", Before::oneCrossOver, Start::crossOver, true, {}, { 1, 2 } },
    { "CrossOverOverTwoFades", Before::twoCrossOvers, Start::crossOver, true, {}, { 1, 2, 3 } },
    { "CrossOverDuringAFadeIn", Before::fadeInUnderway, Start::crossOver, true, {}, { silence, 2 } },
    { "FadeInAlone", Before::nothing, Start::fadeIn, true, { 1 }, { silence } },
    { "FadeInOverTwoFades", Before::twoCrossOvers, Start::fadeIn, true, { 1, 2, 3 }, { silence } },
    { "FadeInDuringAFadeIn", Before::fadeInUnderway, Start::fadeIn, true, { 2 }, { silence } },
    { "FadeInWithoutAChain", Before::oneCrossOver, Start::fadeIn, false, { 1 }, { silence } },
};

void PrintTo(const BeginCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChainFadesBegin : public testing::TestWithParam<BeginCase>
{
};

} // namespace

TEST_P(ChainFadesBegin, HandsOnWhatNoLongerFadesAndFadesTheRest)
{
    const auto& c = GetParam();
    Player player;
    player.play(256, 64);
    switch (c.before)
    {
    case Before::nothing:
        break;
    case Before::twoCrossOvers:
        player.change(Start::crossOver, 0, 480);
        player.play(100, 50);
        [[fallthrough]];
    case Before::oneCrossOver:
        player.change(Start::crossOver, 0, 480);
        player.play(100, 50);
        break;
    case Before::fadeInUnderway:
        player.change(Start::fadeIn, 0, 480);
        player.play(100, 50);
        break;
    }
    player.retired.clear();
    std::map<std::uint64_t, float> gainsBefore;
    for (int e = 0; e < ChainFades::maxFading; ++e)
        if (const auto& entry = player.fades.entries()[e]; entry.inUse)
            gainsBefore[entry.slot.chain != nullptr ? entry.slot.serial : silence] = entry.gain.getCurrent();
    const float othersBefore = sumOfFadingGains(player.fades);

    auto replaced = std::move(player.active);
    const auto replacedSerial = replaced.serial;
    if (!c.replacedHasChain)
        replaced = {};
    ASSERT_TRUE(player.fades.hasRoomFor(c.start));
    player.fades.begin(c.start, std::move(replaced), 64, 480, player.retired);

    EXPECT_EQ(serialsOf(player.retired), c.retired);
    for (const auto& slot : player.retired)
        EXPECT_NE(slot.chain, nullptr) << "an entry without a chain was handed on";
    EXPECT_EQ(fadingSerials(player.fades), c.fading);
    EXPECT_EQ(player.fades.getNumFading(), static_cast<int>(c.fading.size()));
    EXPECT_EQ(player.fades.isFading(), !c.fading.empty());

    // The new chain starts silent when anything fades (the entries' gains are all there is), else at full gain.
    const float entries = sumOfFadingGains(player.fades);
    if (c.start == Start::afresh)
    {
        EXPECT_EQ(entries, 0.0f);
    }
    else
    {
        EXPECT_NEAR(entries, 1.0f, 1.0e-6f);
    }

    for (int e = 0; e < ChainFades::maxFading; ++e)
    {
        const auto& entry = player.fades.entries()[e];
        if (!entry.inUse)
            continue;
        const auto key = entry.slot.chain != nullptr ? entry.slot.serial : silence;
        EXPECT_FALSE(entry.gain.isSteady()) << key << " does not fade";
        EXPECT_EQ(entry.gain.getTarget(), 0.0f) << key;
        if (c.start == Start::fadeIn)
        {
            EXPECT_EQ(entry.gain.getCurrent(), 1.0f) << "silence gives way to the new chain from full gain";
        }
        else if (key == replacedSerial)
        {
            EXPECT_NEAR(entry.gain.getCurrent(), 1.0f - othersBefore, 1.0e-6f)
                << "the replaced chain goes on at the gain it had";
        }
        else
        {
            EXPECT_EQ(entry.gain.getCurrent(), gainsBefore.at(key)) << "chain " << key << " jumped";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ChainFades, ChainFadesBegin, testing::ValuesIn(beginCases),
                         [](const testing::TestParamInfo<BeginCase>& info) { return std::string(info.param.name); });
//==============================================================================
// Chain changes one after the other, faster than a fade: at every sample the gains of everything heard add up to
// one, none leaves [0, 1], and no chain's gain moves by more than a step of the fade from one sample to the next
// (a jump would click), not even as it passes from active to fading. The replaced chain holds its gain while the
// new one fills its latency.

namespace
{

struct Step
{
    Start start;
    int holdSamples;
    int rampSamples;
    int playAfter; ///< samples played after the change
    int blockSize;
};

struct Scenario
{
    const char* name;
    std::vector<Step> steps;
};

const Scenario scenarios[] = {
    { "OneCrossOverAfterALatency", { { Start::crossOver, 64, 480, 1000, 64 } } },
    { "OneCrossOverInSamples", { { Start::crossOver, 0, 480, 600, 1 } } },
    { "ThreeInFlight",
      { { Start::crossOver, 0, 480, 100, 32 },
        { Start::crossOver, 32, 480, 100, 7 },
        { Start::crossOver, 64, 480, 1000, 64 } } },
    { "FourInFlight",
      { { Start::crossOver, 0, 480, 50, 1 },
        { Start::crossOver, 0, 480, 50, 1 },
        { Start::crossOver, 16, 480, 50, 1 },
        { Start::crossOver, 0, 480, 1000, 128 } } },
    { "EachAfterTheLastHasEnded", { { Start::crossOver, 10, 100, 200, 16 }, { Start::crossOver, 10, 100, 200, 16 } } },
    { "ALongLatencyThenAShortOne",
      { { Start::crossOver, 2048, 1920, 1000, 256 }, { Start::crossOver, 0, 1920, 5000, 256 } } },
    { "FadeInThenCrossOvers",
      { { Start::fadeIn, 64, 480, 200, 64 },
        { Start::crossOver, 0, 480, 100, 64 },
        { Start::crossOver, 32, 480, 1000, 64 } } },
    { "CrossOverThenAfreshThenCrossOver",
      { { Start::crossOver, 0, 480, 100, 64 },
        { Start::afresh, 0, 480, 300, 64 },
        { Start::crossOver, 0, 480, 1000, 64 } } },
};

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

class ChainFadesMix : public testing::TestWithParam<Scenario>
{
};

} // namespace

TEST_P(ChainFadesMix, TheGainsOfEverythingHeardAddUpToOneAndNeverJump)
{
    const auto& scenario = GetParam();
    Player player;
    player.play(256, 64);
    float largestStep = 0.0f; // the steepest fade: a full gain falling within its ramp
    std::vector<std::uint64_t> replaced;
    for (const auto& step : scenario.steps)
    {
        largestStep = std::max(largestStep, 1.0f / static_cast<float>(step.rampSamples));
        const int changedAt = player.samples;
        const auto outgoing = player.active.serial;
        const float held = player.gainOf(outgoing, changedAt - 1);
        const auto incoming = player.change(step.start, step.holdSamples, step.rampSamples);
        replaced.push_back(outgoing);
        player.play(step.playAfter, step.blockSize);

        // While the new chain fills its latency it is not heard, and the replaced one goes on as it was.
        const int latency = step.start == Start::afresh ? 0 : std::min(step.holdSamples, step.playAfter);
        for (int i = changedAt; i < changedAt + latency; ++i)
        {
            ASSERT_NEAR(player.gainOf(incoming, i), 0.0f, 1.0e-6f) << "sample " << i;
            if (step.start == Start::crossOver)
            {
                ASSERT_EQ(player.gainOf(outgoing, i), held) << "sample " << i;
            }
        }
    }
    // Everything fades out in the end, and then the last chain is heard alone.
    player.play(8192, 512);
    EXPECT_EQ(player.fades.getNumFading(), 0);
    EXPECT_EQ(player.gainOf(player.active.serial, player.samples - 1), 1.0f);
    EXPECT_EQ(serialsOf(player.retired), std::set<std::uint64_t>(replaced.begin(), replaced.end()));

    for (int i = player.continuousFrom; i < player.samples; ++i)
    {
        float sum = 0.0f;
        for (const auto& [serial, gains] : player.tracks)
        {
            const float g = gains[static_cast<size_t>(i)];
            ASSERT_GE(g, -1.0e-6f) << "chain " << serial << ", sample " << i;
            ASSERT_LE(g, 1.0f + 1.0e-6f) << "chain " << serial << ", sample " << i;
            if (i > player.continuousFrom)
            {
                ASSERT_LE(std::fabs(g - gains[static_cast<size_t>(i - 1)]), largestStep + 1.0e-5f)
                    << "chain " << serial << " jumps at sample " << i;
            }
            sum += g;
        }
        ASSERT_NEAR(sum, 1.0f, 1.0e-5f) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(ChainFades, ChainFadesMix, testing::ValuesIn(scenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

//==============================================================================

namespace
{

struct EndCase
{
    int holdSamples;
    int rampSamples;
    int blockSize;
};

} // namespace

// A fade has ended, and its chain can go, once hold + ramp samples have been played: not a block earlier, and in
// the block that holds its last sample.
TEST(ChainFades, AFadeEndsAfterItsHoldAndRamp)
{
    for (const auto& c : { EndCase { 0, 1, 1 }, EndCase { 64, 480, 64 }, EndCase { 64, 480, 7 },
                           EndCase { 0, 480, 1000 }, EndCase { 100, 380, 480 }, EndCase { 2048, 1920, 512 } })
    {
        Player player;
        player.play(64, 64);
        const auto outgoing = player.active.serial;
        player.change(Start::crossOver, c.holdSamples, c.rampSamples);
        const int length = c.holdSamples + c.rampSamples;
        int played = 0;
        while (played < length + c.blockSize)
        {
            const int n = c.blockSize;
            for (int e = 0; e < ChainFades::maxFading; ++e)
                if (auto& entry = player.fades.entries()[e]; entry.inUse)
                {
                    std::vector<float> gains(static_cast<size_t>(n));
                    entry.gain.fill(gains.data(), n);
                }
            played += n;
            ASSERT_EQ(player.fades.anyEnded(), played >= length)
                << "hold " << c.holdSamples << ", ramp " << c.rampSamples << ", blocks of " << n << ", after "
                << played;
            const bool ended = player.fades.anyEnded();
            player.fades.retireEnded(player.retired);
            ASSERT_EQ(player.fades.getNumFading(), ended ? 0 : 1);
            ASSERT_EQ(serialsOf(player.retired),
                      ended ? std::set<std::uint64_t> { outgoing } : std::set<std::uint64_t> {});
            if (ended)
                break;
        }
        EXPECT_FALSE(player.fades.anyEnded());
        EXPECT_TRUE(player.fades.hasRoomFor(Start::crossOver));
    }
}

// A change while others fade takes them along: every chain fading ends with the newest fade, not before.
TEST(ChainFades, ChainsFadingAlreadyEndWithTheNewestFade)
{
    Player player;
    player.play(64, 64);
    player.change(Start::crossOver, 0, 480);
    player.play(400, 100); // 80 samples before its own end
    player.change(Start::crossOver, 64, 480);
    player.play(544 - 1, 1);
    EXPECT_EQ(player.fades.getNumFading(), 2) << "a fade ended before the newest";
    EXPECT_TRUE(player.retired.empty());
    player.play(1, 1);
    EXPECT_EQ(player.fades.getNumFading(), 0);
    EXPECT_EQ(serialsOf(player.retired), (std::set<std::uint64_t> { 1, 2 }));
}

// Four chains fading fill every entry: neither a cross-over nor a fade-in can start until one ends or is cut,
// a fresh start always can.
TEST(ChainFades, HasRoomOnlyWhileAnEntryIsFree)
{
    Player player;
    player.play(64, 64);
    for (int k = 0; k < ChainFades::maxFading; ++k)
    {
        EXPECT_TRUE(player.fades.hasRoomFor(Start::crossOver)) << k << " fading";
        EXPECT_TRUE(player.fades.hasRoomFor(Start::fadeIn)) << k << " fading";
        player.change(Start::crossOver, 0, 480);
        player.play(10, 10);
    }
    EXPECT_EQ(player.fades.getNumFading(), ChainFades::maxFading);
    EXPECT_FALSE(player.fades.hasRoomFor(Start::crossOver));
    EXPECT_FALSE(player.fades.hasRoomFor(Start::fadeIn));
    EXPECT_TRUE(player.fades.hasRoomFor(Start::afresh));

    player.fades.cutQuietest(player.destroyed);
    EXPECT_TRUE(player.fades.hasRoomFor(Start::crossOver));
    player.change(Start::crossOver, 0, 480);
    EXPECT_FALSE(player.fades.hasRoomFor(Start::crossOver));

    player.play(480, 64);
    EXPECT_EQ(player.fades.getNumFading(), 0);
    EXPECT_TRUE(player.fades.hasRoomFor(Start::crossOver));
    EXPECT_TRUE(player.fades.hasRoomFor(Start::fadeIn));
}

// Cutting ends the quietest fade, whichever began first, its chain (if it has one) into destroyed; the others fade
// on untouched. Gains here: 1 fades from 1 to 0 over 480; after 120 samples (0.75) 2 takes over; 120 more (1 at
// 0.5625, 2 at 0.1875) and 3 takes 0.25.
TEST(ChainFades, CuttingEndsTheQuietestFade)
{
    Player player;
    player.play(64, 64);
    player.change(Start::crossOver, 0, 480);
    player.play(120, 40);
    player.change(Start::crossOver, 0, 480);
    player.play(120, 40);
    player.change(Start::crossOver, 0, 480);
    ASSERT_EQ(player.fades.getNumFading(), 3);

    std::vector<std::uint64_t> cut;
    std::vector<std::map<std::uint64_t, float>> left;
    for (int k = 0; k < 3; ++k)
    {
        const auto before = player.destroyed.size();
        player.fades.cutQuietest(player.destroyed);
        ASSERT_EQ(player.destroyed.size(), before + 1);
        cut.push_back(player.destroyed.back().serial);
        EXPECT_EQ(player.fades.getNumFading(), 2 - k);
        std::map<std::uint64_t, float> gains;
        for (int e = 0; e < ChainFades::maxFading; ++e)
            if (const auto& entry = player.fades.entries()[e]; entry.inUse)
                gains[entry.slot.serial] = entry.gain.getCurrent();
        left.push_back(gains);
    }
    EXPECT_EQ(cut, (std::vector<std::uint64_t> { 2, 3, 1 }));
    ASSERT_EQ(left[0].size(), 2u);
    EXPECT_NEAR(left[0][1], 0.5625f, 1.0e-5f);
    EXPECT_NEAR(left[0][3], 0.25f, 1.0e-5f);
    EXPECT_TRUE(player.retired.empty()) << "cutting hands nothing to retired";

    const auto destroyedBefore = player.destroyed.size();
    player.fades.cutQuietest(player.destroyed);
    EXPECT_EQ(player.destroyed.size(), destroyedBefore) << "nothing fading, nothing to cut";
    EXPECT_FALSE(player.fades.isFading());
}

// Silence fading before a fresh chain has no chain to hand on: cutting it only frees its entry.
TEST(ChainFades, CuttingTheSilenceOfAFadeInDestroysNothing)
{
    Player player;
    player.play(64, 64);
    player.change(Start::fadeIn, 0, 480);
    player.play(400, 100);                   // the silence is at 1/6
    player.change(Start::crossOver, 0, 480); // chain 2 takes 5/6
    player.retired.clear();
    player.fades.cutQuietest(player.destroyed);
    EXPECT_TRUE(player.destroyed.empty());
    EXPECT_EQ(fadingSerials(player.fades), (std::multiset<std::uint64_t> { 2 }));
    player.fades.cutQuietest(player.destroyed);
    EXPECT_EQ(serialsOf(player.destroyed), (std::set<std::uint64_t> { 2 }));
}

// The host resets the plug-in: every chain fading goes into retired at once, nothing counts as heard, and the next
// chain starts afresh, then cross-overs come back once a block is heard.
TEST(ChainFades, ResetHandsEverythingOnAndTheNextChainStartsAfresh)
{
    Player player;
    player.play(64, 64);
    player.change(Start::fadeIn, 0, 480);
    player.play(50, 50);
    player.change(Start::crossOver, 0, 480);
    player.play(50, 50);
    player.change(Start::crossOver, 0, 480);
    player.retired.clear();
    ASSERT_EQ(player.fades.getNumFading(), 3);

    player.fades.reset(player.retired);
    EXPECT_EQ(serialsOf(player.retired), (std::set<std::uint64_t> { 2, 3 }));
    for (const auto& slot : player.retired)
        EXPECT_NE(slot.chain, nullptr);
    EXPECT_EQ(player.fades.getNumFading(), 0);
    EXPECT_FALSE(player.fades.isFading());
    EXPECT_FALSE(player.fades.anyEnded());
    EXPECT_FALSE(player.fades.hasBeenHeard());
    for (int e = 0; e < ChainFades::maxFading; ++e)
        EXPECT_FALSE(player.fades.entries()[e].inUse);
    EXPECT_EQ(player.fades.decide(true, false, true), Start::afresh);
    EXPECT_EQ(player.fades.decide(false, false, true), Start::afresh);

    player.retired.clear();
    player.change(Start::afresh, 0, 480);
    EXPECT_EQ(serialsOf(player.retired), (std::set<std::uint64_t> { 4 }));
    EXPECT_FALSE(player.fades.isFading());
    player.play(64, 64);
    EXPECT_EQ(player.gainOf(player.active.serial, player.samples - 1), 1.0f);
    EXPECT_EQ(player.fades.decide(true, false, true), Start::crossOver);
}

// With room reserved in retired and destroyed, nothing the audio thread calls allocates: changes of every kind,
// blocks, fades ending, a cut and a reset.
TEST(ChainFades, NothingAllocatesWithRoomReserved)
{
    ChainFades fades;
    std::vector<ChainSlot> retired, destroyed;
    retired.reserve(16);
    destroyed.reserve(16);
    std::vector<ChainSlot> chains;
    for (std::uint64_t s = 1; s <= 12; ++s)
        chains.push_back(chainSlot(s));
    ChainSlot active = chainSlot(100);
    std::vector<float> gains(4096);
    size_t next = 0;

    const auto change = [&](Start start)
    {
        fades.begin(start, std::move(active), 64, 480, retired);
        active = std::move(chains[next++]);
    };
    const auto block = [&](int n)
    {
        for (int e = 0; e < ChainFades::maxFading; ++e)
            if (fades.entries()[e].inUse)
                fades.entries()[e].gain.fill(gains.data(), n);
        fades.noteBlock(n, true);
        if (fades.anyEnded())
            fades.retireEnded(retired);
    };

    const velmora_test::ScopedAllocationCounter counter;
    block(256);
    for (int k = 0; k < 3; ++k)
    {
        change(fades.decide(true, false, true));
        block(64);
    }
    change(Start::crossOver);
    fades.cutQuietest(destroyed);
    block(4096);
    change(fades.decide(true, true, true)); // a restart in the middle of a signal
    block(100);
    change(Start::crossOver);
    fades.reset(retired);
    change(fades.decide(true, false, true));
    block(64);
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(next, 7u);
    EXPECT_FALSE(retired.empty());
    EXPECT_FALSE(destroyed.empty());
}

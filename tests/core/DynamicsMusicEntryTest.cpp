// A Compress or Master preset entering drums, speech, a bass line and pink noise at two levels, against the same
// preset running on that signal from the start, in 10 ms windows.
//
// - A preset change whose new chain has heard the recent input first: after its reset the chain runs over the
//   history it asks for (its output thrown away), in pieces of at most 1024 samples with a shorter first one, as a
//   host hands it over, and is heard from t0 on; judged from its latency and the 10 ms crossfade on, at three moments
//   of the signal. The new chain is a chain of its own, reset before it hears anything: what it plays does not depend
//   on the preset that ran before, only on the input.
// - A restart or an export that starts mid-signal (a chain reset at t0 with nothing before it): its gain moves from
//   one sample to the next no more than a compressor's attack and release move it, it starts the same in blocks of
//   64, 256, 512 and 1024 samples (an export's longer blocks reach the processors as 1024-sample pieces), and it never
//   plays louder than the same chain started at rest (after a second of digital silence).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "DynamicsRuns.h"
#include "HeapCallCounter.h"
#include "MusicSignals.h"
#include "Source/PlaybackEngine/DspProcessors/MasteringProcessor.h"

using namespace orvane::dspprocessors;
using velmora_test::dynamicsRate;
using velmora_test::tenMs;

namespace
{

enum class Music
{
    Drums,
    Speech,
    Bass,
    LoudNoise, ///< pink noise at -6 dBFS RMS
    QuietNoise ///< pink noise at -40 dBFS RMS
};

const char* nameOf(Music m)
{
    switch (m)
    {
    case Music::Drums:
        return "drums";
    case Music::Speech:
        return "speech";
    case Music::Bass:
        return "bass";
    case Music::LoudNoise:
        return "pink -6";
    case Music::QuietNoise:
        return "pink -40";
    }
    return "";
}

void music(Music m, std::vector<float> (&x)[2], int numSamples)
{
    switch (m)
    {
    case Music::Drums:
        velmora_test::drums(x, numSamples, dynamicsRate);
        break;
    case Music::Speech:
        velmora_test::speech(x, numSamples, dynamicsRate);
        break;
    case Music::Bass:
        velmora_test::bassLine(x, numSamples, dynamicsRate);
        break;
    case Music::LoudNoise:
        velmora_test::pinkNoiseAt(x, numSamples, 0.5f);
        break;
    case Music::QuietNoise:
        velmora_test::pinkNoiseAt(x, numSamples, 0.01f);
        break;
    }
}

struct MusicCase
{
    velmora_test::FactoryPreset preset;
    Music signal;
    float amount;
};

void PrintTo(const MusicCase& c, std::ostream* os)
{
    *os << c.preset.plugin << " \"" << c.preset.name << "\" at " << c.amount << ", " << nameOf(c.signal);
}

std::string caseName(const testing::TestParamInfo<MusicCase>& info)
{
    const auto& c = info.param;
    std::string name = c.preset.plugin + "_" + c.preset.name + "_" + nameOf(c.signal) + "_at" +
                       std::to_string(static_cast<int>(c.amount));
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

std::vector<MusicCase> musicCases()
{
    std::vector<MusicCase> cases;
    for (const auto& preset : velmora_test::dynamicsPresets())
        for (Music signal : { Music::Drums, Music::Speech, Music::Bass, Music::LoudNoise, Music::QuietNoise })
            for (float amount : { 67.0f, 100.0f })
                cases.push_back({ preset, signal, amount });
    return cases;
}

constexpr int blockSize = 512;
constexpr int judgedWindows = 150; // 1.5 s
// The moments of the preset change: on a beat of the drums and between beats, in a syllable and in a gap.
const double changeSeconds[] = { 2.0, 2.13, 2.24 };
constexpr int restartAt = 2 * 48000 / 1024 * 1024;

/** The AGC's lift of a chain's Mastering processor with its AGC on, in dB; 0 without one. */
double agcLiftDb(const velmora_test::DynamicsChain& c)
{
    for (void* handle : c.chain->getHandles())
        if (auto* mastering = dynamic_cast<MasteringProcessor*>(processorFromHandle(handle)))
            if (mastering->getParameter(PropertyKind::Parameter, MasteringProcessor::AgcOn) != 0.0f)
                return mastering->getParameter(PropertyKind::Parameter, MasteringProcessor::AgcGain);
    return 0.0;
}

/** Where a quarter of a second of history cannot tell the detector enough, as measured: a wider bound for the entry
    with history, the measured figure with about 0.2 dB to spare. A negative Amount stands for any. */
struct Allowance
{
    const char* plugin;
    const char* preset;
    Music signal;
    float amount;
    double low, high, peak; ///< dB against the running chain
};

// A detector whose release is 250 ms or more remembers more of the signal than the quarter of a second a host keeps:
// drums (a beat every quarter of a second, a kick and a snare of different levels), speech (syllables and gaps of up
// to a quarter of a second each) and a bass line (notes of a quarter or half a second) settle it where what it has
// heard of them does, and the running one where the seconds before did. Leveller's band compressors release over
// 500 to 800 ms.
const Allowance allowances[] = {
    { "Compress", "Acoustic Guitar", Music::Speech, -1.0f, -1.0, 1.9, 1.95 },
    { "Compress", "Bass Guitar", Music::Drums, -1.0f, -1.35, 1.0, 1.25 },
    { "Compress", "Bass Guitar", Music::Speech, -1.0f, -1.0, 2.1, 2.15 },
    { "Compress", "Drums Bus", Music::Speech, -1.0f, -1.0, 1.7, 1.7 },
    { "Compress", "Kick Drum", Music::Drums, -1.0f, -1.25, 1.0, 1.25 },
    { "Compress", "Kick Drum", Music::Speech, -1.0f, -1.0, 2.05, 2.05 },
    { "Compress", "Opto Compress", Music::Drums, -1.0f, -1.25, 1.0, 1.15 },
    { "Compress", "Opto Compress", Music::Speech, -1.0f, -1.0, 3.05, 3.05 },
    { "Compress", "Snappy Snare", Music::Drums, -1.0f, -1.35, 1.85, 2.1 },
    { "Compress", "Snappy Snare", Music::Speech, -1.0f, -1.0, 3.45, 3.45 },
    { "Compress", "Snappy Snare", Music::Bass, -1.0f, -1.0, 1.35, 1.35 },
    { "Master", "Leveller", Music::Drums, -1.0f, -1.0, 1.75, 1.45 },
    { "Master", "Leveller", Music::Speech, -1.0f, -1.35, 1.55, 1.6 },
};

/** The largest change of a two-channel gain from one sample to the next over [from, from + count): the gain of each
    sample is its output against its input (delayed by the latency), both channels together, where the input is
    above -60 dBFS. */
double largestGainStep(const std::vector<float> (&out)[2], const std::vector<float> (&in)[2], int latency, int from,
                       int count)
{
    double previous = -1.0, largest = 0.0;
    for (int i = from; i < from + count; ++i)
    {
        const auto j = static_cast<size_t>(i - latency);
        const double l = in[0][j], r = in[1][j];
        const double power = l * l + r * r;
        if (power < 2e-6)
        {
            previous = -1.0;
            continue;
        }
        const double gain = (out[0][static_cast<size_t>(i)] * l + out[1][static_cast<size_t>(i)] * r) / power;
        if (previous > 0.0 && gain > 0.0)
            largest = std::max(largest, std::abs(gain / previous - 1.0));
        previous = gain;
    }
    return largest;
}

class DynamicsMusicEntry : public testing::TestWithParam<MusicCase>
{
};

} // namespace

// With the history it asks for heard first, the new chain plays every 10 ms window within 1 dB of the running
// chain, no window's peak more than 1 dB over it (where a quarter of a second cannot tell enough, as measured: the
// allowances; an AGC may fall short by the lift the running one had built up, never play louder).
TEST_P(DynamicsMusicEntry, WithHistoryEntersAtTheRunningLevel)
{
    const auto& c = GetParam();
    const int end = static_cast<int>(4.0 * dynamicsRate);
    std::vector<float> source[2];
    music(c.signal, source, end);

    auto running = velmora_test::buildDynamicsChain(c.preset, c.amount);
    std::vector<float> played[2] = { source[0], source[1] };
    std::ostringstream figures;
    double allowedLow = -1.0, allowedHigh = 1.0, allowedPeak = 1.0;
    for (const auto& a : allowances)
        if (c.preset.plugin == a.plugin && c.preset.name == a.preset && c.signal == a.signal &&
            (a.amount < 0.0f || a.amount == c.amount))
        {
            allowedLow = std::min(allowedLow, a.low);
            allowedHigh = std::max(allowedHigh, a.high);
            allowedPeak = std::max(allowedPeak, a.peak);
        }

    // The running chain over the whole signal, its AGC's lift noted at each moment.
    double lifts[3] = {};
    int t0s[3] = {};
    int renderedTo = 0;
    for (int k = 0; k < 3; ++k)
    {
        t0s[k] = static_cast<int>(changeSeconds[k] * dynamicsRate) / blockSize * blockSize;
        velmora_test::renderDynamics(*running.chain, played, renderedTo, t0s[k], blockSize);
        renderedTo = t0s[k];
        lifts[k] = agcLiftDb(running);
    }
    velmora_test::renderDynamics(*running.chain, played, renderedTo, end, blockSize);

    for (int k = 0; k < 3; ++k)
    {
        const int t0 = t0s[k];
        auto entering = velmora_test::buildDynamicsChain(c.preset, c.amount);
        ASSERT_GT(entering.historySamples, 0);
        ASSERT_LE(entering.historySamples, static_cast<int>(ProcessingInfoStruct::historyMaximumSeconds * 48000.0));
        std::vector<float> heard[2] = { source[0], source[1] };
        const int history = entering.historySamples;
        // The history in pieces of 1024 with the odd remainder first, then the host's blocks; hearing it allocates
        // nothing.
        {
            velmora_test::ScopedAllocationCounter allocations;
            velmora_test::ScopedHeapCallCounter heapCalls;
            velmora_test::renderDynamics(*entering.chain, heard, t0 - history, t0, 1024, history % 1024);
            EXPECT_EQ(allocations.count(), 0u) << "hearing the history";
            EXPECT_EQ(heapCalls.count(), 0u) << "hearing the history";
        }
        const int judged = t0 + entering.latency + tenMs;
        velmora_test::renderDynamics(*entering.chain, heard, t0, judged + judgedWindows * tenMs, blockSize);

        const auto f = velmora_test::compareWindows(heard, played, judged, judgedWindows);
        figures << changeSeconds[k] << " s: " << f.lowestDb << " to " << f.highestDb << " dB, peak " << f.peakDb
                << " dB at " << f.worstAtMs << " ms; ";
        const char* at = k == 0 ? "on a beat" : k == 1 ? "between beats" : "later";
        EXPECT_GE(f.lowestDb, allowedLow - lifts[k]) << at << ", " << f.worstAtMs << " ms in";
        EXPECT_LE(f.highestDb, allowedHigh) << at << ", " << f.worstAtMs << " ms in";
        EXPECT_LE(f.peakDb, allowedPeak) << at << ", " << f.worstAtMs << " ms in";
    }
    testing::Test::RecordProperty("figures", figures.str());
}

INSTANTIATE_TEST_SUITE_P(Presets, DynamicsMusicEntry, testing::ValuesIn(musicCases()), caseName);

namespace
{

/** A chain of the case rendered from restartAt on, in blocks of blockSize, the input before it given as digital
    silence for a second when atRest (the same chain started at rest); the rest of the buffers is the input. */
std::vector<float> (&restartRender(const MusicCase& c, const std::vector<float> (&source)[2], int blocks, bool atRest,
                                   std::vector<float> (&x)[2], int& latency))[2]
{
    x[0] = source[0];
    x[1] = source[1];
    auto chain = velmora_test::buildDynamicsChain(c.preset, c.amount);
    latency = chain.latency;
    const int from = atRest ? restartAt - static_cast<int>(dynamicsRate) : restartAt;
    for (int ch = 0; ch < 2; ++ch)
        std::fill(x[ch].begin() + from, x[ch].begin() + restartAt, 0.0f);
    velmora_test::renderDynamics(*chain.chain, x, from, static_cast<int>(x[0].size()), blocks);
    return x;
}

constexpr int restartWindows = 50; // 0.5 s

class CompressMusicRestart : public testing::TestWithParam<MusicCase>
{
};

std::vector<MusicCase> compressCases()
{
    auto cases = musicCases();
    cases.erase(
        std::remove_if(cases.begin(), cases.end(), [](const MusicCase& c) { return c.preset.plugin != "Compress"; }),
        cases.end());
    return cases;
}

} // namespace

// A Compress preset's restart (or an export that starts mid-signal) against the same compressor started at rest
// (after a second of digital silence): never louder in any 10 ms window, nor peaking higher, but for the first 100 ms,
// where the one at rest meets the signal's abrupt start with its side chain from silence (its band-pass rings for up
// to 100 ms at a 10 Hz edge and hears more or less level than there is; the restart up to 0.8 dB louder, measured,
// within 1 dB); and its gain moves from one sample to the next
// by no more than 3 %, or than the running compressor's own attack and release move it. A Master chain has no such
// bound: its limiters follow its band compressors, and after a kick that the band compressors at rest let through they
// reduce for longer than after one that warmed ones took (up to 3 dB, measured), so a start at rest can be the
// quieter one.
TEST_P(CompressMusicRestart, GlidesAndNeverPlaysLouderThanAtRest)
{
    const auto& c = GetParam();
    const int end = restartAt + static_cast<int>(0.6 * dynamicsRate);
    std::vector<float> source[2];
    music(c.signal, source, end);
    int latency = 0;
    std::vector<float> restart[2], atRest[2], running[2] = { source[0], source[1] };
    restartRender(c, source, blockSize, false, restart, latency);
    restartRender(c, source, blockSize, true, atRest, latency);
    const int ringing = 10; // the side chain's ringing at the start: 100 ms at its longest
    const auto first = velmora_test::compareWindows(restart, atRest, restartAt + latency, ringing);
    const auto then =
        velmora_test::compareWindows(restart, atRest, restartAt + latency + ringing * tenMs, restartWindows - ringing);
    EXPECT_LE(first.highestDb, 1.0) << "against the start at rest, the first 100 ms";
    EXPECT_LE(first.peakDb, 1.0) << "against the start at rest, the first 100 ms";
    EXPECT_LE(then.highestDb, 0.01) << "against the start at rest, " << then.worstAtMs + 100.0 << " ms in";
    EXPECT_LE(then.peakDb, 0.01) << "against the start at rest, " << then.worstAtMs + 100.0 << " ms in";

    auto chain = velmora_test::buildDynamicsChain(c.preset, c.amount);
    velmora_test::renderDynamics(*chain.chain, running, 0, end, blockSize);
    const int span = static_cast<int>(0.3 * dynamicsRate);
    const double step = largestGainStep(restart, source, latency, restartAt + latency, span);
    const double runningStep = largestGainStep(running, source, latency, restartAt + latency, span);
    EXPECT_LE(step, std::max(0.03, runningStep * 1.05)) << "the running compressor's own: " << runningStep;

    std::ostringstream figures;
    figures << "against the start at rest: first 100 ms " << first.highestDb << " dB, peak " << first.peakDb
            << " dB, then " << then.highestDb << " dB, peak " << then.peakDb << " dB; largest gain step " << step
            << " (running " << runningStep << ")";
    testing::Test::RecordProperty("figures", figures.str());
}

INSTANTIATE_TEST_SUITE_P(Presets, CompressMusicRestart, testing::ValuesIn(compressCases()), caseName);

// A restart in blocks of 64, 256, 512 and 1024 samples: the same entry, once it has heard what the longest first
// block lets it hear at once. The first look at the signal is the first block, so the first tens of milliseconds
// differ by what a longer block tells (up to 16 dB in a 10 ms window when a drum hit falls inside a first block of
// 1024 samples and outside one of 64, measured). A look costs passes over all it has heard, so a block affords one
// only over up to 24 blocks or 4096 samples of it: in short blocks the last looks are left out, and the
// detector runs on from the looks it took. From 100 ms on they are within 1 dB (0.84 dB measured, drums), from
// 0.3 s on within 0.8 dB (0.72 dB).
TEST_P(DynamicsMusicEntry, RestartIsTheSameInAnyBlockSize)
{
    const auto& c = GetParam();
    const int end = restartAt + static_cast<int>(0.6 * dynamicsRate);
    std::vector<float> source[2];
    music(c.signal, source, end);
    const int blockSizes[] = { 64, 256, 512, 1024 };
    std::vector<float> renders[4][2];
    int latency = 0;
    for (int k = 0; k < 4; ++k)
        restartRender(c, source, blockSizes[k], false, renders[k], latency);
    // The most any two of them are apart in a 10 ms window from a number of windows in on.
    const auto apart = [&](int fromWindow)
    {
        double most = 0.0;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b)
            {
                const auto f = velmora_test::compareWindows(
                    renders[a], renders[b], restartAt + latency + fromWindow * tenMs, restartWindows - fromWindow);
                most = std::max({ most, -f.lowestDb, f.highestDb });
            }
        return most;
    };
    const double fromStart = apart(0), from100Ms = apart(10), from300Ms = apart(30);
    std::ostringstream figures;
    figures << "blocks of 64 to 1024 apart by " << fromStart << " dB from the start, " << from100Ms
            << " dB from 100 ms, " << from300Ms << " dB from 0.3 s";
    testing::Test::RecordProperty("figures", figures.str());
    EXPECT_LE(from100Ms, 1.0);
    EXPECT_LE(from300Ms, 0.8);
}

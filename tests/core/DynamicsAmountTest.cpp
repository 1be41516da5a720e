// Moving the Amount of a Compress or Master preset while it plays: a jump, ten steps over 0.1 s and a ramp over
// 0.5 s (a step every block), both ways between 0 and 100, on drums and on pink noise. What the move plays is held
// against what the preset plays settled at the Amounts the move passes through (the same signal, the same Amount
// from the start): no 10 ms window louder or peaking more than 1 dB over the loudest of them, and, once the move has
// arrived, what it plays is what the new Amount plays.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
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

constexpr int blockSize = 512;
constexpr int moveStart = 48 * 1024;                                  // about 1 s in, on a block boundary
constexpr int judgedAfterMove = static_cast<int>(0.4 * dynamicsRate); // the windows judged after the move's end
constexpr int settledSpan = static_cast<int>(0.3 * dynamicsRate);     // and the span after them that must be settled

/** How the Amount gets from one value to the other: at once, in ten equal steps spread over the time, or a step at
    every block over the time. */
enum class Path
{
    Jump,
    TenSteps,
    EveryBlock
};

struct Move
{
    Path path;
    float from, to;
    double seconds;
};

const Move moves[] = {
    { Path::Jump, 100.0f, 0.0f, 0.0 },       { Path::Jump, 0.0f, 100.0f, 0.0 },
    { Path::TenSteps, 100.0f, 0.0f, 0.1 },   { Path::TenSteps, 0.0f, 100.0f, 0.1 },
    { Path::EveryBlock, 100.0f, 0.0f, 0.5 }, { Path::EveryBlock, 0.0f, 100.0f, 0.5 },
};

std::string describe(const Move& m)
{
    std::ostringstream s;
    s << m.from << " -> " << m.to
      << (m.path == Path::Jump       ? " at once"
          : m.path == Path::TenSteps ? " in ten steps over "
                                     : " every block over ");
    if (m.path != Path::Jump)
        s << m.seconds << " s";
    return s.str();
}

int moveLength(const Move& m)
{
    return static_cast<int>(m.seconds * dynamicsRate);
}

/** The Amount the move is at in the block that starts at position. */
float amountAt(const Move& m, int position)
{
    if (position < moveStart)
        return m.from;
    const int length = moveLength(m);
    if (m.path == Path::Jump || position >= moveStart + length)
        return m.to;
    double f = static_cast<double>(position - moveStart) / length;
    if (m.path == Path::TenSteps)
        f = std::floor(f * 10.0 + 1.0) / 10.0; // the first step at once, the last one a tenth before the end
    return static_cast<float>(m.from + (m.to - m.from) * std::min(f, 1.0));
}

enum class Signal
{
    Drums,
    PinkNoise
};

void input(Signal signal, std::vector<float> (&x)[2], int numSamples)
{
    if (signal == Signal::Drums)
        velmora_test::drums(x, numSamples, dynamicsRate);
    else
        velmora_test::pinkNoiseAt(x, numSamples, 0.1f);
}

/** The chain's Mastering processor with its AGC on, or null. */
bool hasAgc(const velmora_test::DynamicsChain& c)
{
    for (void* handle : c.chain->getHandles())
        if (auto* mastering = dynamic_cast<MasteringProcessor*>(processorFromHandle(handle)))
            if (mastering->getParameter(PropertyKind::Parameter, MasteringProcessor::AgcOn) != 0.0f)
                return true;
    return false;
}

} // namespace

namespace velmora_test
{
void PrintTo(const FactoryPreset& preset, std::ostream* os)
{
    *os << preset.plugin << " \"" << preset.name << "\"";
}
} // namespace velmora_test

namespace
{

class DynamicsAmount : public testing::TestWithParam<velmora_test::FactoryPreset>
{
};

std::string presetName(const testing::TestParamInfo<velmora_test::FactoryPreset>& info)
{
    std::string name = info.param.plugin + "_" + info.param.name;
    for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

} // namespace

TEST_P(DynamicsAmount, AMoveNeverPlaysLouderThanTheAmountsItPasses)
{
    const auto& preset = GetParam();
    const int end = moveStart + moveLength(moves[4]) + judgedAfterMove + settledSpan;
    std::ostringstream figures;
    for (Signal signal : { Signal::Drums, Signal::PinkNoise })
    {
        std::vector<float> source[2];
        input(signal, source, end);
        // What the preset plays settled at Amounts 0, 10, ..., 100: every Amount a move passes through is one of
        // them or between two of them.
        std::vector<float> settled[11][2];
        for (int k = 0; k <= 10; ++k)
        {
            auto c = velmora_test::buildDynamicsChain(preset, 10.0f * k);
            settled[k][0] = source[0];
            settled[k][1] = source[1];
            velmora_test::renderDynamics(*c.chain, settled[k], 0, end, blockSize);
        }

        for (const Move& m : moves)
        {
            auto c = velmora_test::buildDynamicsChain(preset, m.from);
            const bool agc = hasAgc(c);
            std::vector<float> heard[2] = { source[0], source[1] };
            velmora_test::renderDynamics(*c.chain, heard, 0, moveStart, blockSize);
            std::vector<velmora_test::AmountSettings> blocks;
            for (int position = moveStart; position < end; position += blockSize)
                blocks.push_back(velmora_test::amountSettings(c, preset, amountAt(m, position)));
            {
                velmora_test::ScopedAllocationCounter allocations;
                velmora_test::ScopedHeapCallCounter heapCalls;
                const ProcessorChain::PropertyChangeList none;
                for (int position = moveStart; position < end; position += blockSize)
                {
                    blocks[static_cast<size_t>((position - moveStart) / blockSize)].apply();
                    float* channels[2] = { heard[0].data() + position, heard[1].data() + position };
                    c.chain->process(channels, std::min(blockSize, end - position), none);
                }
                EXPECT_EQ(allocations.count(), 0u) << describe(m);
                EXPECT_EQ(heapCalls.count(), 0u) << describe(m);
            }

            // The loudest of the settled renders the move passes through, window by window: for a jump the two
            // ends only.
            const int low = static_cast<int>(std::min(m.from, m.to) / 10.0f);
            const int high = static_cast<int>(std::max(m.from, m.to) / 10.0f);
            const auto passes = [&](int k) { return m.path != Path::Jump || k == low || k == high; };
            const int judged = moveStart + c.latency;
            const int windows = (moveLength(m) + judgedAfterMove) / tenMs;
            double worstLevel = -300.0, worstPeak = -300.0, worstAtMs = 0.0;
            for (int w = 0; w < windows; ++w)
            {
                const int from = judged + w * tenMs;
                double loudest = 0.0, loudestPeak = 0.0, level = 0.0, peak = 0.0;
                for (int k = low; k <= high; ++k)
                {
                    if (!passes(k))
                        continue;
                    double e = 0.0, p = 0.0;
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = from; i < from + tenMs; ++i)
                        {
                            const double v = settled[k][ch][static_cast<size_t>(i)];
                            e += v * v;
                            p = std::max(p, std::abs(v));
                        }
                    loudest = std::max(loudest, e);
                    loudestPeak = std::max(loudestPeak, p);
                }
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = from; i < from + tenMs; ++i)
                    {
                        const double v = heard[ch][static_cast<size_t>(i)];
                        level += v * v;
                        peak = std::max(peak, std::abs(v));
                    }
                if (loudest < 2.0 * tenMs * 1e-7)
                    continue; // a gap in the drums
                const double levelDb = 10.0 * std::log10((level + 1e-30) / loudest);
                const double peakDb = 20.0 * std::log10((peak + 1e-15) / loudestPeak);
                if (std::max(levelDb, peakDb) > std::max(worstLevel, worstPeak))
                    worstAtMs = w * tenMs * 1000.0 / dynamicsRate;
                worstLevel = std::max(worstLevel, levelDb);
                worstPeak = std::max(worstPeak, peakDb);
            }
            const char* signalName = signal == Signal::Drums ? "drums" : "pink noise";
            EXPECT_LE(worstLevel, 1.0) << signalName << ", " << describe(m) << ", at " << worstAtMs << " ms";
            EXPECT_LE(worstPeak, 1.0) << signalName << ", " << describe(m) << ", at " << worstAtMs << " ms";
            figures << signalName << " " << describe(m) << ": level " << worstLevel << " dB, peak " << worstPeak
                    << " dB; ";

            // Arrived: what the new Amount plays settled (an AGC rides its gain over tens of seconds). A move that
            // lowers a gain in front of a compressor leaves it reducing as for the louder signal until its release
            // has caught up: never louder, within 1 dB once the judged windows have passed.
            if (!agc)
            {
                const auto& target = settled[static_cast<int>(m.to / 10.0f)];
                const auto after =
                    velmora_test::compareWindows(heard, target, judged + windows * tenMs, settledSpan / tenMs - 1);
                const double below = m.to < m.from ? -1.0 : -0.1;
                EXPECT_GE(after.lowestDb, below) << signalName << ", " << describe(m) << ", arrived";
                EXPECT_LE(after.highestDb, 0.1) << signalName << ", " << describe(m) << ", arrived";
                figures << "then " << after.lowestDb << " to " << after.highestDb << " dB; ";
            }
        }
    }
    testing::Test::RecordProperty("figures", figures.str());
}

INSTANTIATE_TEST_SUITE_P(Presets, DynamicsAmount, testing::ValuesIn(velmora_test::dynamicsPresets()), presetName);

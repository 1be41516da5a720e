#include "tools/host/AutomationChecks.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

#include <fftw3.h>

#include "tools/host/HostKit.h"

namespace velmora_host
{

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// The low-passed noise of the transition checks, as long as theirs: the same signal.
constexpr int inputSamples = 612 * blockSize;

constexpr double changeEverySeconds = 0.1;
// The audio thread's processor time a preset built in place costs it beyond the reference's block, at the least:
// the lightest presets take 0.56 ms to build (Master's 4.4 ms); a block that starts with cold caches, after another
// thread took its processor, costs up to about three of the reference's.
constexpr double builtHereCpuMs = 0.25;
constexpr double coldBlocks = 3.0;
constexpr int twinsPerPacing = 12; // one change each
// After the last change, the blocks go on for this much audio, so that it is heard.
constexpr double followSeconds = 0.6;

/** A way a host's audio thread runs in real time without keeping strictly to the clock, with the audio at which
    "Preset" is first changed (then every changeEverySeconds, once per twin). */
struct PacingCase
{
    const char* what;
    Pacing pacing;
    double firstChangeSeconds;
};

// A host filling its buffers at the start is known to play in real time within about 100 ms of its paced blocks;
// a stall's catch-up is never taken for a render.
const PacingCase pacingCases[] = {
    { "a fast start (1 s as fast as the blocks go, then real time)", { 1.0, 0.0, 0.0 }, 1.15 },
    { "a stall of 0.5 s at 1 s and its catch-up", { 0.0, 1.0, 0.5 }, 0.7 },
    { "a stall of 2 s at 1 s and its catch-up", { 0.0, 1.0, 2.0 }, 0.7 },
};

const char* phaseName(BlockPhase phase)
{
    return phase == BlockPhase::fast         ? "while running ahead"
           : phase == BlockPhase::catchingUp ? "while catching up"
                                             : "on time";
}

} // namespace

/** A preset the audio thread chooses in real time is built by the message thread and adopted at the start of a
    later block; one built by the block it came with (in place, or by a message thread that took the processor from
    the audio thread in the middle of the block) has stalled that block. From outside: each twin plays as the
    reference until its change; the first sample at which it leaves the reference is the new chain's first after
    filling its latency, which lies in the change's own block when the preset was built there, and a whole block
    later at the earliest when the message thread built it. The blocks are the same for every twin, so each twin
    hears the host's pacing up to its change exactly as the reference does. */
void checkRealTimeAutomation(Checker& check, const CheckOptions& options)
{
    Twins twins;
    if (!twins.loadReference(options, sampleRate, blockSize))
    {
        check.expect(false, "load for the real-time automation checks");
        return;
    }
    for (int i = 0; i < twinsPerPacing; ++i)
        if (twins.addTwin(options, sampleRate, blockSize) == nullptr)
        {
            check.expect(false, "load twin " + juce::String(i + 1) + " for the real-time automation checks");
            return;
        }
    const auto latencies = presetLatencies(options, sampleRate);
    const auto texts = choiceTexts(*twins.reference.preset);
    if (static_cast<int>(latencies.size()) != texts.size() || texts.size() < 2)
    {
        check.expect(false, "the presets' latencies for the real-time automation checks");
        return;
    }
    const int from = choiceIndexOf(*twins.reference.preset, twins.reference.preset->getCurrentValueAsText());
    const int changeEvery = static_cast<int>(std::lround(changeEverySeconds * sampleRate / blockSize));

    for (const auto& pacingCase : pacingCases)
    {
        twins.startAllOn(from, sampleRate, blockSize);
        const int firstChange = static_cast<int>(std::lround(pacingCase.firstChangeSeconds * sampleRate / blockSize));
        int largestLatency = 0;
        for (size_t i = 0; i < twins.changed.size(); ++i)
        {
            auto& twin = twins.changed[i];
            // Every other preset in turn.
            twin.toIndex = (from + 1 + static_cast<int>(i) % (texts.size() - 1)) % texts.size();
            twin.latency = latencies[static_cast<size_t>(twin.toIndex)];
            twin.changeBlock = firstChange + static_cast<int>(i) * changeEvery;
            twin.firstDifference = -1;
            twin.what = "\"" + texts[from] + "\" -> \"" + texts[twin.toIndex] + "\"";
            largestLatency = std::max(largestLatency, twin.latency);
        }
        // A catch-up runs the audio far faster than the clock, faster than the message thread builds: what is chosen
        // meanwhile is heard once the blocks are on time again (the audio then stands where the stall began, plus
        // the stall), within as much audio as any other change.
        const double catchUpEnds =
            pacingCase.pacing.stallSeconds > 0.0 ? pacingCase.pacing.stallAtSeconds + pacingCase.pacing.stallSeconds : 0.0;
        const int numBlocks =
            std::max(twins.changed.back().changeBlock,
                     static_cast<int>(std::ceil(catchUpEnds * sampleRate / blockSize))) +
            static_cast<int>(std::ceil((followSeconds * sampleRate + largestLatency) / blockSize));
        const auto input = bandLoop(numBlocks * blockSize, sampleRate);
        const auto phases = playPaced(twins, input, numBlocks, pacingCase.pacing, sampleRate, blockSize);

        for (const auto& twin : twins.changed)
        {
            const auto phase = phases[static_cast<size_t>(twin.changeBlock)];
            const juce::String where = juce::String(pacingCase.what) + ", " + twin.what + " at " +
                                       juce::String(twin.changeBlock * blockSize / sampleRate, 2) + " s (" +
                                       phaseName(phase) + ")";
            const juce::int64 changedAt = static_cast<juce::int64>(twin.changeBlock) * blockSize;
            // Built in place, a preset starts crossing over on its own block once its latency has filled; built on
            // the message thread, it is adopted by a later block's start at the earliest, unless that thread took
            // the processor from the audio thread in the middle of the block (which the audio thread's own
            // processor time tells apart: a build costs it more than builtHereMs).
            const juce::int64 laterBlock = changedAt + blockSize + twin.latency;
            const bool ownBlock = twin.firstDifference >= 0 && twin.firstDifference < laterBlock;
            const double extraCpuMs = twin.changeBlockCpuMs - twin.referenceCpuMs;
            const double builtHereMs = std::max(builtHereCpuMs, coldBlocks * twin.referenceCpuMs);
            const juce::String figures =
                "heard " +
                juce::String(static_cast<double>(twin.firstDifference - changedAt - twin.latency) * 1000.0 / sampleRate,
                             1) +
                " ms after its latency, on " + (ownBlock ? "its own block" : "a later block") + "; that block took " +
                juce::String(twin.changeBlockMs, 2) + " ms, " + juce::String(extraCpuMs, 3) +
                " ms more of the audio thread's processor time than the reference's (a build there: more than " +
                juce::String(builtHereMs, 2) + " ms)";
            check.expect(twin.firstDifference < 0 || twin.firstDifference >= changedAt,
                         where + ": plays as its reference until the change");
            check.expect(!ownBlock || extraCpuMs <= builtHereMs,
                         where + ": not built on the audio thread (" + figures + ")");
            if (ownBlock && extraCpuMs <= builtHereMs)
                std::cout << "note: " << where << ": built by the message thread while the audio thread was inside the "
                          << "block that brought it (" << figures << ")\n";
            check.expect(twin.firstDifference >= 0,
                         where + ": heard within " + juce::String(followSeconds, 1) + " s of audio" +
                             (phase == BlockPhase::catchingUp ? " once the blocks are on time again" : ""));
        }
    }
}

AutomationTiming timePresetAutomation(const juce::File& bundle, bool withPlanner)
{
    AutomationTiming timing;
    juce::String error;
    auto plugin = loadPlugin(bundle, sampleRate, blockSize, error);
    if (plugin == nullptr)
        return timing;
    setLayout(*plugin, 2);
    plugin->setNonRealtime(false);
    plugin->prepareToPlay(sampleRate, blockSize);
    auto* preset = findParameter(*plugin, "Preset");
    if (preset == nullptr)
        return timing;
    const int numPresets = preset->getNumSteps();

    std::atomic<bool> stop { false };
    std::thread planner;
    if (withPlanner)
        planner = std::thread(
            [&stop]
            {
                std::vector<float> in(16384, 0.0f);
                std::vector<fftwf_complex> out(8193);
                // A size not planned before each time: FFTW measures it anew (its wisdom would answer a size it
                // knows at once), holding its planner lock all along.
                for (int size = 8192; !stop.load() && size <= 16384; size += 24)
                {
                    fftwf_destroy_plan(
                        fftwf_plan_dft_r2c_1d(size, in.data(), out.data(), FFTW_MEASURE | FFTW_UNALIGNED));
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });

    const auto input = lowPassedNoise(inputSamples, sampleRate);
    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    const auto blockPeriod = std::chrono::duration<double>(blockSize / sampleRate);
    const int totalBlocks = static_cast<int>(5.0 * sampleRate / blockSize);
    const int blocksPerChange = static_cast<int>(0.25 * sampleRate / blockSize);
    auto deadline = std::chrono::steady_clock::now();
    double sum = 0.0;
    for (int b = 0; b < totalBlocks; ++b)
    {
        if (b % blocksPerChange == blocksPerChange - 1)
            setChoice(*preset, (b / blocksPerChange + 1) % numPresets);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, input, ch, (b * blockSize) % (inputSamples - blockSize), blockSize);
        const auto start = std::chrono::steady_clock::now();
        plugin->processBlock(block, midi);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        timing.slowestBlockMs = std::max(timing.slowestBlockMs, ms);
        sum += ms;
        ++timing.blocks;
        deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockPeriod);
        std::this_thread::sleep_until(deadline);
    }
    stop = true;
    if (planner.joinable())
        planner.join();
    timing.meanBlockMs = sum / timing.blocks;
    timing.measured = true;
    return timing;
}

BounceFigures compareBounceWithExport(const juce::File& bundle)
{
    BounceFigures figures;
    const auto input = lowPassedNoise(inputSamples, sampleRate);
    const int totalBlocks = static_cast<int>(6.0 * sampleRate / blockSize);
    const int blocksPerChange = static_cast<int>(0.25 * sampleRate / blockSize);
    const int firstChange = static_cast<int>(2.0 * sampleRate / blockSize); // once the pace shows a bounce
    juce::AudioBuffer<float> outputs[2];
    for (const bool offline : { true, false })
    {
        juce::String error;
        auto plugin = loadPlugin(bundle, sampleRate, blockSize, error);
        if (plugin == nullptr)
            return figures;
        setLayout(*plugin, 2);
        plugin->setNonRealtime(offline);
        plugin->prepareToPlay(sampleRate, blockSize);
        auto* preset = findParameter(*plugin, "Preset");
        if (preset == nullptr)
            return figures;
        const int numPresets = preset->getNumSteps();
        auto& output = outputs[offline ? 0 : 1];
        output.setSize(2, totalBlocks * blockSize);
        juce::AudioBuffer<float> block(2, blockSize);
        juce::MidiBuffer midi;
        int changes = 0;
        for (int b = 0; b < totalBlocks; ++b)
        {
            if (b >= firstChange && (b - firstChange) % blocksPerChange == 0)
            {
                setChoice(*preset, (b / blocksPerChange + 1) % numPresets);
                ++changes;
            }
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom(ch, 0, input, ch, (b * blockSize) % (inputSamples - blockSize), blockSize);
            plugin->processBlock(block, midi); // no pacing: as fast as the blocks go
            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom(ch, b * blockSize, block, ch, 0, blockSize);
        }
        figures.presetChanges = changes;
    }
    figures.largestDifference = maxDifference(outputs[0], outputs[1]);
    figures.measured = true;
    return figures;
}

} // namespace velmora_host

#include "tools/host/TransitionChecks.h"

#include "tools/host/HostChecks.h"
#include "tools/host/Vst3Probe.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include <fftw3.h>

namespace velmora_host
{

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int settleBlocks = 141;     // about 1.5 s before the transition
constexpr int spanBlocks = 96;        // about a second from the transition on
constexpr int bypassToggleBlocks = 9; // about every 96 ms
constexpr int transitionStart = settleBlocks * blockSize;
// The settled outputs' peaks are read from here on: long enough for a preset's modulation (a rotor, a chorus) to
// meet the signal's peaks in every phase, since a chain that starts afresh meets them in another phase than one
// that has run from the start.
constexpr int settledFrom = 48 * blockSize;
constexpr int totalSamples = (settleBlocks + spanBlocks) * blockSize;
// Each preset alone plays on for four more seconds of the same noise, so that its settled peak is the one of its
// modulation meeting the signal's peaks in every phase.
constexpr int referenceBlocks = settleBlocks + spanBlocks + 375;
constexpr int inputSamples = referenceBlocks * blockSize;

/** Noise through two one-pole low-passes at 125 Hz, at -14 dB RMS: its own largest step is about 0.015. */
juce::AudioBuffer<float> lowPassedNoise()
{
    std::mt19937 random(20261216);
    std::normal_distribution<double> normal(0.0, 1.0);
    juce::AudioBuffer<float> buffer(2, inputSamples);
    const double a = std::exp(-juce::MathConstants<double>::twoPi * 125.0 / sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        double y1 = 0.0, y2 = 0.0, sumSquares = 0.0;
        std::vector<double> values(static_cast<size_t>(inputSamples));
        for (int i = -4800; i < inputSamples; ++i) // run in, so the filters have settled at the first sample
        {
            y1 = (1.0 - a) * normal(random) + a * y1;
            y2 = (1.0 - a) * y1 + a * y2;
            if (i >= 0)
            {
                values[static_cast<size_t>(i)] = y2;
                sumSquares += y2 * y2;
            }
        }
        const double scale = 0.2 / std::sqrt(sumSquares / inputSamples);
        for (int i = 0; i < inputSamples; ++i)
            buffer.setSample(ch, i, static_cast<float>(values[static_cast<size_t>(i)] * scale));
    }
    return buffer;
}

float largestStep(const juce::AudioBuffer<float>& audio, int start, int end)
{
    float largest = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = std::max(start, 1); i < end; ++i)
            largest = std::max(largest, std::abs(audio.getSample(ch, i) - audio.getSample(ch, i - 1)));
    return largest;
}

float peakOf(const juce::AudioBuffer<float>& audio, int start, int end)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = std::max(start, 0); i < end; ++i)
            peak = std::max(peak, std::abs(audio.getSample(ch, i)));
    return peak;
}

/** One hosted instance playing the input from its start, block by block. */
struct Player
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioProcessorParameter* preset = nullptr;
    juce::AudioBuffer<float> output;
    int position = 0;
    bool offline = true;

    Player(const juce::File& bundle, bool renderOffline, const juce::AudioBuffer<float>& input) : offline(renderOffline)
    {
        juce::String error;
        plugin = loadPlugin(bundle, sampleRate, blockSize, error);
        if (plugin == nullptr)
            return;
        setLayout(*plugin, 2);
        plugin->setNonRealtime(offline);
        plugin->prepareToPlay(sampleRate, blockSize);
        preset = findParameter(*plugin, "Preset");
        output.makeCopyOf(input);
    }

    bool choose(const juce::String& name)
    {
        const int index = preset != nullptr ? choiceIndexOf(*preset, name) : -1;
        if (index >= 0)
            setChoice(*preset, index);
        return index >= 0;
    }

    /** Plays the next blocks. In real time each block takes a little wall-clock time, as blocks do in a host. */
    void play(int numBlocks)
    {
        juce::MidiBuffer midi;
        for (int b = 0; b < numBlocks && position < output.getNumSamples(); ++b)
        {
            juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), 2, position, blockSize);
            plugin->processBlock(block, midi);
            position += blockSize;
            if (!offline)
                juce::Thread::sleep(1);
        }
    }
};

} // namespace

std::vector<TransitionFigures> measureTransitions(const juce::File& bundle, juce::StringArray presets, bool offline)
{
    std::vector<TransitionFigures> rows;
    const auto input = lowPassedNoise();
    const int end = totalSamples;
    const float inputStep = largestStep(input, transitionStart, end);

    if (presets.isEmpty())
    {
        Player probe(bundle, offline, input);
        if (probe.preset == nullptr)
            return rows;
        const auto names = choiceTexts(*probe.preset);
        presets = { names[0], names[names.size() / 2], names[names.size() - 1] };
    }

    // Each preset alone, settled from the start: what every transition is compared with.
    std::vector<std::unique_ptr<Player>> alone;
    for (const auto& name : presets)
    {
        auto player = std::make_unique<Player>(bundle, offline, input);
        if (player->plugin == nullptr || !player->choose(name))
            return rows;
        player->play(referenceBlocks);
        alone.push_back(std::move(player));
    }

    for (int p = 0; p < presets.size(); ++p)
    {
        const auto& from = presets[p];
        const auto& to = presets[(p + 1) % presets.size()];
        const auto& fromAlone = *alone[static_cast<size_t>(p)];
        const auto& toAlone = *alone[static_cast<size_t>((p + 1) % presets.size())];

        // A preset change while playing.
        {
            TransitionFigures row;
            row.what = "\"" + from + "\" -> \"" + to + "\"";
            Player player(bundle, offline, input);
            if (player.plugin != nullptr && player.choose(from))
            {
                player.play(settleBlocks);
                player.choose(to);
                player.play(spanBlocks);
                row.largestStep = largestStep(player.output, transitionStart, end);
                row.inputStep = inputStep;
                row.peak = peakOf(player.output, transitionStart, end);
                row.settledPeak = std::max(peakOf(fromAlone.output, settledFrom, inputSamples),
                                           peakOf(toAlone.output, settledFrom, inputSamples));
                row.measured = true;
            }
            rows.push_back(row);
        }

        // The host's bypass toggled on and off.
        {
            TransitionFigures row;
            row.what = "bypass toggles on \"" + from + "\"";
            Player player(bundle, offline, input);
            auto* bypass = player.plugin != nullptr ? player.plugin->getBypassParameter() : nullptr;
            if (bypass != nullptr && player.choose(from))
            {
                player.play(settleBlocks);
                const int latency = vst3LatencySamples(*player.plugin);
                for (int b = 0; b < spanBlocks; b += bypassToggleBlocks)
                {
                    bypass->setValueNotifyingHost((b / bypassToggleBlocks) % 2 == 0 ? 1.0f : 0.0f);
                    player.play(std::min(bypassToggleBlocks, spanBlocks - b));
                }
                bypass->setValueNotifyingHost(0.0f);
                row.largestStep = largestStep(player.output, transitionStart, end);
                row.inputStep = inputStep;
                row.peak = peakOf(player.output, transitionStart, end);
                row.settledPeak = std::max(peakOf(fromAlone.output, settledFrom, inputSamples),
                                           peakOf(input, settledFrom - latency, inputSamples - latency));
                row.measured = true;
            }
            rows.push_back(row);
        }

        // The host releases and prepares the plug-in again while the signal goes on.
        {
            TransitionFigures row;
            row.what = "reactivation on \"" + from + "\"";
            Player player(bundle, offline, input);
            if (player.plugin != nullptr && player.choose(from))
            {
                player.play(settleBlocks);
                player.plugin->releaseResources();
                player.plugin->prepareToPlay(sampleRate, blockSize);
                player.play(spanBlocks);
                // From the first sample after the restart on: the step into it is the host's (the plug-in was
                // inactive, and its state reset).
                row.largestStep = largestStep(player.output, transitionStart + 1, end);
                row.inputStep = inputStep;
                row.peak = peakOf(player.output, transitionStart, end);
                row.settledPeak = peakOf(fromAlone.output, settledFrom, inputSamples);
                row.measured = true;
            }
            rows.push_back(row);
        }
    }
    return rows;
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

    const auto input = lowPassedNoise();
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
    const auto input = lowPassedNoise();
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

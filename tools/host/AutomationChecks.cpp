#include "tools/host/AutomationChecks.h"

#include <atomic>
#include <chrono>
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

} // namespace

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
    const int firstChange = static_cast<int>(1.0 * sampleRate / blockSize);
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

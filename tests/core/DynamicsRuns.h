#pragma once

// What the tests and benchmarks of the dynamics presets (Compress and Master) share: a preset's chain built as the
// plug-in builds one, moved to another Amount while it runs, rendered in host blocks, the history it asks to hear
// before it starts, and the level and peak of 10 ms windows of one render against another's. Needs
// VELMORA_SOURCE_DIR.

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "FactoryPresetRuns.h"
#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"

namespace velmora_test
{

constexpr double dynamicsRate = 48000.0;
constexpr int tenMs = 480;

/** A preset's chain and what it tells a host. */
struct DynamicsChain
{
    std::unique_ptr<orvane::dspprocessors::ProcessorChain> chain;
    int latency = 0;        ///< the processors' latencies added up
    int historySamples = 0; ///< the most any of its processors asks to hear before it starts
};

/** The values of the parameters an Amount moves, for every processor of a preset's chain. */
struct AmountSettings
{
    std::vector<std::pair<orvane::dspprocessors::ProcessorBase*, std::vector<std::pair<int, float>>>> processors;

    /** Sets them, as the plug-in does; allocates nothing. */
    void apply() const
    {
        for (const auto& [processor, values] : processors)
            setParameters(*processor, values);
    }
};

inline AmountSettings amountSettings(const DynamicsChain& c, const FactoryPreset& preset, float amount)
{
    AmountSettings settings;
    for (size_t p = 0; p < preset.chainData.processors.size(); ++p)
        if (auto* processor = orvane::dspprocessors::processorFromHandle(
                c.chain->getHandleForDescriptionPosition(static_cast<int>(p))))
            settings.processors.emplace_back(processor, parameterValuesAt(preset.chainData.processors[p], *processor,
                                                                          amount, ParameterSet::MovedByAmount));
    return settings;
}

/** The chain of a preset at an Amount as the plug-in builds it: set up, the Amount's values, every processor reset;
    with its latency and the history it asks for. */
inline DynamicsChain buildDynamicsChain(const FactoryPreset& preset, float amount)
{
    DynamicsChain c;
    c.chain = std::make_unique<orvane::dspprocessors::ProcessorChain>();
    c.chain->setup(preset.chainData, 2, dynamicsRate);
    amountSettings(c, preset, amount).apply();
    for (void* handle : c.chain->getHandles())
        if (auto* processor = orvane::dspprocessors::processorFromHandle(handle))
        {
            processor->reset();
            orvane::dspprocessors::ProcessingInfoStruct info;
            processor->getProcessingInfo(&info);
            c.latency += info.latencySamples;
            c.historySamples = std::max(c.historySamples, info.historySamples);
        }
    return c;
}

/** Every Compress and Master preset. */
inline std::vector<FactoryPreset> dynamicsPresets()
{
    auto presets = loadFactoryPresets("Compress");
    for (auto& preset : loadFactoryPresets("Master"))
        presets.push_back(std::move(preset));
    return presets;
}

/** Runs a chain over [from, to) of both channels: a first block of firstBlock samples (none when 0), then blocks of
    blockSize. */
inline void renderDynamics(orvane::dspprocessors::ProcessorChain& chain, std::vector<float> (&x)[2], int from, int to,
                           int blockSize, int firstBlock = 0)
{
    const orvane::dspprocessors::ProcessorChain::PropertyChangeList none;
    int position = from;
    while (position < to)
    {
        const int n = std::min(position == from && firstBlock > 0 ? firstBlock : blockSize, to - position);
        float* channels[2] = { x[0].data() + position, x[1].data() + position };
        chain.process(channels, n, none);
        position += n;
    }
}

/** One render against another over 10 ms windows, both channels together: the most a window's level falls below
    and rises above the other's, and the most a window's peak rises above the other's, in dB. Windows where the
    other render is below -70 dBFS RMS are left out (a gap in the signal). */
struct WindowFigures
{
    double lowestDb = 0.0;
    double highestDb = 0.0;
    double peakDb = -300.0;
    double worstAtMs = 0.0; ///< where the window furthest from the other render starts, from the first window
};

inline WindowFigures compareWindows(const std::vector<float> (&heard)[2], const std::vector<float> (&other)[2],
                                    int from, int windows)
{
    WindowFigures f;
    double worst = 0.0;
    for (int w = 0; w < windows; ++w)
    {
        const int start = from + w * tenMs;
        double e = 0.0, r = 0.0, ep = 0.0, rp = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = start; i < start + tenMs; ++i)
            {
                const double a = heard[c][static_cast<size_t>(i)], b = other[c][static_cast<size_t>(i)];
                e += a * a;
                r += b * b;
                ep = std::max(ep, std::abs(a));
                rp = std::max(rp, std::abs(b));
            }
        if (r < 2.0 * tenMs * 1e-7)
            continue;
        const double level = 10.0 * std::log10((e + 1e-30) / r);
        const double peak = 20.0 * std::log10((ep + 1e-15) / rp);
        f.lowestDb = std::min(f.lowestDb, level);
        f.highestDb = std::max(f.highestDb, level);
        f.peakDb = std::max(f.peakDb, peak);
        const double out = std::max({ -level, level, peak });
        if (out > worst)
        {
            worst = out;
            f.worstAtMs = w * tenMs * 1000.0 / dynamicsRate;
        }
    }
    return f;
}

} // namespace velmora_test

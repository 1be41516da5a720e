#pragma once

// What the tests and benchmarks that run the factory presets share: a plug-in's preset documents, read from the
// source tree as the build embeds them, the values a processor's parameters take at an Amount as the plug-in sets
// them, and a test signal of noise and tones. Needs VELMORA_SOURCE_DIR.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"

namespace velmora_test
{

/** One factory preset document. */
struct FactoryPreset
{
    std::string plugin;         ///< the plug-in it belongs to: "Rotary", "Chorus", "Intonex", ...
    std::filesystem::path file; ///< the document in the source tree
    std::string name;           ///< the document's "Name"
    float amountDefault = 100.0f;
    orvane::dspprocessors::ProcessorChain::ChainData chainData;
};

/** The folder of a plug-in's preset documents: plugins/one-knob/resources/<plugin> for a one-knob plug-in, else
    plugins/<plugin in lower case>/resources. */
inline std::filesystem::path presetFolder(const std::string& plugin)
{
    namespace fs = std::filesystem;
    const fs::path plugins = fs::path(VELMORA_SOURCE_DIR) / "plugins";
    const fs::path oneKnob = plugins / "one-knob" / "resources" / plugin;
    if (fs::is_directory(oneKnob))
        return oneKnob;
    std::string folder = plugin;
    std::transform(folder.begin(), folder.end(), folder.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return plugins / folder / "resources";
}

/** One preset document of a plug-in; nothing when it cannot be read or holds no "MixerEffect". */
inline std::optional<FactoryPreset> readFactoryPreset(const std::filesystem::path& file, const std::string& plugin = {})
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    pugi::xml_document document;
    if (!in || !document.load_string(text.str().c_str()))
        return std::nullopt;
    const auto root = document.child("MixerEffect");
    const auto info = orvane::playback_view_model::EffectInfo::FromXml(root);
    if (!root || info == nullptr)
        return std::nullopt;
    const auto attributes = orvane::playback_view_model::readRootAttributes(root);
    return FactoryPreset { plugin, file, attributes.name, attributes.amountDefault, info->chainData };
}

/** Every preset document of a plug-in that reads, in file-name order; empty when its folder is not found. */
inline std::vector<FactoryPreset> loadFactoryPresets(const std::string& plugin)
{
    namespace fs = std::filesystem;
    const fs::path folder = presetFolder(plugin);
    std::vector<fs::path> files;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".xml")
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<FactoryPreset> presets;
    for (const auto& file : files)
        if (auto preset = readFactoryPreset(file, plugin))
            presets.push_back(std::move(*preset));
    return presets;
}

/** The presets of the plug-ins, in that order, whose chain is the one processor named. */
inline std::vector<FactoryPreset> presetsOnProcessor(const std::vector<std::string>& plugins,
                                                     const std::string& processorName)
{
    std::vector<FactoryPreset> presets;
    for (const auto& plugin : plugins)
        for (auto& preset : loadFactoryPresets(plugin))
        {
            const auto& processors = preset.chainData.processors;
            if (processors.size() == 1 && processors[0].processorName == processorName)
                presets.push_back(std::move(preset));
        }
    return presets;
}

/** Which of a description's parameters parameterValuesAt gives. */
enum class ParameterSet
{
    Every,        ///< every parameter the description names (a processor prepared on its own)
    MovedByAmount ///< only those whose two values differ (a chain's setup has set the others)
};

/** (index, value) for the parameters of one processor's description at an Amount (0 to 100), found by name in
    the processor, as the plug-in sets them. */
inline std::vector<std::pair<int, float>>
parameterValuesAt(const orvane::dspprocessors::ProcessorChain::ProcessorData& description,
                  orvane::dspprocessors::ProcessorBase& processor, float amount, ParameterSet which)
{
    std::vector<std::pair<int, float>> values;
    for (const auto& param : description.params)
    {
        if (which == ParameterSet::MovedByAmount && param.value0 == param.value1)
            continue;
        for (int index = 0; index < processor.getNumParameters(); ++index)
        {
            orvane::dspprocessors::ParameterInfo info;
            processor.getParameterInfo(index, &info);
            if (param.name == info.name)
            {
                values.emplace_back(index, orvane::dspprocessors::valueForAmount(param, info.flags, amount));
                break;
            }
        }
    }
    return values;
}

/** Sets each (index, value) on the processor. */
inline void setParameters(orvane::dspprocessors::ProcessorBase& processor,
                          const std::vector<std::pair<int, float>>& values)
{
    for (const auto& [index, value] : values)
        processor.setParameter(orvane::dspprocessors::PropertyKind::Parameter, index, value);
}

/** The noise and tones of one channel of a test signal. */
struct NoiseAndTones
{
    unsigned seed;
    double tonesHz[3];
    double levels[3]; ///< peak of each tone
};

/** Uniform noise about -20 dBFS RMS, scaled sample by sample by noiseLevel(i), with three tones. */
template <typename NoiseLevel>
std::vector<float> noiseAndTones(size_t numSamples, double sampleRate, const NoiseAndTones& mix,
                                 NoiseLevel&& noiseLevel)
{
    std::mt19937 random(mix.seed);
    std::uniform_real_distribution<float> noise(-0.1732f, 0.1732f);
    std::vector<float> x(numSamples);
    for (size_t i = 0; i < numSamples; ++i)
    {
        double v = noiseLevel(i) * noise(random);
        for (int k = 0; k < 3; ++k)
            v += mix.levels[k] *
                 std::sin(2.0 * 3.14159265358979323846 * mix.tonesHz[k] * static_cast<double>(i) / sampleRate);
        x[i] = static_cast<float>(v);
    }
    return x;
}

/** Noise about -20 dBFS RMS with three tones at about -14, -20 and -26 dBFS: another seed and other tones for
    channel 1, so the two channels are not alike. */
inline std::vector<float> noiseAndTones(size_t numSamples, double sampleRate, int channel)
{
    static const NoiseAndTones channels[2] = { { 101u, { 110.0, 1250.0, 5200.0 }, { 0.28, 0.14, 0.07 } },
                                               { 202u, { 165.0, 880.0, 7300.0 }, { 0.28, 0.14, 0.07 } } };
    return noiseAndTones(numSamples, sampleRate, channels[channel], [](size_t) { return 1.0; });
}

/** A sung note a quarter of a semitone sharp of A, as a microphone leaves it: 446 Hz with twelve harmonics over a
    noise floor 37 dB under the fundamental. A pitch corrector keeps shifting it, and its phase propagation sees every
    bin above its tolerance. */
inline std::vector<float> detunedNote(size_t numSamples, double sampleRate)
{
    std::vector<float> x(numSamples);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double phase = 2.0 * 3.14159265358979323846 * 446.0 * static_cast<double>(i) / sampleRate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin(h * phase) / h;
        x[i] = static_cast<float>(0.1 * v) + noise(random);
    }
    return x;
}

} // namespace velmora_test

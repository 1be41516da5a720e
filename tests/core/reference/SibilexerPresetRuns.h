#pragma once

// What the sibilance reducer's equivalence test and its before/after benchmark share: the Sibilex factory presets,
// read from the source tree as the build embeds them, the parameter values an Amount gives them, and a test
// signal of noise and tones whose level comes and goes, as sibilants do.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"

namespace velmora_reference
{

/** One Sibilex factory preset: a single "Sibilexer" processor. */
struct SibilexerPreset
{
    std::string name; ///< the document's "Name"
    float amountDefault = 100.0f;
    orvane::dspprocessors::ProcessorChain::ChainData chainData;
};

/** The Sibilex presets in file-name order; empty when the source tree is not found. */
inline std::vector<SibilexerPreset> loadSibilexerPresets(const std::string& sourceDir)
{
    namespace fs = std::filesystem;
    std::vector<SibilexerPreset> presets;
    const fs::path dir = fs::path(sourceDir) / "plugins" / "one-knob" / "resources" / "Sibilex";
    if (!fs::is_directory(dir))
        return presets;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".xml")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        pugi::xml_document document;
        if (!document.load_string(text.str().c_str()))
            continue;
        const auto root = document.child("MixerEffect");
        auto info = orvane::playback_view_model::EffectInfo::FromXml(root);
        const auto& processors = info->chainData.processors;
        if (processors.size() != 1 || processors[0].processorName != "Sibilexer")
            continue;
        const auto attributes = orvane::playback_view_model::readRootAttributes(root);
        presets.push_back({ attributes.name, attributes.amountDefault, info->chainData });
    }
    return presets;
}

/** (index, value) for every parameter the preset moves with Amount, at that Amount, as the plug-in queues them. */
inline std::vector<std::pair<int, float>> valuesForAmount(const SibilexerPreset& preset,
                                                          orvane::dspprocessors::ProcessorBase& processor, float amount)
{
    std::vector<std::pair<int, float>> values;
    for (const auto& param : preset.chainData.processors.at(0).params)
    {
        if (param.value0 == param.value1)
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

/** Noise about -20 dBFS RMS whose level steps between 0, -12 and -30 dB every 90 ms (a sibilant, a softer one, a
    pause), with tones at about -20, -26 and -30 dBFS at 300 Hz, 2.2 kHz and 7.5 kHz: another seed and other
    tones for channel 1, so the two channels are not alike. */
inline std::vector<float> sibilantNoiseAndTones(size_t numSamples, double sampleRate, int channel)
{
    std::mt19937 random(channel == 0 ? 303u : 404u);
    std::uniform_real_distribution<float> noise(-0.1732f, 0.1732f);
    const double tones[2][3] = { { 300.0, 2200.0, 7500.0 }, { 450.0, 3100.0, 9100.0 } };
    const double levels[3] = { 0.14, 0.07, 0.045 };
    const double steps[3] = { 1.0, 0.25, 0.0316 };
    const auto stepLength = static_cast<size_t>(0.09 * sampleRate);
    std::vector<float> x(numSamples);
    for (size_t i = 0; i < numSamples; ++i)
    {
        double v = steps[(i / stepLength + static_cast<size_t>(channel)) % 3] * noise(random);
        for (int k = 0; k < 3; ++k)
            v += levels[k] *
                 std::sin(2.0 * 3.14159265358979323846 * tones[channel][k] * static_cast<double>(i) / sampleRate);
        x[i] = static_cast<float>(v);
    }
    return x;
}

} // namespace velmora_reference

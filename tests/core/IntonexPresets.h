#pragma once

// The Intonex plug-in's factory preset documents, read from the source tree as the build embeds them, and applied
// to a pitch corrector at an Amount as the plug-in's chain does. Needs VELMORA_SOURCE_DIR.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Source/PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"

namespace velmora_test
{

struct IntonexPreset
{
    std::string name;
    float amountDefault = 0.0f;
    std::unique_ptr<orvane::playback_view_model::EffectInfo> info;
};

/** Every Intonex preset document, in the order of the directory listing sorted by name. */
inline const std::vector<IntonexPreset>& intonexPresets()
{
    static const std::vector<IntonexPreset> presets = []
    {
        std::vector<std::filesystem::path> files;
        const auto dir = std::filesystem::path(VELMORA_SOURCE_DIR) / "plugins" / "intonex" / "resources";
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".xml")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<IntonexPreset> list;
        for (const auto& file : files)
        {
            std::ifstream in(file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            pugi::xml_document doc;
            doc.load_string(text.str().c_str());
            const auto node = doc.child("MixerEffect");
            list.push_back({ node.attribute("Name").value(), node.attribute("AmountDefault").as_float(),
                             orvane::playback_view_model::EffectInfo::FromXml(node) });
        }
        return list;
    }();
    return presets;
}

/** Sets every parameter the preset names to its value at the Amount (0 to 100), found by name. */
inline void applyIntonexPreset(orvane::dspprocessors::ProcessorBase& p, const IntonexPreset& preset, float amount)
{
    for (const auto& param : preset.info->chainData.processors.at(0).params)
        for (int j = 0; j < p.getNumParameters(); ++j)
        {
            orvane::dspprocessors::ParameterInfo info;
            p.getParameterInfo(j, &info);
            if (param.name == info.name)
                p.setParameter(orvane::dspprocessors::Parameter, j,
                               orvane::dspprocessors::valueForAmount(param, info.flags, amount));
        }
}

} // namespace velmora_test

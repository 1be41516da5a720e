#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Source/PlaybackViewModel/pbvm_NumberText.h"

namespace orvane::playback_view_model
{

/** A parsed "MixerEffect" description: its processors and their fixed or Amount-ranged parameters. */
class EffectInfo
{
public:
    /** Reads the "Processor" children of a "MixerEffect" element. Never answers null. Allocates. */
    static std::unique_ptr<EffectInfo> FromXml(pugi::xml_node node);

    orvane::dspprocessors::ProcessorChain::ChainData chainData;

private:
    EffectInfo() = default;
};

/** The root attributes of a "MixerEffect" document, with their defaults. */
struct EffectRootAttributes
{
    bool valid = false; ///< false when "Id" or "Name" is missing: the document is rejected
    std::string name;
    std::string effectsGroup;
    bool useAmount = true;
    float amountDefault = 100.0f;
    unsigned int color = 0xFF000000u; ///< ARGB
};

/** Reads the attributes of a "MixerEffect" element. Allocates. */
EffectRootAttributes readRootAttributes(pugi::xml_node node);

/** The pieces of text between occurrences of delimiter, empty pieces and the remainder kept. */
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);

} // namespace orvane::playback_view_model

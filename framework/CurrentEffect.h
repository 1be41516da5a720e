#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Source/PlaybackViewModel/pbvm_EffectInfo.h"

namespace Velmora
{

/** The preset loaded last: its root attributes and its shared description. Replaced as a whole. */
struct CurrentEffect
{
    std::string name;
    std::string effectsGroup;
    bool useAmount = true;
    float amountDefault = 100.0f;
    std::uint32_t color = 0xFF000000u; ///< ARGB
    std::shared_ptr<orvane::playback_view_model::EffectInfo> effectInfo;
};

} // namespace Velmora

#pragma once

#include <cstdint>
#include <vector>

#include "framework/PresetCatalogue.h"

namespace Velmora
{

/** One (colour id, ARGB) pair of an editor's colour table: a JUCE colour id or an own id 0 to 15 of the
    editor kit's look-and-feel. */
struct ColourEntry
{
    int colourId;
    std::uint32_t argb;
};

/** Where the background glow is centred: the painter's usual (0.25 W, 0.875 H) or the bottom-left corner. */
enum class GlowCentre
{
    usual,
    bottomLeft
};

/** The knob settings an editor applies over the knob's defaults (tick count 10, style 0). */
struct KnobOverride
{
    bool active = false;
    int tickCount = 10;
    int style = 0;
};

/** Everything that tells one one-knob plug-in from another. The build selects one record per plug-in
    (plugins/one-knob/configs/<Name>Config.cpp); the identity strings come from the build settings. */
struct OneKnobConfig
{
    const char* displayName;   ///< getName, the saved state's "Plugin", the title (upper-cased)
    const char* defaultPreset; ///< may name no preset: the first sorted name is chosen then
    const char* pluginCode;    ///< the four-character plug-in code
    const char* subCategory;   ///< the VST 3 sub-category, e.g. "Fx|EQ"

    // Looks, read by the editor.
    std::vector<ColourEntry> colourTable; ///< applied in this order
    float glowWidth;                      ///< multiple of the editor's width
    float glowHeight;                     ///< multiple of the editor's height
    GlowCentre glowCentre;
    KnobOverride knob;
};

/** The record of the plug-in being built. */
const OneKnobConfig& oneKnobConfig();

/** The plug-in's embedded resources (presets, fonts, logo), in the order of its resource list. */
const ResourceTable& oneKnobResources();

} // namespace Velmora

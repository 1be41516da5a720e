/*
 * Supplies the configuration record this one-knob build reads through oneKnobConfig(). Every
 * config file defines this same function, so a build can link only one of them. Names and codes
 * come from build macros; this variant differs by its colours, its two floats and its glow centre.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include "plugins/one-knob/OneKnobConfig.h"

namespace Velmora
{

const OneKnobConfig& oneKnobConfig()
{
    // A function-local static, built once on the first call. The look-and-feel's own ids 10, 12
    // and 14 are not set here. The second float is nine tenths of the first: 1.65 × 0.9 = 1.485.
    static const OneKnobConfig config {
        VELMORA_DISPLAY_NAME,
        VELMORA_DEFAULT_PRESET,
        VELMORA_PLUGIN_CODE,
        JucePlugin_Vst3Category,
        {
            { juce::Label::textColourId, 0xFFDDDDDD },
            { juce::PopupMenu::backgroundColourId, 0xFF3C4188 },
            { juce::PopupMenu::textColourId, 0xFFDDDDDD },
            { juce::PopupMenu::highlightedTextColourId, 0xFF351E51 },
            { juce::PopupMenu::highlightedBackgroundColourId, 0xFFF8F8F8 },
            { juce::DrawableButton::backgroundOnColourId, 0x00000000 },
            { juce::TextButton::buttonColourId, 0xFFDDDDDD },
            { juce::TextButton::textColourOffId, 0xFFDDDDDD },
            { juce::TextButton::buttonOnColourId, 0xFFF8F8F8 },
            { juce::TextButton::textColourOnId, 0xFF7374FC },
            { 0, 0xFF3E4C99 },
            { 1, 0xFF3C4188 },
            { 2, 0xFF351E51 },
            { 3, 0xFF979797 },
            { 4, 0xFFDDDDDD },
            { 5, 0xFFDDDDDD },
            { 6, 0xFFD8CDCD },
            { 7, 0xFF2C2859 },
            { 8, 0xFFEAEAEA },
            { 9, 0xFF7374FC },
            { 11, 0xFF7374FC },
            { 13, 0xFFF8F8F8 },
            { 15, 0xFFDDDDDD },
        },
        1.65f,
        1.485f,
        GlowCentre::usual,
        {},
    };
    return config;
}

} // namespace Velmora

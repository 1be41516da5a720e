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
    // and 14 are not set here. The second float is nine tenths of the first: 2.1945 × 0.9 =
    // 1.97505.
    static const OneKnobConfig config {
        VELMORA_DISPLAY_NAME,
        VELMORA_DEFAULT_PRESET,
        VELMORA_PLUGIN_CODE,
        JucePlugin_Vst3Category,
        {
            { juce::Label::textColourId, 0xFFDDDDDD },
            { juce::PopupMenu::backgroundColourId, 0xFF6A3656 },
            { juce::PopupMenu::textColourId, 0xFFDDDDDD },
            { juce::PopupMenu::highlightedTextColourId, 0xFFFFF0F5 },
            { juce::PopupMenu::highlightedBackgroundColourId, 0xFF501537 },
            { juce::DrawableButton::backgroundOnColourId, 0x00000000 },
            { juce::TextButton::buttonColourId, 0xFFDDDDDD },
            { juce::TextButton::textColourOffId, 0xFFDDDDDD },
            { juce::TextButton::buttonOnColourId, 0xFFB13360 },
            { juce::TextButton::textColourOnId, 0xFFB13360 },
            { 0, 0xFF916784 },
            { 1, 0xFF6A3656 },
            { 2, 0xFF501537 },
            { 3, 0xFF979797 },
            { 4, 0xFFDDDDDD },
            { 5, 0xFFDDDDDD },
            { 6, 0xFFD8CDCD },
            { 7, 0xFF522C43 },
            { 8, 0xFFEAEAEA },
            { 9, 0xFFB13360 },
            { 11, 0xFFBB8585 },
            { 13, 0xFFFFF0F5 },
            { 15, 0xFFDDDDDD },
        },
        2.1945f,
        1.97505f,
        GlowCentre::usual,
        {},
    };
    return config;
}

} // namespace Velmora

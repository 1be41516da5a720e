/*
 * Supplies the configuration record this one-knob build reads through oneKnobConfig(). Every
 * config file defines this same function, so a build can link only one of them. Names and codes
 * come from build macros; this variant differs by its colours, its two floats and its bottom-left
 * glow centre.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include "plugins/one-knob/OneKnobConfig.h"

namespace Velmora
{

const OneKnobConfig& oneKnobConfig()
{
    // A function-local static, built once on the first call. The look-and-feel's own ids 10, 12
    // and 14 are not set here. The second float is nine tenths of the first: 2.8875 × 0.9 =
    // 2.59875.
    static const OneKnobConfig config {
        VELMORA_DISPLAY_NAME,
        VELMORA_DEFAULT_PRESET,
        VELMORA_PLUGIN_CODE,
        JucePlugin_Vst3Category,
        {
            { juce::Label::textColourId, 0xFFDDDDDD },
            { juce::PopupMenu::backgroundColourId, 0xFF5DA352 },
            { juce::PopupMenu::textColourId, 0xFFDDDDDD },
            { juce::PopupMenu::highlightedTextColourId, 0xFF3FA044 },
            { juce::PopupMenu::highlightedBackgroundColourId, 0xFFDBFFD5 },
            { juce::DrawableButton::backgroundOnColourId, 0x00000000 },
            { juce::TextButton::buttonColourId, 0xFFDDDDDD },
            { juce::TextButton::textColourOffId, 0xFFDDDDDD },
            { juce::TextButton::buttonOnColourId, 0xFFDBFFD5 },
            { juce::TextButton::textColourOnId, 0xFF3FA044 },
            { 0, 0xFF7BCB6A },
            { 1, 0xFF5DA352 },
            { 2, 0xFF235524 },
            { 3, 0xFF979797 },
            { 4, 0xFFDDDDDD },
            { 5, 0xFFDDDDDD },
            { 6, 0xFFD8CDCD },
            { 7, 0xFF3D6F36 },
            { 8, 0xFFEAEAEA },
            { 9, 0xFF3FA044 },
            { 11, 0xFF7AE36C },
            { 13, 0xFFDBFFD5 },
            { 15, 0xFFDDDDDD },
        },
        2.8875f,
        2.59875f,
        GlowCentre::bottomLeft,
        {},
    };
    return config;
}

} // namespace Velmora

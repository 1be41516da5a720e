/*
 * Supplies the configuration record this one-knob build reads through oneKnobConfig(). Every
 * config file defines this same function, so a build can link only one of them. Names and codes
 * come from build macros; this variant differs by its colours, its floats, its glow centre and its
 * last field.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include "plugins/one-knob/OneKnobConfig.h"

namespace Velmora
{

const OneKnobConfig& oneKnobConfig()
{
    // A function-local static, built once on the first call. All sixteen of the look-and-feel's
    // own ids, 0 to 15, are set here. The second float is nine tenths of the first: 1.65 × 0.9 =
    // 1.485. The last field is given three values where the other configs leave it
    // value-initialised.
    static const OneKnobConfig config {
        VELMORA_DISPLAY_NAME,
        VELMORA_DEFAULT_PRESET,
        VELMORA_PLUGIN_CODE,
        JucePlugin_Vst3Category,
        {
            { juce::Label::textColourId, 0xFF375033 },
            { juce::PopupMenu::backgroundColourId, 0xFFFCFCFC },
            { juce::PopupMenu::textColourId, 0xFF375033 },
            { juce::PopupMenu::highlightedTextColourId, 0xFFFCFCFC },
            { juce::PopupMenu::highlightedBackgroundColourId, 0xFF5A5DBF },
            { juce::DrawableButton::backgroundOnColourId, 0x00000000 },
            { juce::TextButton::buttonColourId, 0xFF375033 },
            { juce::TextButton::textColourOffId, 0xFF375033 },
            { juce::TextButton::buttonOnColourId, 0xFF6E72EB },
            { juce::TextButton::textColourOnId, 0xFF6E72EB },
            { 0, 0xFFFCFCFC },
            { 1, 0xFFF6F6F6 },
            { 2, 0xFFD9D9D9 },
            { 3, 0xFF979797 },
            { 4, 0xFF5D5D5D },
            { 5, 0xFF375033 },
            { 6, 0xFFE0E0E0 },
            { 7, 0xFFB6B6B6 },
            { 8, 0xFFEAEAEA },
            { 9, 0xFF8585AC },
            { 10, 0xFFA2A2D3 },
            { 11, 0xFF3B3B3B },
            { 12, 0xFF797979 },
            { 13, 0xFF5A5DBF },
            { 14, 0xFF969AED },
            { 15, 0xFF3238E2 },
        },
        1.65f,
        1.485f,
        GlowCentre::usual,
        { true, 5, 2 },
    };
    return config;
}

} // namespace Velmora

/*
 * Holds layout helpers for the editors: whole-pixel rectangles, top-down bands of a fixed total
 * height, and the Amount knob's rotary setup.
 */
#include "editor-kit/EditorParts.h"

#include "editor-kit/CustomKnob.h"

namespace Velmora
{

juce::Rectangle<int> pixelBounds(float left, float top, float width, float height)
{
    // Rounding the edges rather than the size keeps neighbouring rectangles touching. For example,
    // left 10.4 and width 10.4 give 10 to 21, a width of 11.
    return juce::Rectangle<int>::leftTopRightBottom(juce::roundToInt(left), juce::roundToInt(top),
                                                    juce::roundToInt(left + width), juce::roundToInt(top + height));
}

BandLayout::Band BandLayout::take(float share)
{
    // Example: from a height of 100, taking 60 gives {0, 60}, taking 60 again gives {60, 40}, and
    // then taking 10 gives {100, 0}. A negative share gives height 0.
    const float height = juce::jmax(0.0f, juce::jmin(share, rest));
    const Band band { top, height };
    top += height;
    rest -= height;
    return band;
}

void setUpAmountKnob(CustomKnob& knob)
{
    // These are the same settings the CustomKnob constructor applies.
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setRotaryParameters(1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
}

} // namespace Velmora

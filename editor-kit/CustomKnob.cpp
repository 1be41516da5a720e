/*
 * Configures the knob's rotary behaviour, and reshapes radial gradients into eased fades that the
 * knob painters use for shadows, glows and sheens.
 */
#include "editor-kit/CustomKnob.h"

#include <cmath>

namespace Velmora
{

CustomKnob::CustomKnob()
{
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setRotaryParameters(1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
}

void addEasedColourStops(juce::ColourGradient& gradient, float start, float power, int count)
{
    const auto c = gradient.getNumColours() >= 1 ? gradient.getColour(0) : juce::Colours::transparentBlack;
    // The gradient's outer end becomes C at alpha 0, so the fade finishes at the radius.
    if (gradient.getNumColours() >= 2)
        gradient.setColour(1, c.withAlpha(0.0f));
    const float alpha = c.getFloatAlpha();
    for (int i = 0; i < count; ++i)
    {
        // Example: with start 0, power 2 and count 5, the stops sit at 0, 0.2, 0.4, 0.6 and 0.8,
        // with alpha scaled by 1, 0.64, 0.36, 0.16 and 0.04. A count of 0 adds no stops.
        const float position = start + (float)i * (1.0f - start) / (float)count;
        const float fade = std::pow(1.0f - (float)i / (float)count, power);
        gradient.addColour((double)position, c.withAlpha(alpha * fade));
    }
}

} // namespace Velmora

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Velmora
{

class CustomKnob;

/** A float rectangle with its left, top, right and bottom edges each rounded to the nearest whole pixel. */
juce::Rectangle<int> pixelBounds(float left, float top, float width, float height);

/** Takes bands from the top of an editor one after another: each band is the smaller of its share and what is
    left of the height, never negative. */
class BandLayout
{
public:
    struct Band
    {
        float top;
        float height;
    };

    explicit BandLayout(float height) : rest(height) {}
    Band take(float share);

private:
    float top = 0.0f;
    float rest;
};

/** The Amount knob as every editor shows it: vertical drag from 1.25 pi to 2.75 pi radians, stopping at the
    ends, no text box. Message thread. */
void setUpAmountKnob(CustomKnob& knob);

} // namespace Velmora

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Velmora
{

/** The rotary knob of every editor, drawn by LookAndFeel with the painter of its style. Message thread only.
    The settings are plain members: changing one does not repaint the knob. */
class CustomKnob : public juce::Slider
{
public:
    /** A vertical-drag rotary slider over 1.25 pi to 2.75 pi radians, stopping at the ends, without text box. */
    CustomKnob();

    int tickCount = 10;             ///< n: the ring shows 2n + 1 value dots
    bool showEndLabels = true;      ///< "OFF" and "MAX" under the ends of the ring (styles 0, 2, 3)
    bool mirroredHighlight = false; ///< mirrors the highlight on the knob's face
    int style = 0;                  ///< painter 0 to 3; any other value draws nothing

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CustomKnob)
};

/** Turns a two-colour gradient into a fade of its first colour C: C at full strength out to start
    (a fraction of the radius), then count stops whose alpha falls along (1 - i / count)^power, and C
    at alpha 0 at the radius. A gradient without colours gets transparent-black stops. */
void addEasedColourStops(juce::ColourGradient& gradient, float start, float power, int count);

} // namespace Velmora

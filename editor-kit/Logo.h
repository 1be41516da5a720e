#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Velmora
{

/** Gives an editor's logo button the logo drawing made from SVG bytes, its opaque white replaced by tint, as
    the button's normal image only, and a pointing-hand cursor. Answers the drawing's width over its height
    (whole numbers divided as floats), or 1 when the bytes make no drawing. Message thread; allocates. */
float setUpLogoButton(juce::DrawableButton& button, const void* svgData, int sizeInBytes, juce::Colour tint);

} // namespace Velmora

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "framework/PresetCatalogue.h"

namespace Velmora
{

/** Gives an editor's logo button the logo drawing of the plug-in's resources ("VelmoraLogo_svg"), its opaque
    white replaced by tint, as the button's normal image only, and a pointing-hand cursor. Answers the drawing's
    width over its height (whole numbers divided as floats), or 1 when there is no drawing. Message thread;
    allocates. */
float setUpLogoButton(juce::DrawableButton& button, const ResourceTable& resources, juce::Colour tint);

} // namespace Velmora

/*
 * Loads the logo drawing from the resource table, recolours its white to the tint, installs it on
 * the button with a pointing-hand cursor, and returns its width-to-height ratio for layout.
 */
#include "editor-kit/Logo.h"

namespace Velmora
{

float setUpLogoButton(juce::DrawableButton& button, const ResourceTable& resources, juce::Colour tint)
{
    int sizeInBytes = 0;
    const char* svgData = getNamedResource(resources, "VelmoraLogo_svg", sizeInBytes);
    float aspect = 1.0f;
    if (svgData != nullptr && sizeInBytes > 0)
        if (auto logo = juce::Drawable::createFromImageData(svgData, (size_t)sizeInBytes))
        {
            logo->replaceColour(juce::Colours::white, tint);
            // A zero-height drawing leaves the ratio at 1 instead of dividing by zero.
            if (logo->getHeight() > 0)
                aspect = (float)logo->getWidth() / (float)logo->getHeight();
            // The button keeps its own copy.
            button.setImages(logo.get());
        }
    button.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    return aspect;
}

} // namespace Velmora

/*
 * Builds a popup-menu item that paints a note-length name as notation glyphs through the shared
 * look-and-feel, with the highlight colour behind it while hovered. It reports the size it was
 * given as its ideal size.
 */
#include "editor-kit/NoteDurationMenuComponent.h"

#include "editor-kit/LookAndFeel.h"

namespace Velmora
{

// Passing true makes a click on the component trigger its menu item.
NoteDurationMenuComponent::NoteDurationMenuComponent(const juce::String& textToDraw, LookAndFeel& lf, int width,
                                                     int height)
    : juce::PopupMenu::CustomComponent(true), text(textToDraw), lookAndFeel(lf), idealWidth(width), idealHeight(height)
{
}

NoteDurationMenuComponent::~NoteDurationMenuComponent() = default;

void NoteDurationMenuComponent::paint(juce::Graphics& g)
{
    const bool highlighted = isItemHighlighted();
    if (highlighted)
        g.fillAll(lookAndFeel.findColour(juce::PopupMenu::highlightedBackgroundColourId));
    // The whole item area is handed to the painter, which sizes the glyphs from its height.
    lookAndFeel.drawNoteDuration(g, getLocalBounds().toFloat(), text, highlighted);
}

void NoteDurationMenuComponent::getIdealSize(int& width, int& height)
{
    width = idealWidth;
    height = idealHeight;
}

} // namespace Velmora

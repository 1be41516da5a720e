#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Velmora
{

class LookAndFeel;

/** A popup-menu item that draws a note-length name as notation glyphs; a click on it chooses its item.
    It refers to the text and the look-and-feel, which must outlive it (the rounded picker closes its menus
    before its texts go). Message thread only. */
struct NoteDurationMenuComponent : public juce::PopupMenu::CustomComponent
{
    NoteDurationMenuComponent(const juce::String& text, LookAndFeel& lookAndFeel, int idealWidth, int idealHeight);
    ~NoteDurationMenuComponent() override;

    /** The highlighted background when highlighted, then the glyphs in the "on" or "off" text colour. */
    void paint(juce::Graphics& g) override;
    void getIdealSize(int& idealWidth, int& idealHeight) override;

    const juce::String& text;
    LookAndFeel& lookAndFeel;
    int idealWidth;
    int idealHeight;
};

} // namespace Velmora

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor-kit/ChoicePickerBase.h"

namespace Velmora
{

class LookAndFeel;

/** A compact choice control: a pill-shaped outline with the current choice inside, as text or as note
    glyphs. A vertical drag steps through the choices (downwards to higher indices); a click without a drag
    opens a popup of all choices. Message thread only. */
class ChoicePickerRounded : public ChoicePickerBase<ChoicePickerRounded>
{
public:
    /** lookAndFeel supplies colours, fonts, the note glyphs and the popup's look and must outlive the picker. */
    ChoicePickerRounded(LookAndFeel* lookAndFeel, const juce::StringArray& choices);
    /** Closes every open popup menu, so that none refers to this picker's texts. */
    ~ChoicePickerRounded() override;

    /** Vertical drag distance in pixels for one index step; set by the owner after construction. */
    float pixelsPerStep = 1.0f;
    /** Draws the value and the popup items as note glyphs; the choices must then be note-length names. */
    bool useNoteGlyphs = false;

    /** The index at the press in progress, or -1 at rest. */
    int getDragStartIndex() const { return dragStartIndex; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

private:
    void showPopup();
    juce::Colour colourFor(int colourId) const;

    LookAndFeel* lookAndFeel;
    juce::Point<float> dragStart;
    int dragStartIndex = -1;
    bool dragged = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoicePickerRounded)
};

} // namespace Velmora

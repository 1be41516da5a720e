#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor-kit/ChoicePickerBase.h"

namespace Velmora
{

class LookAndFeel;

/** Shows one text of a fixed list between a left and a right chevron: the chevrons step with
    wrap-around, a click on the text opens a popup of all choices. Message thread only. */
class ChoicePickerArrows : public ChoicePickerBase<ChoicePickerArrows>
{
public:
    /** lookAndFeel supplies colours, font and the popup's look and must outlive the picker. */
    ChoicePickerArrows(LookAndFeel* lookAndFeel, const juce::StringArray& choices);
    ~ChoicePickerArrows() override;

    /** Steps by delta with wrap-around, notifying asynchronously; nothing without choices. */
    void stepSelection(int delta);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    /** The areas that paint last laid out (empty before the first paint). */
    juce::Rectangle<float> getLeftArea() const { return leftArea; }
    juce::Rectangle<float> getTextArea() const { return textArea; }
    juce::Rectangle<float> getRightArea() const { return rightArea; }
    /** From the text area's left edge to the drawn text's; negative when the text is too wide. */
    int getTextInset() const { return textInset; }

private:
    void showPopup();
    int zoneAt(juce::Point<float> position) const;

    LookAndFeel* lookAndFeel;
    juce::Rectangle<float> leftArea, textArea, rightArea;
    int textInset = 0;
    int pressedZone = 0; ///< 0 none, 1 left chevron, 2 text, 3 right chevron

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoicePickerArrows)
};

} // namespace Velmora

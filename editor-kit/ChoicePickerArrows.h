#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Velmora
{

class LookAndFeel;

/** Shows one text of a fixed list between a left and a right chevron: the chevrons step with
    wrap-around, a click on the text opens a popup of all choices. Message thread only. */
class ChoicePickerArrows : public juce::Component, public juce::Value::Listener, public juce::AsyncUpdater
{
public:
    /** Receives index changes, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called after the selected index changed. */
        virtual void choicePickerChanged(ChoicePickerArrows* picker) = 0;
    };

    /** lookAndFeel supplies colours, font and the popup's look and must outlive the picker. */
    ChoicePickerArrows(LookAndFeel* lookAndFeel, const juce::StringArray& choices);
    ~ChoicePickerArrows() override;

    /** The selected index; 0 after construction; not range-checked. */
    int getSelectedIndex() const;

    /** Selects index (no range check); any notification but dontSendNotification reaches the listeners
        asynchronously, and sendNotificationSync has delivered it before returning. */
    void setSelectedIndex(int index, juce::NotificationType notification);

    /** Steps by delta with wrap-around, notifying asynchronously; nothing without choices. */
    void stepSelection(int delta);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** The value that holds the selected index as an int. */
    juce::Value& getSelectedIndexValue() { return currentIndex; }

    const juce::StringArray& getChoices() const { return choices; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void valueChanged(juce::Value& value) override;
    void handleAsyncUpdate() override;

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
    juce::StringArray choices;
    juce::Rectangle<float> leftArea, textArea, rightArea;
    int textInset = 0;
    juce::Array<Listener*> listeners;
    juce::Value currentIndex;
    juce::Value lastIndex;
    int pressedZone = 0; ///< 0 none, 1 left chevron, 2 text, 3 right chevron

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoicePickerArrows)
};

} // namespace Velmora

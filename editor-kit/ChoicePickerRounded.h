#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Velmora
{

class LookAndFeel;

/** A compact choice control: a pill-shaped outline with the current choice inside, as text or as note
    glyphs. A vertical drag steps through the choices (downwards to higher indices); a click without a drag
    opens a popup of all choices. Message thread only. */
class ChoicePickerRounded : public juce::Component, public juce::Value::Listener, public juce::AsyncUpdater
{
public:
    /** Receives index changes, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called after the selected index changed. */
        virtual void choicePickerChanged(ChoicePickerRounded* picker) = 0;
    };

    /** lookAndFeel supplies colours, fonts, the note glyphs and the popup's look and must outlive the picker. */
    ChoicePickerRounded(LookAndFeel* lookAndFeel, const juce::StringArray& choices);
    /** Closes every open popup menu, so that none refers to this picker's texts. */
    ~ChoicePickerRounded() override;

    /** Vertical drag distance in pixels for one index step; set by the owner after construction. */
    float pixelsPerStep = 1.0f;
    /** Draws the value and the popup items as note glyphs; the choices must then be note-length names. */
    bool useNoteGlyphs = false;

    /** The selected index; 0 after construction; not range-checked. */
    int getSelectedIndex() const;

    /** Selects index (no range check); any notification but dontSendNotification reaches the listeners
        asynchronously, and sendNotificationSync has delivered it before returning. */
    void setSelectedIndex(int index, juce::NotificationType notification);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** The value that holds the selected index as an int; an owner may make it refer to another value. */
    juce::Value& getSelectedIndexValue() { return currentIndex; }

    const juce::StringArray& getChoices() const { return choices; }

    /** The index at the press in progress, or -1 at rest. */
    int getDragStartIndex() const { return dragStartIndex; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void valueChanged(juce::Value& value) override;
    void handleAsyncUpdate() override;

private:
    void showPopup();
    juce::Colour colourFor(int colourId) const;

    LookAndFeel* lookAndFeel;
    juce::StringArray choices;
    juce::Array<Listener*> listeners;
    juce::Value currentIndex;
    juce::Value lastIndex;
    juce::Point<float> dragStart;
    int dragStartIndex = -1;
    bool dragged = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoicePickerRounded)
};

} // namespace Velmora

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Velmora
{

/** What the choice pickers share: a fixed list of choices, the selected index in a juce::Value that others may
    refer to, and listeners told asynchronously of each change. Picker is the picker class itself, which its
    listeners receive. Message thread only. */
template <typename Picker>
class ChoicePickerBase : public juce::Component, public juce::Value::Listener, public juce::AsyncUpdater
{
public:
    /** Receives index changes, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called after the selected index changed. */
        virtual void choicePickerChanged(Picker* picker) = 0;
    };

    explicit ChoicePickerBase(const juce::StringArray& choiceTexts) : choices(choiceTexts)
    {
        currentIndex = 0;
        // Registered only now, so that first value produces no callback.
        currentIndex.addListener(this);
    }

    ~ChoicePickerBase() override { currentIndex.removeListener(this); }

    /** The selected index; 0 after construction; not range-checked. */
    int getSelectedIndex() const { return (int)currentIndex.getValue(); }

    /** Selects index (no range check); any notification but dontSendNotification reaches the listeners
        asynchronously, and sendNotificationSync has delivered it before returning. */
    void setSelectedIndex(int index, juce::NotificationType notification)
    {
        lastIndex = index;
        currentIndex = index;
        repaint();
        if (notification == juce::dontSendNotification)
            return;
        triggerAsyncUpdate();
        if (notification == juce::sendNotificationSync)
            handleUpdateNowIfNeeded();
    }

    void addListener(Listener* listener) { listeners.addIfNotAlreadyThere(listener); }
    void removeListener(Listener* listener) { listeners.removeFirstMatchingValue(listener); }

    /** The value that holds the selected index as an int; an owner may make it refer to another value. */
    juce::Value& getSelectedIndexValue() { return currentIndex; }

    const juce::StringArray& getChoices() const { return choices; }

    void valueChanged(juce::Value&) override
    {
        // Only a change made to the value from outside; the echo of setSelectedIndex finds the two equal.
        const int index = (int)currentIndex.getValue();
        if (lastIndex.getValue().isVoid() || (int)lastIndex.getValue() != index)
            setSelectedIndex(index, juce::sendNotificationAsync);
    }

    void handleAsyncUpdate() override
    {
        juce::Component::SafePointer<ChoicePickerBase> alive(this);
        for (int i = listeners.size(); --i >= 0;)
        {
            // A listener may remove listeners, or delete the picker.
            i = juce::jmin(i, listeners.size() - 1);
            if (i < 0)
                break;
            listeners.getUnchecked(i)->choicePickerChanged(static_cast<Picker*>(this));
            if (alive == nullptr)
                return;
        }
        repaint();
    }

protected:
    juce::StringArray choices;
    juce::Array<Listener*> listeners;
    juce::Value currentIndex;
    juce::Value lastIndex;
};

} // namespace Velmora

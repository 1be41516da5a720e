/*
 * Links a rounded picker to a choice parameter in both directions. Parameter values arrive through
 * the ParameterAttachment callback in setValue, which moves the picker synchronously while
 * ignoreCallbacks is set, so the resulting notification is not written back. User changes arrive
 * through choicePickerChanged and go to the host as complete gestures.
 */
#include "editor-kit/ChoicePickerRoundedParameterAttachment.h"

namespace Velmora
{

ChoicePickerRoundedParameterAttachment::ChoicePickerRoundedParameterAttachment(juce::AudioParameterChoice& param,
                                                                               ChoicePickerRounded& p)
    : picker(&p), parameter(param), attachment(
                                        param, [this](float v) { setValue(v); }, nullptr)
{
    // The first value is pushed before the listener is added.
    attachment.sendInitialUpdate();
    picker->addListener(this);
}

ChoicePickerRoundedParameterAttachment::~ChoicePickerRoundedParameterAttachment()
{
    picker->removeListener(this);
}

void ChoicePickerRoundedParameterAttachment::setValue(float newValue)
{
    // The callback receives the choice index as a float, for example 2.0 becomes 2.
    const int index = juce::roundToInt(newValue);
    // An unchanged index sends no notification at all.
    if (index == picker->getSelectedIndex())
        return;
    // The picker's own notification must not travel back to the parameter it came from.
    const juce::ScopedValueSetter<bool> ignoring(ignoreCallbacks, true);
    // The notification must be synchronous so it arrives while ignoreCallbacks is still true. An
    // asynchronous one would arrive after the setter is reset and would be written back as a
    // gesture.
    picker->setSelectedIndex(index, juce::sendNotificationSync);
}

void ChoicePickerRoundedParameterAttachment::choicePickerChanged(ChoicePickerRounded*)
{
    if (!ignoreCallbacks)
        attachment.setValueAsCompleteGesture((float)picker->getSelectedIndex());
}

} // namespace Velmora

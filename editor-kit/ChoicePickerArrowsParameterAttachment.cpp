/*
 * Keeps a ChoicePickerArrows and a choice parameter in step: parameter changes come in through the
 * ParameterAttachment and set the picker's index, and picker changes go back as complete gestures.
 * sendInitialUpdate runs before the listener is added.
 */
#include "editor-kit/ChoicePickerArrowsParameterAttachment.h"

namespace Velmora
{

ChoicePickerArrowsParameterAttachment::ChoicePickerArrowsParameterAttachment(ChoicePickerArrows& p,
                                                                             juce::AudioParameterChoice& param,
                                                                             juce::UndoManager* undoManager)
    : picker(&p), parameter(&param), attachment(
                                         param, [this](float v) { setValue(v); }, undoManager)
{
    attachment.sendInitialUpdate();
    picker->addListener(this);
}

ChoicePickerArrowsParameterAttachment::~ChoicePickerArrowsParameterAttachment()
{
    picker->removeListener(this);
}

void ChoicePickerArrowsParameterAttachment::setValue(float newValue)
{
    // The value is the choice index as a float; an unchanged index returns before any
    // notification.
    const int index = juce::roundToInt(newValue);
    if (index == picker->getSelectedIndex())
        return;
    // The picker's own notification must not travel back to the parameter it came from.
    const juce::ScopedValueSetter<bool> ignoring(ignoreCallbacks, true);
    picker->setSelectedIndex(index, juce::sendNotificationSync);
}

void ChoicePickerArrowsParameterAttachment::choicePickerChanged(ChoicePickerArrows*)
{
    if (!ignoreCallbacks)
        attachment.setValueAsCompleteGesture((float)picker->getSelectedIndex());
}

} // namespace Velmora

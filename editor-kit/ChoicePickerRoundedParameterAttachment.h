#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor-kit/ChoicePickerRounded.h"

namespace Velmora
{

/** Keeps a ChoicePickerRounded and a choice parameter in step both ways: the parameter's value (also from host
    automation) moves the picker without being written back, and each user change reaches the host as one
    complete gesture. Message thread only; declare it after its picker. */
class ChoicePickerRoundedParameterAttachment : public ChoicePickerRounded::Listener
{
public:
    /** Pushes the parameter's current value to the picker once, then listens to the picker. */
    ChoicePickerRoundedParameterAttachment(juce::AudioParameterChoice& parameter, ChoicePickerRounded& picker);
    ~ChoicePickerRoundedParameterAttachment() override;

    void choicePickerChanged(ChoicePickerRounded* picker) override;

private:
    void setValue(float newValue);

    ChoicePickerRounded* picker;
    juce::AudioParameterChoice& parameter;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoicePickerRoundedParameterAttachment)
};

} // namespace Velmora

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor-kit/ChoicePickerArrows.h"

namespace Velmora
{

/** Keeps a ChoicePickerArrows and a choice parameter in step both ways; each user change reaches the
    host as one complete gesture. Message thread only; declare it after its picker. */
class ChoicePickerArrowsParameterAttachment : public ChoicePickerArrows::Listener
{
public:
    /** Pushes the parameter's current value to the picker once, then listens to the picker. */
    ChoicePickerArrowsParameterAttachment(ChoicePickerArrows& picker, juce::AudioParameterChoice& parameter,
                                          juce::UndoManager* undoManager = nullptr);
    ~ChoicePickerArrowsParameterAttachment() override;

    void choicePickerChanged(ChoicePickerArrows* picker) override;

private:
    void setValue(float newValue);

    ChoicePickerArrows* picker;
    juce::AudioParameterChoice* parameter;
    juce::ParameterAttachment attachment;
    bool ignoreCallbacks = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoicePickerArrowsParameterAttachment)
};

} // namespace Velmora

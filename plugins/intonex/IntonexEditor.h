#pragma once

#include <memory>

#include "editor-kit/ChoicePickerArrows.h"
#include "editor-kit/ChoicePickerArrowsParameterAttachment.h"
#include "editor-kit/ChoicePickerRounded.h"
#include "editor-kit/ChoicePickerRoundedParameterAttachment.h"
#include "editor-kit/CustomKnob.h"
#include "editor-kit/LookAndFeel.h"
#include "plugins/intonex/IntonexPlugin.h"

namespace Velmora::Intonex
{

/** The Intonex editor: the one-knob layout with a row of two rounded pickers under the knob, "Scale" on the
    left and "Quality" on the right, at a fixed 459 by 510 pixels. A 33 ms timer greys out the Quality picker
    while Scale is "Chr.", where the quality changes nothing. Reaches the processor only through attachments.
    Message thread only. */
class PluginEditor : public juce::AudioProcessorEditor, public juce::Button::Listener, public juce::Timer
{
public:
    static constexpr int editorWidth = 459;
    static constexpr int editorHeight = 510;
    static constexpr int timerPeriodMs = 33;

    /** Builds the controls, applies the Intonex colour table and starts the timer. Allocates. */
    explicit PluginEditor(PluginProcessor& processor);
    /** Stops the timer and clears the look-and-feel before the controls and the look-and-feel go. */
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button*) override {}
    /** Enables the Quality picker exactly while "Scale" is not "Chr.". */
    void timerCallback() override;

    /** Width over height of the logo drawing, as the layout uses it. */
    float getLogoAspect() const { return logoAspect; }

private:
    PluginProcessor& pluginProcessor;
    LookAndFeel lookAndFeel;
    ChoicePickerArrows presetPicker;
    ChoicePickerArrowsParameterAttachment presetAttachment;
    CustomKnob amountKnob;
    ChoicePickerRounded scalePicker;
    ChoicePickerRoundedParameterAttachment scaleAttachment;
    ChoicePickerRounded qualityPicker;
    ChoicePickerRoundedParameterAttachment qualityAttachment;
    juce::DrawableButton logoButton { "Logo", juce::DrawableButton::ImageFitted };
    float logoAspect = 1.0f;
    std::unique_ptr<juce::SliderParameterAttachment> amountAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};

} // namespace Velmora::Intonex

#pragma once

#include <memory>

#include "editor-kit/ChoicePickerArrows.h"
#include "editor-kit/ChoicePickerArrowsParameterAttachment.h"
#include "editor-kit/ChoicePickerRounded.h"
#include "editor-kit/CustomKnob.h"
#include "editor-kit/LookAndFeel.h"
#include "plugins/delay/DelayProcessor.h"

namespace Velmora::Delay
{

/** The Delay's editor: the one-knob layout (preset picker, Amount knob, logo) with a row under the knob of two
    note-length pickers and the stereo-link button between them, at a fixed 459 by 510 pixels. The pickers and
    the button refer to the processor's note and link values; the button glows while the link is on. Message
    thread only. */
class PluginEditor : public juce::AudioProcessorEditor, public juce::Button::Listener
{
public:
    static constexpr int editorWidth = 459;
    static constexpr int editorHeight = 510;

    /** Builds the controls and binds them to the processor. Allocates. */
    explicit PluginEditor(PluginProcessor& processor);
    /** Clears the look-and-feel before the controls and the look-and-feel go. */
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    /** The link button glows while it is on, however it was switched. */
    void buttonStateChanged(juce::Button* button) override;

    /** Width over height of the logo drawing, as the layout uses it. */
    float getLogoAspect() const { return logoAspect; }
    /** The effect the link button shows while it is on. */
    const juce::GlowEffect* getLinkGlow() const { return glowEffect.get(); }

private:
    PluginProcessor& pluginProcessor;
    LookAndFeel lookAndFeel;
    ChoicePickerArrows presetPicker;
    ChoicePickerArrowsParameterAttachment presetAttachment;
    CustomKnob amountKnob;
    ChoicePickerRounded delayLeftPicker;
    ChoicePickerRounded delayRightPicker;
    juce::DrawableButton stereoLinkButton { "Stereo Link", juce::DrawableButton::ImageFitted };
    juce::DrawableButton logoButton { "Logo", juce::DrawableButton::ImageFitted };
    float logoAspect = 1.0f;
    std::unique_ptr<juce::GlowEffect> glowEffect;
    std::unique_ptr<juce::SliderParameterAttachment> amountAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};

} // namespace Velmora::Delay

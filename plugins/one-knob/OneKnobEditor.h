#pragma once

#include <memory>

#include "editor-kit/ChoicePickerArrows.h"
#include "editor-kit/ChoicePickerArrowsParameterAttachment.h"
#include "editor-kit/CustomKnob.h"
#include "editor-kit/LookAndFeel.h"
#include "plugins/one-knob/OneKnobProcessor.h"

namespace Velmora::VELMORA_PLUGIN_NAMESPACE
{

/** The editor of every one-knob plug-in: preset picker, the Amount knob and the logo over the plug-in's
    background, at a fixed 459 by 510 pixels. Reaches the processor only through the two attachments.
    Message thread only. */
class PluginEditor : public juce::AudioProcessorEditor, public juce::Button::Listener
{
public:
    static constexpr int editorWidth = 459;
    static constexpr int editorHeight = 510;

    /** Builds the controls, applies the plug-in's colour table and looks. Allocates. */
    explicit PluginEditor(PluginProcessor& processor);
    /** Clears the look-and-feel before the controls and the look-and-feel go. */
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button*) override {}

    /** Width over height of the logo drawing, as the layout uses it. */
    float getLogoAspect() const { return logoAspect; }

private:
    PluginProcessor& pluginProcessor;
    LookAndFeel lookAndFeel;
    ChoicePickerArrows presetPicker;
    ChoicePickerArrowsParameterAttachment presetAttachment;
    CustomKnob amountKnob;
    juce::DrawableButton logoButton { "Logo", juce::DrawableButton::ImageFitted };
    float logoAspect = 1.0f;
    std::unique_ptr<juce::SliderParameterAttachment> amountAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};

} // namespace Velmora::VELMORA_PLUGIN_NAMESPACE

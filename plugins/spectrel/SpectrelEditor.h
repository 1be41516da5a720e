#pragma once

#include <array>
#include <memory>

#include "editor-kit/ChoicePickerArrows.h"
#include "editor-kit/ChoicePickerArrowsParameterAttachment.h"
#include "editor-kit/CustomKnob.h"
#include "editor-kit/LookAndFeel.h"
#include "plugins/spectrel/SpectrelProcessor.h"

namespace Velmora::EQ
{

/** Spectrel's wide editor: the preset picker, four gain knobs over four focus knobs in one column per band,
    and the logo, at a fixed 945 by 510 pixels. Paints its own background, headings and title. Reaches the
    processor only through its attachments. Message thread only. */
class PluginEditor : public juce::AudioProcessorEditor, public juce::Button::Listener
{
public:
    static constexpr int editorWidth = 945;
    static constexpr int editorHeight = 510;

    /** The band headings, low to high. */
    static const std::array<const char*, 4> bandHeadings;

    /** Builds the controls, binds them and applies the colour table. Allocates. */
    explicit PluginEditor(PluginProcessor& processor);
    /** Clears the look-and-feel before the controls and the look-and-feel go. */
    ~PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button*) override {}

    /** Width over height of the logo drawing, as the layout uses it. */
    float getLogoAspect() const { return logoAspect; }
    /** Column i (0 to 3) of the knobs and headings, in float pixels. */
    juce::Rectangle<float> getColumn(int band, float top, float height) const;

private:
    PluginProcessor& pluginProcessor;
    LookAndFeel lookAndFeel;
    ChoicePickerArrows presetPicker;
    ChoicePickerArrowsParameterAttachment presetAttachment;
    std::array<CustomKnob, 4> gainKnobs;
    std::array<CustomKnob, 4> focusKnobs;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 4> gainAttachments;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 4> focusAttachments;
    juce::DrawableButton logoButton { "Logo", juce::DrawableButton::ImageFitted };
    float logoAspect = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginEditor)
};

} // namespace Velmora::EQ

/*
 * Builds the editor shared by the one-knob plug-ins: a preset picker, the Amount knob and a logo
 * button, with their looks taken from the plug-in's config record. The constructor applies the
 * record's colour table, glow and optional knob override to a private look-and-feel, then sets a
 * fixed size. resized places the controls in bands sized as fractions of the height, and the logo
 * opens the website.
 */
#include "plugins/one-knob/OneKnobEditor.h"

#include <BinaryData.h>

#include "editor-kit/EditorParts.h"
#include "editor-kit/Logo.h"
#include "editor-kit/Website.h"

namespace Velmora
{

EmbeddedFonts getEmbeddedFonts()
{
    return { { BinaryData::InterMedium_otf, (size_t)BinaryData::InterMedium_otfSize },
             { BinaryData::InterLight_otf, (size_t)BinaryData::InterLight_otfSize },
             { BinaryData::Notarel_otf, (size_t)BinaryData::Notarel_otfSize } };
}

namespace VELMORA_PLUGIN_NAMESPACE
{

namespace
{

// Precondition: "Preset" is a choice parameter in the tree, since the cast's result is
// dereferenced at once.
juce::AudioParameterChoice& presetParameter(PluginProcessor& processor)
{
    // Every one-knob processor creates "Preset" as a choice parameter.
    return *dynamic_cast<juce::AudioParameterChoice*>(processor.getValueTreeState().getParameter("Preset"));
}

} // namespace

PluginEditor::PluginEditor(PluginProcessor& processor)
    : juce::AudioProcessorEditor(processor), pluginProcessor(processor),
      presetPicker(&lookAndFeel, presetParameter(processor).choices),
      presetAttachment(presetPicker, presetParameter(processor), nullptr)
{
    setUpAmountKnob(amountKnob);

    auto& state = pluginProcessor.getValueTreeState();
    if (auto* amount = state.getParameter("Amount"))
        amountAttachment = std::make_unique<juce::SliderParameterAttachment>(*amount, amountKnob, state.undoManager);

    setLookAndFeel(&lookAndFeel);

    const auto& config = oneKnobConfig();
    for (const auto& entry : config.colourTable)
        lookAndFeel.setColour(entry.colourId, juce::Colour(entry.argb));
    // The painter's glow is 1.5 k W by 1.35 k H; the record gives it as multiples of W and H.
    lookAndFeel.background = { config.displayName, config.glowWidth / 1.5f,
                               config.glowCentre == GlowCentre::bottomLeft ? LookAndFeel::GlowCentre::bottomLeftCorner
                                                                           : LookAndFeel::GlowCentre::centred };

    addAndMakeVisible(presetPicker);
    addAndMakeVisible(amountKnob);

    // Without an active override the knob keeps setUpAmountKnob's settings; with one it also
    // switches to the vertical-drag rotary mode.
    if (config.knob.active)
    {
        amountKnob.tickCount = config.knob.tickCount;
        amountKnob.style = config.knob.style;
        amountKnob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        amountKnob.repaint();
    }

    // The returned width over height sizes the logo in resized, so it is stored before setSize
    // lays the editor out.
    logoAspect = setUpLogoButton(logoButton, oneKnobResources(), lookAndFeel.findColour(LookAndFeel::logoColourId));
    logoButton.addListener(this);
    addAndMakeVisible(logoButton);

    setSize(editorWidth, editorHeight);
}

PluginEditor::~PluginEditor()
{
    setLookAndFeel(nullptr);
}

void PluginEditor::paint(juce::Graphics& g)
{
    lookAndFeel.drawPluginBackground(g, { 0.0f, 0.0f, (float)getWidth(), (float)getHeight() });
}

void PluginEditor::resized()
{
    const float W = (float)getWidth(), H = (float)getHeight();
    // The bands use 0.928 of H in all; the knob band is 0.519 H, and the gap between knob and logo
    // is 0.114 H.
    BandLayout bands(H);
    bands.take(0.1f * H);
    const auto preset = bands.take(0.06f * H);
    presetPicker.setBounds(pixelBounds(0.27f * W, preset.top, juce::jmax(0.46f * W, 0.0f), preset.height));
    bands.take(0.075f * H);
    const auto knob = bands.take(0.519f * H);
    amountKnob.setBounds(pixelBounds(0.0f, knob.top, W, knob.height));
    bands.take(0.114f * H);
    const auto logo = bands.take(0.06f * H);
    // E.g. an aspect of 4 in a 30-pixel band gives a logo 120 wide, placed at x = (W - 120) / 2.
    const float logoWidth = juce::jmax(logo.height * logoAspect, 0.0f);
    logoButton.setBounds(pixelBounds(0.5f * (W - logoWidth), logo.top, logoWidth, logo.height));
}

void PluginEditor::buttonClicked(juce::Button* button)
{
    if (button == &logoButton)
        openWebsite();
}

} // namespace VELMORA_PLUGIN_NAMESPACE
} // namespace Velmora

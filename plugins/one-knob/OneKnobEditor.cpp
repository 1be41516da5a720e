#include "plugins/one-knob/OneKnobEditor.h"

#include <BinaryData.h>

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

juce::AudioParameterChoice& presetParameter(PluginProcessor& processor)
{
    // Every one-knob processor creates "Preset" as a choice parameter.
    return *dynamic_cast<juce::AudioParameterChoice*>(processor.getValueTreeState().getParameter("Preset"));
}

/** A band's float edges rounded to whole pixels one by one. */
juce::Rectangle<int> pixelBounds(float left, float top, float width, float height)
{
    return juce::Rectangle<int>::leftTopRightBottom(juce::roundToInt(left), juce::roundToInt(top),
                                                    juce::roundToInt(left + width), juce::roundToInt(top + height));
}

} // namespace

PluginEditor::PluginEditor(PluginProcessor& processor)
    : juce::AudioProcessorEditor(processor), pluginProcessor(processor),
      presetPicker(&lookAndFeel, presetParameter(processor).choices),
      presetAttachment(presetPicker, presetParameter(processor), nullptr)
{
    amountKnob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    amountKnob.setRotaryParameters(1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi,
                                   true);
    amountKnob.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);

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

    if (config.knob.active)
    {
        amountKnob.tickCount = config.knob.tickCount;
        amountKnob.style = config.knob.style;
        amountKnob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        amountKnob.repaint();
    }

    int logoSize = 0;
    const char* logoData = getNamedResource(oneKnobResources(), "VelmoraLogo_svg", logoSize);
    logoAspect = setUpLogoButton(logoButton, logoData, logoSize, lookAndFeel.findColour(LookAndFeel::logoColourId));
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
    float top = 0.0f, rest = H;
    // Bands are taken from the top; each is the smaller of its share and what is left.
    auto take = [&](float share)
    {
        const float height = juce::jmax(0.0f, juce::jmin(share, rest));
        const float bandTop = top;
        top += height;
        rest -= height;
        return std::make_pair(bandTop, height);
    };

    take(0.1f * H);
    const auto [presetTop, presetHeight] = take(0.06f * H);
    presetPicker.setBounds(pixelBounds(0.27f * W, presetTop, juce::jmax(0.46f * W, 0.0f), presetHeight));
    take(0.075f * H);
    const auto [knobTop, knobHeight] = take(0.519f * H);
    amountKnob.setBounds(pixelBounds(0.0f, knobTop, W, knobHeight));
    take(0.114f * H);
    const auto [logoTop, logoHeight] = take(0.06f * H);
    const float logoWidth = juce::jmax(logoHeight * logoAspect, 0.0f);
    logoButton.setBounds(pixelBounds(0.5f * (W - logoWidth), logoTop, logoWidth, logoHeight));
}

void PluginEditor::buttonClicked(juce::Button* button)
{
    if (button == &logoButton)
        openWebsite();
}

} // namespace VELMORA_PLUGIN_NAMESPACE
} // namespace Velmora

/*
 * Builds the Intonex editor: a preset picker, the Amount knob, a row of Scale and Quality pickers,
 * and a logo button, all bound to the processor's parameters through attachments. The constructor
 * colours a private look-and-feel from a fixed table, and paint hands the whole surface to that
 * look-and-feel's background drawing. resized places the controls in bands sized as fractions of
 * the height. A timer reads Scale and greys out Quality while the chromatic choice is set.
 */
#include "plugins/intonex/IntonexEditor.h"

#include <BinaryData.h>

#include "editor-kit/EditorParts.h"
#include "editor-kit/Logo.h"
#include "editor-kit/Website.h"
#include "plugins/intonex/IntonexScales.h"

namespace Velmora
{

EmbeddedFonts getEmbeddedFonts()
{
    return { { BinaryData::InterMedium_otf, (size_t)BinaryData::InterMedium_otfSize },
             { BinaryData::InterLight_otf, (size_t)BinaryData::InterLight_otfSize },
             { BinaryData::Notarel_otf, (size_t)BinaryData::Notarel_otfSize } };
}

namespace Intonex
{

namespace
{

// Precondition: the id names a choice parameter in the tree, since the cast's result is
// dereferenced at once.
juce::AudioParameterChoice& choiceParameter(PluginProcessor& processor, const char* id)
{
    // The Intonex processor creates "Preset", "Scale" and "Quality" as choice parameters.
    return *dynamic_cast<juce::AudioParameterChoice*>(processor.getValueTreeState().getParameter(id));
}

struct ColourEntry
{
    int colourId;
    juce::uint32 argb;
};

// Applied in this order; own ids 0 to 15 are the look-and-feel's.
const ColourEntry colourTable[] = {
    { juce::Label::textColourId, 0xFFDDDDDD },
    { juce::PopupMenu::backgroundColourId, 0xFF244145 },
    { juce::PopupMenu::textColourId, 0xFFDDDDDD },
    { juce::PopupMenu::highlightedTextColourId, 0xFFFFFFFF },
    { juce::PopupMenu::highlightedBackgroundColourId, 0xFF16292B },
    { juce::DrawableButton::backgroundOnColourId, 0x00000000 },
    { juce::TextButton::buttonColourId, 0xFFDDDDDD },
    { juce::TextButton::textColourOffId, 0xFFDDDDDD },
    { juce::TextButton::buttonOnColourId, 0xFFAAADFD },
    { juce::TextButton::textColourOnId, 0xFFFFFFFF },
    { 0, 0xFF38656B },
    { 1, 0xFF244145 },
    { 2, 0xFF010101 },
    { 3, 0xFF8C8C8C },
    { 4, 0xFFDDDDDD },
    { 5, 0xFFDDDDDD },
    { 6, 0xFFE1E1E1 },
    { 7, 0x33000000 },
    { 8, 0xFFEFEFEF },
    { 9, 0x00FFFFFF },
    { 11, 0xFF8C8C8C },
    { 13, 0xFFAAADFD },
    { 15, 0xFFDDDDDD },
};

// The glow ellipse is 2.3925 W by 2.15325 H: the painter's 1.5 k W by 1.35 k H with k = 1.595.
constexpr float glowFactor = 2.3925f / 1.5f;

} // namespace

// Each attachment is initialised right after its picker, in the order the members are declared, so
// it binds a control that already exists.
PluginEditor::PluginEditor(PluginProcessor& processor)
    : juce::AudioProcessorEditor(processor), pluginProcessor(processor),
      presetPicker(&lookAndFeel, choiceParameter(processor, "Preset").choices),
      presetAttachment(presetPicker, choiceParameter(processor, "Preset"), nullptr),
      scalePicker(&lookAndFeel, scaleChoices()), scaleAttachment(choiceParameter(processor, "Scale"), scalePicker),
      qualityPicker(&lookAndFeel, qualityChoices()),
      qualityAttachment(choiceParameter(processor, "Quality"), qualityPicker)
{
    setUpAmountKnob(amountKnob);

    auto& state = pluginProcessor.getValueTreeState();
    // Amount gets an attachment only when the tree has it; the tree's undo manager, when one is
    // set, records knob moves.
    if (auto* amount = state.getParameter("Amount"))
        amountAttachment = std::make_unique<juce::SliderParameterAttachment>(*amount, amountKnob, state.undoManager);

    setLookAndFeel(&lookAndFeel);
    // Own ids share the look-and-feel's colour map with JUCE's ids; ids 10, 12 and 14 are not set
    // here and keep what the look-and-feel gives them.
    for (const auto& entry : colourTable)
        lookAndFeel.setColour(entry.colourId, juce::Colour(entry.argb));
    lookAndFeel.background = { "Intonex", glowFactor, LookAndFeel::GlowCentre::centred };

    addAndMakeVisible(presetPicker);

    amountKnob.style = 3;
    amountKnob.setSliderStyle(juce::Slider::Rotary);
    amountKnob.repaint();
    amountKnob.mirroredHighlight = true;
    addAndMakeVisible(amountKnob);

    for (auto* picker : { &scalePicker, &qualityPicker })
    {
        picker->pixelsPerStep = 8.0f; // note glyphs stay off: the pickers show their texts
        addAndMakeVisible(*picker);
    }

    // The returned width over height sizes the logo in resized, so it is stored before setSize
    // lays the editor out for the first time.
    logoAspect = setUpLogoButton(logoButton, intonexResources(), lookAndFeel.findColour(LookAndFeel::logoColourId));
    logoButton.addListener(this);
    addAndMakeVisible(logoButton);

    setSize(editorWidth, editorHeight);
    // The first look already shows Quality as the current Scale leaves it; the timer keeps it so.
    timerCallback();
    startTimer(timerPeriodMs);
}

PluginEditor::~PluginEditor()
{
    stopTimer();
    setLookAndFeel(nullptr);
}

void PluginEditor::paint(juce::Graphics& g)
{
    lookAndFeel.drawPluginBackground(g, { 0.0f, 0.0f, (float)getWidth(), (float)getHeight() });
}

void PluginEditor::resized()
{
    const float W = (float)getWidth(), H = (float)getHeight();
    // The fractions taken below add up to 0.926 of H; at 510 high the knob band is 0.539 × 510 =
    // 274.89 pixels.
    BandLayout bands(H);
    bands.take(0.1f * H);
    const auto preset = bands.take(0.06f * H);
    // 0.27 + 0.46 + 0.27 = 1, so the picker is centred; at W = 459 it spans 211.14 pixels from x =
    // 123.93.
    presetPicker.setBounds(pixelBounds(0.27f * W, preset.top, juce::jmax(0.46f * W, 0.0f), preset.height));
    bands.take(0.055f * H);
    const auto knob = bands.take(0.539f * H);
    amountKnob.setBounds(pixelBounds(0.0f, knob.top, W, knob.height));
    bands.take(0.019f * H);

    // Each picker 1.875 t wide and 1.15 t high, its top 0.15 t above the row and its bottom on the row's bottom,
    // 0.83 of a picker's width either side of the centre.
    const auto row = bands.take(0.047f * H);
    const float t = row.height;
    const float pickerWidth = 1.875f * t;
    const float pickerTop = row.top - 0.15f * t;
    // At 459 by 510, t = 0.047 × 510 = 23.97 and a picker is 44.94 wide, so centre = 207.03, Scale
    // starts at x = 169.73 and Quality at 244.33, with 29.66 between them.
    const float centre = (W - pickerWidth) * 0.5f;
    scalePicker.setBounds(pixelBounds(centre - 0.83f * pickerWidth, pickerTop, pickerWidth, 1.15f * t));
    qualityPicker.setBounds(pixelBounds(centre + 0.83f * pickerWidth, pickerTop, pickerWidth, 1.15f * t));

    bands.take(0.046f * H);
    const auto logo = bands.take(0.06f * H);
    // The width follows the logo's aspect at the band's height; jmax keeps a negative aspect from
    // giving a negative width.
    const float logoWidth = juce::jmax(logo.height * logoAspect, 0.0f);
    logoButton.setBounds(pixelBounds(0.5f * (W - logoWidth), logo.top, logoWidth, logo.height));
}

void PluginEditor::buttonClicked(juce::Button* button)
{
    if (button == &logoButton)
        openWebsite();
}

void PluginEditor::timerCallback()
{
    bool enable = false;
    if (auto* scale = pluginProcessor.getValueTreeState().getParameter("Scale"))
    {
        // "Chr." is choice 0, whose normalised value is exactly 0; every root gives a positive
        // value.
        const float value = scale->getValue();
        enable = value < 0.0f || value > 0.0f; // an unordered value counts as "Chr."
    }
    // The state changes only when it flips, so a tick with nothing new costs no repaint.
    if (qualityPicker.isEnabled() != enable)
    {
        qualityPicker.setEnabled(enable);
        qualityPicker.repaint();
    }
}

} // namespace Intonex
} // namespace Velmora

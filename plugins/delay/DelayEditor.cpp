/*
 * Builds the Delay's editor and supplies its embedded fonts. The constructor colours the
 * look-and-feel from a table and binds the preset picker and Amount knob to the processor's
 * parameters through attachments. It binds the two note pickers and the link button to the
 * processor's shared juce::Value objects, and loads the link and logo drawings from the bundled
 * resources. resized stacks the controls in horizontal bands scaled by the editor's height, and
 * buttonStateChanged makes the link button's glow follow its toggle state.
 */
#include "plugins/delay/DelayEditor.h"

#include <BinaryData.h>

#include <cstdint>

#include "editor-kit/EditorParts.h"
#include "editor-kit/Logo.h"
#include "editor-kit/Website.h"

namespace Velmora
{

// Each font is handed on as its bundled data and its size in bytes.
EmbeddedFonts getEmbeddedFonts()
{
    return { { BinaryData::InterMedium_otf, (size_t)BinaryData::InterMedium_otfSize },
             { BinaryData::InterLight_otf, (size_t)BinaryData::InterLight_otfSize },
             { BinaryData::Notarel_otf, (size_t)BinaryData::Notarel_otfSize } };
}

namespace Delay
{

namespace
{

// A look-and-feel colour ID and the colour to give it, read by juce::Colour as a 32-bit ARGB value
// with alpha in the top byte.
struct ColourEntry
{
    int colourId;
    std::uint32_t argb;
};

// Applied in this order over the look-and-feel's defaults.
const ColourEntry colourTable[] = {
    { juce::Label::textColourId, 0xFFDDDDDD },
    { juce::PopupMenu::backgroundColourId, 0xFF9A233E },
    { juce::PopupMenu::textColourId, 0xFFDDDDDD },
    { juce::PopupMenu::highlightedTextColourId, 0xFFFFFFFF },
    { juce::PopupMenu::highlightedBackgroundColourId, 0xFF521F1F },
    { juce::DrawableButton::backgroundOnColourId, 0x00000000 },
    { juce::TextButton::buttonColourId, 0xFFDDDDDD },
    { juce::TextButton::textColourOffId, 0xFFDDDDDD },
    { juce::TextButton::buttonOnColourId, 0xFFDBFFD5 },
    { juce::TextButton::textColourOnId, 0xFFFFFFFF },
    { 0, 0xFFA92444 },
    { 1, 0xFF9A233E },
    { 2, 0xFF521F1F },
    { 3, 0xFF979797 },
    { 4, 0xFFDDDDDD },
    { 5, 0xFFDDDDDD },
    { 6, 0xFFD7CACA },
    { 7, 0xFF521F1F },
    { 8, 0xFFEAEAEA },
    { 9, 0xFF197710 },
    { 11, 0xFF77112B },
    { 13, 0xFFDBFFD5 },
    { 15, 0xFFDDDDDD },
};

// Called twice in the constructor's initialiser list: once for the picker's choice names and once
// for its attachment.
juce::AudioParameterChoice& presetParameter(PluginProcessor& processor)
{
    // The Delay creates "Preset" as a choice parameter.
    return *dynamic_cast<juce::AudioParameterChoice*>(processor.getValueTreeState().getParameter("Preset"));
}

// The names keep the order of the processor's note durations, so a picker's index is the same
// index the processor turns into a division.
juce::StringArray noteNames(const PluginProcessor& processor)
{
    juce::StringArray names;
    for (const auto& duration : processor.getNoteDurations())
        names.add(duration.name);
    return names;
}

} // namespace

// Members are initialised in declaration order: lookAndFeel comes before the pickers that take its
// address, and presetPicker before the attachment bound to it.
PluginEditor::PluginEditor(PluginProcessor& processor)
    : juce::AudioProcessorEditor(processor), pluginProcessor(processor),
      presetPicker(&lookAndFeel, presetParameter(processor).choices),
      presetAttachment(presetPicker, presetParameter(processor), nullptr),
      delayLeftPicker(&lookAndFeel, noteNames(processor)), delayRightPicker(&lookAndFeel, noteNames(processor))
{
    setUpAmountKnob(amountKnob);
    glowEffect = std::make_unique<juce::GlowEffect>();

    auto& state = pluginProcessor.getValueTreeState();
    // Without an Amount parameter the knob is shown but stays unattached.
    if (auto* amount = state.getParameter("Amount"))
        amountAttachment = std::make_unique<juce::SliderParameterAttachment>(*amount, amountKnob, state.undoManager);

    setLookAndFeel(&lookAndFeel);
    for (const auto& entry : colourTable)
        lookAndFeel.setColour(entry.colourId, juce::Colour(entry.argb));
    // A glow ellipse 1.65 W wide and 1.485 H high, centred at (0.25 W, 0.875 H).
    lookAndFeel.background = { VELMORA_DISPLAY_NAME, 1.1f, LookAndFeel::GlowCentre::centred };

    addAndMakeVisible(presetPicker);
    addAndMakeVisible(amountKnob);

    for (auto* picker : { &delayLeftPicker, &delayRightPicker })
    {
        picker->pixelsPerStep = 8.0f;
        picker->useNoteGlyphs = true;
    }
    // referTo makes each picker's index share the processor's value. A pick then reaches the
    // processor's valueChanged, and a value set there moves the picker.
    delayLeftPicker.getSelectedIndexValue().referTo(pluginProcessor.delayL);
    delayRightPicker.getSelectedIndexValue().referTo(pluginProcessor.delayR);
    addAndMakeVisible(delayLeftPicker);
    addAndMakeVisible(delayRightPicker);

    stereoLinkButton.setClickingTogglesState(true);
    glowEffect->setGlowProperties(3.0f, juce::Colour(0x20DBFFD5));

    // The link icon is grey while off and white while on.
    int linkSize = 0;
    // With a size of 0 no drawing is made, and the button is left without images.
    const char* linkData = getNamedResource(delayResources(), "Chain_Link_svg", linkSize);
    if (auto on = linkSize > 0 ? juce::Drawable::createFromImageData(linkData, (size_t)linkSize) : nullptr)
    {
        auto off = on->createCopy();
        off->replaceColour(juce::Colours::white, juce::Colour(0xFFBBBBBB));
        // The grey copy is the normal image, and the white original is the image for the
        // toggled-on state.
        stereoLinkButton.setImages(off.get(), nullptr, nullptr, nullptr, on.get());
    }
    stereoLinkButton.setLookAndFeel(&lookAndFeel);
    stereoLinkButton.addListener(this);
    stereoLinkButton.getToggleStateValue().referTo(pluginProcessor.stereoLink);
    addAndMakeVisible(stereoLinkButton);

    // The aspect it returns sizes the logo's width in resized.
    logoAspect = setUpLogoButton(logoButton, delayResources(), lookAndFeel.findColour(LookAndFeel::logoColourId));
    logoButton.addListener(this);
    addAndMakeVisible(logoButton);

    setSize(editorWidth, editorHeight);
}

PluginEditor::~PluginEditor()
{
    // The editor's base class outlives every member, lookAndFeel included, so its look-and-feel
    // pointer is cleared here. glowEffect is declared after stereoLinkButton and so is destroyed
    // first, which is why the button's effect is cleared as well.
    setLookAndFeel(nullptr);
    stereoLinkButton.setLookAndFeel(nullptr);
    stereoLinkButton.setComponentEffect(nullptr);
}

void PluginEditor::paint(juce::Graphics& g)
{
    lookAndFeel.drawPluginBackground(g, { 0.0f, 0.0f, (float)getWidth(), (float)getHeight() });
}

void PluginEditor::resized()
{
    const float W = (float)getWidth(), H = (float)getHeight();
    BandLayout bands(H);
    bands.take(0.1f * H);
    const auto preset = bands.take(0.06f * H);
    // 0.27 W plus half of 0.46 W is 0.5 W, so the preset picker is centred.
    presetPicker.setBounds(pixelBounds(0.27f * W, preset.top, juce::jmax(0.46f * W, 0.0f), preset.height));
    bands.take(0.075f * H);
    const auto knob = bands.take(0.519f * H);
    amountKnob.setBounds(pixelBounds(0.0f, knob.top, W, knob.height));
    bands.take(0.019f * H);

    // Each picker is 1.875 t wide and 1.15 t high, reaching 0.15 t above the row; they stand 0.83 of their
    // width either side of the centre, and the link button takes 0.66 of the gap between them.
    const auto row = bands.take(0.047f * H);
    // For a row 24 px high at W = 459: v = 45, height 27.6 and top 3.6 px above the row. c = 207,
    // so the left picker starts at 169.65, the right at 244.35, and the link button is 19.6 wide
    // at 219.7.
    const float t = row.height, v = 1.875f * t;
    const float top = row.top - 0.15f * t, height = 1.15f * t;
    const float c = 0.5f * (W - v);
    delayLeftPicker.setBounds(pixelBounds(c - 0.83f * v, top, v, height));
    delayRightPicker.setBounds(pixelBounds(c + 0.83f * v, top, v, height));
    // The gap between the pickers is 2 × 0.83 v − v = 0.66 v, so this width is 0.66 of that gap,
    // and the button is centred in it.
    const float linkWidth = 0.66f * 0.66f * v;
    stereoLinkButton.setBounds(pixelBounds(0.5f * (W - linkWidth), top, linkWidth, height));

    bands.take(0.046f * H);
    const auto logo = bands.take(0.06f * H);
    // The width comes from the band's height and the drawing's aspect, and the logo is centred
    // across the editor.
    const float logoWidth = juce::jmax(logo.height * logoAspect, 0.0f);
    logoButton.setBounds(pixelBounds(0.5f * (W - logoWidth), logo.top, logoWidth, logo.height));
}

void PluginEditor::buttonClicked(juce::Button* button)
{
    if (button == &logoButton)
        openWebsite();
}

void PluginEditor::buttonStateChanged(juce::Button* button)
{
    if (button != &stereoLinkButton)
        return;
    juce::ImageEffectFilter* wanted = stereoLinkButton.getToggleState() ? glowEffect.get() : nullptr;
    // Compared first, so that a state change that leaves the toggle as it was causes no repaint.
    if (stereoLinkButton.getComponentEffect() != wanted)
    {
        stereoLinkButton.setComponentEffect(wanted);
        stereoLinkButton.repaint();
    }
}

} // namespace Delay
} // namespace Velmora

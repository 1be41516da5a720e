/*
 * Builds, lays out and paints Spectrel's editor. The constructor binds the preset picker and a
 * knob to each gain and focus parameter the tree holds, styles the knobs and colours the editor's
 * look-and-feel. resized() stacks fixed height shares from the top and puts each band's knobs in
 * the column getColumn() gives. paint() draws the glow, headings and title from the same column
 * geometry. Every position scales with getWidth() and getHeight(), so all of it follows the size
 * set at the end of the constructor.
 */
#include "plugins/spectrel/SpectrelEditor.h"

#include <BinaryData.h>

#include "editor-kit/Logo.h"
#include "editor-kit/Website.h"

namespace Velmora
{

// The fonts held in this plug-in's binary resources, as data pointer and byte count. The counts
// are cast because the resource sizes are int.
EmbeddedFonts getEmbeddedFonts()
{
    return { { BinaryData::InterMedium_otf, (size_t)BinaryData::InterMedium_otfSize },
             { BinaryData::InterLight_otf, (size_t)BinaryData::InterLight_otfSize },
             { BinaryData::Notarel_otf, (size_t)BinaryData::Notarel_otfSize } };
}

namespace EQ
{

// Indexed by band, 0 to 3, in the same low-to-high order as the band rows of bandMap.
const std::array<const char*, 4> PluginEditor::bandHeadings { { "LOW", "LOW MIDS", "MIDS", "HIGH" } };

namespace
{

constexpr float pi = juce::MathConstants<float>::pi;
constexpr float columnShare = 0.217f; ///< each band's column, of the editor's width

struct ColourEntry
{
    int colourId;
    juce::uint32 argb;
};

// Applied in this order; own ids 0 to 15 of the look-and-feel last.
const ColourEntry colourTable[] = {
    { juce::Label::textColourId, 0xFF375033 },
    { juce::PopupMenu::backgroundColourId, 0xFFFCFCFC },
    { juce::PopupMenu::textColourId, 0xFF375033 },
    { juce::PopupMenu::highlightedTextColourId, 0xFFFCFCFC },
    { juce::PopupMenu::highlightedBackgroundColourId, 0xFF5A5DBF },
    { juce::DrawableButton::backgroundOnColourId, 0x00000000 },
    { juce::TextButton::buttonColourId, 0xFF375033 },
    { juce::TextButton::textColourOffId, 0xFF375033 },
    { juce::TextButton::buttonOnColourId, 0xFF6E72EB },
    { juce::TextButton::textColourOnId, 0xFF6E72EB },
    { 0, 0xFFFCFCFC },
    { 1, 0xFFFCFCFC },
    { 2, 0xFFD9D9D9 },
    { 3, 0xFF979797 },
    { 4, 0xFF5D5D5D },
    { 5, 0xFF375033 },
    { 6, 0xFFE0E0E0 },
    { 7, 0xFFB6B6B6 },
    { 8, 0xFFEAEAEA },
    { 9, 0xFF8B8FFF },
    { 10, 0xFFA2A2D3 },
    { 11, 0xFF3B3B3B },
    { 12, 0xFF797979 },
    { 13, 0xFF5A5DBF },
    { 14, 0xFF8B8FFF },
    { 15, 0xFF3238E2 },
};

juce::AudioParameterChoice& presetParameter(PluginProcessor& processor)
{
    // Spectrel's processor creates "Preset" as a choice parameter.
    return *dynamic_cast<juce::AudioParameterChoice*>(processor.getValueTreeState().getParameter("Preset"));
}

/** A float rectangle's edges rounded to whole pixels one by one. */
juce::Rectangle<int> pixelBounds(juce::Rectangle<float> r)
{
    // Rounding the edges rather than position and size keeps neighbours touching. For x 10.4 and
    // width 10.4, the left edge rounds to 10 and the right edge, 20.8, to 21, giving width 11.
    // Rounding the width alone would give right edge 20, leaving a gap before a neighbour that
    // starts at 20.8.
    return juce::Rectangle<int>::leftTopRightBottom(juce::roundToInt(r.getX()), juce::roundToInt(r.getY()),
                                                    juce::roundToInt(r.getRight()), juce::roundToInt(r.getBottom()));
}

} // namespace

// Member order matters here. lookAndFeel is declared before presetPicker, so it exists when the
// picker takes its address, and presetPicker before presetAttachment, which binds to it.
PluginEditor::PluginEditor(PluginProcessor& processor)
    : juce::AudioProcessorEditor(processor), pluginProcessor(processor),
      presetPicker(&lookAndFeel, presetParameter(processor).choices),
      presetAttachment(presetPicker, presetParameter(processor), nullptr)
{
    auto& state = pluginProcessor.getValueTreeState();
    for (size_t band = 0; band < 4; ++band)
    {
        // The band map lists the four gains, then the four focus values.
        const char* gainId = bandMap[band].parameterId;
        const char* focusId = bandMap[band + 4].parameterId;
        // A knob whose parameter the tree lacks is still shown, but its attachment stays null.
        if (state.getParameter(gainId) != nullptr)
            gainAttachments[band] =
                std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, gainId, gainKnobs[band]);
        if (state.getParameter(focusId) != nullptr)
            focusAttachments[band] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
                state, focusId, focusKnobs[band]);
    }

    setLookAndFeel(&lookAndFeel);
    for (const auto& entry : colourTable)
        lookAndFeel.setColour(entry.colourId, juce::Colour(entry.argb));

    addAndMakeVisible(presetPicker);

    for (auto& knob : gainKnobs)
    {
        knob.style = 2;
        knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        knob.repaint();
        knob.tickCount = 5;
        knob.showEndLabels = false;
        knob.mirroredHighlight = true;
        addAndMakeVisible(knob);
    }
    for (auto& knob : focusKnobs)
    {
        knob.tickCount = 2;
        knob.style = 1;
        knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
        knob.repaint();
        knob.showEndLabels = false;
        knob.mirroredHighlight = true;
        // Focus knobs sweep from 1.4π to 2.6π: 1.2π in all, symmetric about 2π, which is straight
        // up.
        knob.setRotaryParameters(1.4f * pi, 2.6f * pi, true);
        addAndMakeVisible(knob);
    }

    logoAspect = setUpLogoButton(logoButton, spectrelResources(), lookAndFeel.findColour(LookAndFeel::logoColourId));
    logoButton.addListener(this);
    addAndMakeVisible(logoButton);

    // Last, because setSize runs resized(), which needs the children added and logoAspect set.
    setSize(editorWidth, editorHeight);
}

PluginEditor::~PluginEditor()
{
    setLookAndFeel(nullptr);
}

juce::Rectangle<float> PluginEditor::getColumn(int band, float top, float height) const
{
    // Columns are placed around the centre: x = W/2 + (band − 2) × 0.217W. At W = 945 each column
    // is 205.07 wide, band 0 starts at 62.37 and band 3 ends at 882.63. The four columns span
    // 0.868W with equal margins.
    const float W = (float)getWidth();
    return { 0.5f * W + (float)(band - 2) * columnShare * W, top, columnShare * W, height };
}

void PluginEditor::paint(juce::Graphics& g)
{
    const float W = (float)getWidth(), H = (float)getHeight();
    const auto background = findColour(LookAndFeel::pluginBackgroundColourId);
    const auto glowCentre = findColour(LookAndFeel::glowInnerColourId);
    const auto labels = findColour(LookAndFeel::borderColourId);
    const auto titles = findColour(LookAndFeel::titleColourId);

    g.fillAll(background);

    // A circle sized by the width alone, centred in the lower left quarter, fading from the glow colour
    // to the background at its rim.
    const float cx = 0.2325f * W, cy = 0.6975f * W - 0.465f * H;
    // The gradient's radius, 0.93W − cx = 0.6975W, equals half the ellipse's 1.395W, so the fade
    // reaches the background exactly at the rim. At 945 by 510 the centre is (219.7, 422.0) and
    // the radius 659.1.
    g.setGradientFill(juce::ColourGradient(glowCentre, { cx, cy }, background, { 0.93f * W, cy }, true));
    g.fillEllipse(-0.465f * W, -0.465f * H, 1.395f * W, 1.395f * W);

    // The headings are taller than their boxes: drawn centred on the boxes' middles.
    g.setColour(titles);
    // At H = 510 the font is 17.95 px in an 11.22 px box, and drawText is told not to shorten it
    // with an ellipsis.
    g.setFont(lookAndFeel.lightFont->withHeight(1.6f * 0.022f * H).withExtraKerningFactor(0.25f));
    for (int band = 0; band < 4; ++band)
        g.drawText(bandHeadings[(size_t)band], getColumn(band, 0.243f * H, 0.022f * H), juce::Justification::centred,
                   false);

    g.setColour(labels);
    g.setFont(lookAndFeel.mediumFont->withHeight(0.021f * H));
    for (int band = 0; band < 4; ++band)
        g.drawText("FOCUS", getColumn(band, 0.795f * H, 0.022f * H), juce::Justification::centred, false);

    const auto plain = lookAndFeel.lightFont->withHeight(0.034f * H);
    const auto titleFont = plain.withExtraKerningFactor(0.27f);
    // Kerning adds space after the last letter too; starting the box at k re-centres the text.
    const float k = titleFont.getStringWidthFloat("M") - plain.getStringWidthFloat("M");
    g.setColour(titles);
    g.setFont(titleFont);
    g.drawText(pluginProcessor.getName().toUpperCase(),
               juce::Rectangle<float>(k, 0.92f * H, juce::jmax(W - k, 0.0f), 0.022f * H), juce::Justification::centred,
               false);

    g.setColour(labels);
    g.drawRect(0, 0, (int)W, (int)H, 1);
}

void PluginEditor::resized()
{
    const float W = (float)getWidth(), H = (float)getHeight();
    float top = 0.0f, rest = H;
    // Bands are taken from the top; each is the smaller of its share and what is left.
    auto take = [&](float share)
    {
        // jmin caps a band at what is left and jmax at zero, so when the height runs short later
        // bands shrink to nothing rather than overlap.
        const float height = juce::jmax(0.0f, juce::jmin(share, rest));
        const float bandTop = top;
        top += height;
        rest -= height;
        return std::make_pair(bandTop, height);
    };

    // The shares add up to 0.922H, so at a fixed size none is cut. At 510 the preset row starts at
    // 51, the gains at 153 (170.85 tall), the focus knobs at 341.7 (65.79 tall) and the logo at
    // 439.62 (30.6 tall). The bottom 0.078H is left for the title, which paint() draws at 0.92H.
    take(0.1f * H);
    const auto [presetTop, presetHeight] = take(0.06f * H);
    const float presetWidth = 0.216f * W;
    presetPicker.setBounds(pixelBounds({ 0.5f * (W - presetWidth), presetTop, presetWidth, presetHeight }));
    take(0.14f * H);
    const auto [gainTop, gainHeight] = take(0.335f * H);
    take(0.035f * H);
    const auto [focusTop, focusHeight] = take(0.129f * H);
    take(0.063f * H);
    const auto [logoTop, logoHeight] = take(0.06f * H);

    for (int band = 0; band < 4; ++band)
    {
        auto& gain = gainKnobs[(size_t)band];
        gain.setBounds(pixelBounds(getColumn(band, gainTop, gainHeight)));
        // The value in whole decibels below each gain knob.
        gain.setTextBoxStyle(juce::Slider::TextBoxBelow, true, (int)(columnShare * W), (int)(0.335f * H * 0.15f));
        focusKnobs[(size_t)band].setBounds(pixelBounds(getColumn(band, focusTop, focusHeight)));
    }

    // With an aspect of 3 and H = 510, the logo is 91.8 by 30.6 px, centred across the width.
    const float logoWidth = juce::jmax(logoHeight * logoAspect, 0.0f);
    logoButton.setBounds(pixelBounds({ 0.5f * (W - logoWidth), logoTop, logoWidth, logoHeight }));
}

void PluginEditor::buttonClicked(juce::Button* button)
{
    if (button == &logoButton)
        openWebsite();
}

} // namespace EQ
} // namespace Velmora

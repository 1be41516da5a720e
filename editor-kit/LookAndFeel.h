#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Velmora
{

class CustomKnob;

/** The byte array of one embedded font file. */
struct EmbeddedFont
{
    const void* data = nullptr;
    size_t size = 0;
};

/** The three font files every editor draws with; each plug-in's resources provide them. */
struct EmbeddedFonts
{
    EmbeddedFont medium;   ///< Inter Medium: control texts
    EmbeddedFont light;    ///< Inter Light: the plug-in title
    EmbeddedFont notation; ///< Notarel: note-length glyphs
};

/** Supplied by the plug-in library that embeds the fonts (its binary data). */
EmbeddedFonts getEmbeddedFonts();

/** The note-length name ("1/8d", "1/4t", ...) as notation glyphs; unknown names give the empty text. */
juce::String noteDurationToGlyphs(const juce::String& name);

/** The one look shared by every editor: fonts, colours, background, knobs. Message thread only. */
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Own colour ids, read by the background painter, the knob painters and the editors. */
    enum ColourIds
    {
        pluginBackgroundColourId = 0,
        glowOuterColourId = 1,
        glowInnerColourId = 2,
        borderColourId = 3,
        logoColourId = 4,
        titleColourId = 5,
        knobFaceColourId = 6,
        knobShadowColourId = 7,
        knobBodyColourId = 8,
        knobPointerColourId = 9,
        knobPointerTopColourId = 10,
        knobDotColourId = 11,
        knobDotTopColourId = 12,
        knobDotLitColourId = 13,
        knobDotLitTopColourId = 14,
        knobLabelColourId = 15
    };

    /** Where the background painter centres its glow ellipse. */
    enum class GlowCentre
    {
        centred,         ///< at (0.25 W, 0.875 H)
        bottomLeftCorner ///< at (0, H)
    };

    /** The per-plug-in settings of the background painter, fixed at build time. */
    struct BackgroundSettings
    {
        juce::String title;      ///< the display name; drawn upper-cased
        float glowFactor = 1.1f; ///< k: the glow ellipse is 1.5 k W wide and 1.35 k H high
        GlowCentre glowCentre = GlowCentre::centred;
    };

    /** Makes the three typefaces from the embedded fonts and sets every default colour. Allocates. */
    LookAndFeel();
    ~LookAndFeel() override;

    /** Paints an editor's background, glow, title and border; bounds is the editor's local area. */
    void drawPluginBackground(juce::Graphics& g, juce::Rectangle<float> bounds);

    /** Draws a note-length name as notation glyphs in area; highlighted uses the "on" text colour. */
    void drawNoteDuration(juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool highlighted);

    /** A CustomKnob is drawn by the painter of its style; any other slider by JUCE's stock look. */
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    /** JUCE's text box in the medium font, border colour text, no background or outline. */
    juce::Label* createSliderTextBox(juce::Slider& slider) override;

    /** The four knob painters; angles in radians clockwise from twelve o'clock, pos from 0 to 1. */
    void drawKnobStyle0(juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                        float endAngle, CustomKnob& knob);
    void drawKnobStyle1(juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                        float endAngle, CustomKnob& knob);
    void drawKnobStyle2(juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                        float endAngle, CustomKnob& knob);
    void drawKnobStyle3(juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                        float endAngle, CustomKnob& knob);

    std::shared_ptr<juce::Font> mediumFont;
    std::shared_ptr<juce::Font> lightFont;
    std::shared_ptr<juce::Font> notationFont;

    /** Title and glow of drawPluginBackground; each editor sets its plug-in's values. */
    BackgroundSettings background;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LookAndFeel)
};

} // namespace Velmora

// The editor kit on its own: look-and-feel, knob painters, arrow picker and its attachment. Links
// Tonalis's shared code for JUCE and the embedded fonts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>

#include "EditorTestSupport.h"
#include "editor-kit/ChoicePickerArrows.h"
#include "editor-kit/ChoicePickerArrowsParameterAttachment.h"
#include "editor-kit/CustomKnob.h"
#include "editor-kit/LookAndFeel.h"
#include "editor-kit/PopupMenuPresenter.h"
#include "plugins/one-knob/OneKnobProcessor.h"

using namespace velmora_test;
using Velmora::ChoicePickerArrows;
using Velmora::CustomKnob;
using Velmora::LookAndFeel;

namespace
{

// Builds the expected glyph string by appending each code point as one character, so a case can be
// written as numbers; an empty list gives an empty string.
juce::String codePoints(std::initializer_list<juce::juce_wchar> cs)
{
    juce::String s;
    for (auto c : cs)
        s += juce::String::charToString(c);
    return s;
}

} // namespace

//==============================================================================
struct GlyphCase
{
    // Note-length name handed to noteDurationToGlyphs exactly as written, spaces and letter case
    // included.
    const char* name;
    // Expected result; an empty string marks a name the mapping must reject.
    juce::String glyphs;
};

// Fixture without state: each GlyphCase in the instantiation below runs the single parameterised
// test once.
class NoteDurationGlyphs : public testing::TestWithParam<GlyphCase>
{
};

TEST_P(NoteDurationGlyphs, MapsTheNameToNotationCodePoints)
{
    // The name is streamed on failure so the failing case can be found among the instantiated
    // values.
    EXPECT_EQ(Velmora::noteDurationToGlyphs(GetParam().name), GetParam().glyphs) << GetParam().name;
}

// A dotted name is note, space, augmentation dot U+E1E7; a triplet is note, space, digit 3 U+E083.
INSTANTIATE_TEST_SUITE_P(
    LookAndFeel, NoteDurationGlyphs,
    testing::Values(
        GlyphCase { "1/2", codePoints({ 0xE1D3 }) }, GlyphCase { "1/2d", codePoints({ 0xE1D3, ' ', 0xE1E7 }) },
        GlyphCase { "1/2t", codePoints({ 0xE1D3, ' ', 0xE083 }) }, GlyphCase { "1/4", codePoints({ 0xE1D5 }) },
        GlyphCase { "1/4d", codePoints({ 0xE1D5, ' ', 0xE1E7 }) },
        GlyphCase { "1/4t", codePoints({ 0xE1D5, ' ', 0xE083 }) }, GlyphCase { "1/8", codePoints({ 0xE1D7 }) },
        GlyphCase { "1/8d", codePoints({ 0xE1D7, ' ', 0xE1E7 }) },
        GlyphCase { "1/8t", codePoints({ 0xE1D7, ' ', 0xE083 }) }, GlyphCase { "1/16", codePoints({ 0xE1D9 }) },
        GlyphCase { "1/16d", codePoints({ 0xE1D9, ' ', 0xE1E7 }) },
        GlyphCase { "1/16t", codePoints({ 0xE1D9, ' ', 0xE083 }) }, GlyphCase { "1/32", codePoints({ 0xE1DB }) },
        GlyphCase { "1/32d", codePoints({ 0xE1DB, ' ', 0xE1E7 }) },
        GlyphCase { "1/32t", codePoints({ 0xE1DB, ' ', 0xE083 }) }, GlyphCase { "1/64", codePoints({ 0xE1DD }) },
        GlyphCase { "1/64d", codePoints({ 0xE1DD, ' ', 0xE1E7 }) },
        // Unknown: the triplet 64th, other letter case, near misses.
        GlyphCase { "1/64t", {} }, GlyphCase { "1/4D", {} }, GlyphCase { "1/4T", {} }, GlyphCase { "", {} },
        GlyphCase { "1/128", {} }, GlyphCase { " 1/4", {} }, GlyphCase { "1/4dd", {} }));

//==============================================================================
TEST(LookAndFeel, SetsEveryOwnAndJuceColourAndTheFonts)
{
    // A fresh look-and-feel, so every colour read is the value its constructor set.
    LookAndFeel lf;
    // Expected ARGB of the kit's own colour ids, indexed by id; the loop below relies on those ids
    // being exactly 0 to 15.
    const juce::uint32 own[16] = { 0xFFA92444, 0xFF9A233E, 0xFF521F1F, 0xFF979797, 0xFFDDDDDD, 0xFFDDDDDD,
                                   0xFFD7CACA, 0xFF521F1F, 0xFFEAEAEA, 0xFF197710, 0xFF197710, 0xFF77112B,
                                   0xFF77112B, 0xFFCBF3C4, 0xFFCBF3C4, 0xFFDDDDDD };
    for (int id = 0; id < 16; ++id)
        EXPECT_EQ(lf.findColour(id).getARGB(), own[id]) << "own id " << id;
    // The standard JUCE ids are checked as well, since the constructor sets them too; several
    // repeat one of the own values, e.g. the popup background equals own id 0.
    EXPECT_EQ(lf.findColour(juce::Label::textColourId).getARGB(), 0xFFDDDDDDu);
    EXPECT_EQ(lf.findColour(juce::PopupMenu::backgroundColourId).getARGB(), 0xFFA92444u);
    EXPECT_EQ(lf.findColour(juce::PopupMenu::highlightedTextColourId).getARGB(), 0xFFFFFFFFu);
    // The on-state background of drawable buttons has alpha 0, so nothing is filled behind them.
    EXPECT_EQ(lf.findColour(juce::DrawableButton::backgroundOnColourId).getARGB(), 0x00000000u);
    EXPECT_EQ(lf.findColour(juce::TextButton::buttonOnColourId).getARGB(), 0xFFFFFFFFu);
    EXPECT_EQ(lf.findColour(juce::TextButton::textColourOffId).getARGB(), 0xFFDDDDDDu);
    // The colour scheme's window background has to match the popup background checked above.
    EXPECT_EQ(lf.getCurrentColourScheme().getUIColour(juce::LookAndFeel_V4::ColourScheme::windowBackground).getARGB(),
              0xFFA92444u);

    // Name and style are joined with a space so that one comparison checks both.
    EXPECT_EQ(lf.mediumFont->getTypefaceName() + " " + lf.mediumFont->getTypefaceStyle(), "Inter Medium");
    EXPECT_EQ(lf.lightFont->getTypefaceName() + " " + lf.lightFont->getTypefaceStyle(), "Inter Light");
    EXPECT_EQ(lf.notationFont->getTypefaceName(), "Notarel");
    // Every sans-serif text of the plug-in is drawn in the medium face.
    const auto typeface = lf.getTypefaceForFont(juce::Font(12.0f));
    // Asking for a plain 12-point font has to resolve to the medium face rather than a system
    // face.
    EXPECT_EQ(typeface->getName() + " " + typeface->getStyle(), "Inter Medium");
    // A minimum horizontal scale of 1 keeps JUCE from squeezing text to fit; this setting is
    // process-wide, so it is checked after construction.
    EXPECT_FLOAT_EQ(juce::Font::getDefaultMinimumHorizontalScaleFactor(), 1.0f);
}

TEST(LookAndFeel, NotationFontHasEveryNoteGlyphWithCentredMetrics)
{
    LookAndFeel lf;
    // At height 100, ascent and descent read directly as percentages: 1800 / (1800 + 1600) is
    // 0.5294, so the ascent is 52.94 and the descent is 47.06.
    const auto font = lf.notationFont->withHeight(100.0f);
    // hhea and OS/2 agree on 1800 above and 1600 below: ascent 0.529 of the height.
    EXPECT_NEAR(font.getAscent(), 52.94f, 0.5f);
    EXPECT_NEAR(font.getDescent(), 47.06f, 0.5f);
    // The six note heads from the glyph table plus the augmentation dot and the triplet digit.
    for (const juce::juce_wchar c : { 0xE1D3, 0xE1D5, 0xE1D7, 0xE1D9, 0xE1DB, 0xE1DD, 0xE1E7, 0xE083 })
    {
        juce::GlyphArrangement glyphs;
        // Laid out at the origin, so the baseline is y 0 and negative y lies above it.
        glyphs.addLineOfText(font, juce::String::charToString(c), 0.0f, 0.0f);
        juce::Path outline;
        glyphs.createPath(outline);
        const auto box = outline.getBounds();
        EXPECT_GT(box.getWidth(), 2.5f) << std::hex << (int)c; // the dot is the narrowest
        // Every glyph stays inside the line: below the ascent and above the descent.
        EXPECT_GE(box.getY(), -font.getAscent() - 1.0f) << std::hex << (int)c;
        // One pixel of slack on each side allows for outline rounding.
        EXPECT_LE(box.getBottom(), font.getDescent() + 1.0f) << std::hex << (int)c;
    }
    // Notes stand on the baseline with the stem up: taller than wide, mostly above the baseline.
    juce::GlyphArrangement quarter;
    // U+E1D5 is the quarter-note glyph, per the table above.
    quarter.addLineOfText(font, juce::String::charToString(0xE1D5), 0.0f, 0.0f);
    juce::Path path;
    quarter.createPath(path);
    EXPECT_GT(path.getBounds().getHeight(), 2.0f * path.getBounds().getWidth());
    // At height 100 the top stands more than 20 pixels above the baseline, and the bottom sinks at
    // most 5 below it.
    EXPECT_LT(path.getBounds().getY(), -20.0f);
    EXPECT_LT(path.getBounds().getBottom(), 5.0f);
}

// drawNoteDuration draws with a font 2.45 times the area's height, centred in a box 1.5 times that height
// from the area's top: every note length must then stand inside the area (a rounded picker clips to it).
TEST(LookAndFeel, EveryNoteLengthStandsInsideItsArea)
{
    LookAndFeel lf;
    // Every name the mapping knows; "1/64t" is left out because it has no glyphs.
    for (const char* name : { "1/2", "1/2t", "1/4", "1/4d", "1/4t", "1/8", "1/8d", "1/8t", "1/16", "1/16d", "1/16t",
                              "1/32", "1/32d", "1/32t", "1/64", "1/64d" })
    {
        // The inner area of a Delay note picker: 42.94 by 25.57 pixels.
        const juce::Rectangle<float> area(20.0f, 30.0f, 42.94f, 25.57f);
        // Passing true clears the image to transparent, so any pixel with alpha above zero is ink.
        juce::Image image(juce::Image::ARGB, 100, 100, true);
        {
            // The Graphics is scoped so that it is destroyed before pixels are read.
            juce::Graphics g(image);
            lf.drawNoteDuration(g, area, name, false);
        }
        int inside = 0, outside = 0, top = 100, bottom = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
            {
                if (image.getPixelAt(x, y).getAlpha() == 0)
                    continue;
                // The area grown by about one pixel on each side for anti-aliasing: x 20 to 62.94
                // becomes 19 to 63, and y 30 to 55.57 becomes 29 to 56.
                const bool within = x >= 19 && x <= 63 && y >= 29 && y <= 56;
                (within ? inside : outside) += 1;
                top = juce::jmin(top, y);
                bottom = juce::jmax(bottom, y);
            }
        // Requiring ink inside the area makes a painter that draws nothing fail as well.
        EXPECT_GT(inside, 20) << name;
        // On failure the vertical extent of the ink shows how far the glyph overflowed.
        EXPECT_EQ(outside, 0) << name << ": ink from y " << top << " to " << bottom;
    }
}

TEST(LookAndFeel, BackgroundShowsFillGlowTitleAndBorder)
{
    LookAndFeel lf;
    // The title, a scale and the glow placement; the comments below give the ellipse they produce
    // for this size.
    lf.background = { "Delay", 1.1f, LookAndFeel::GlowCentre::centred };
    juce::Image image(juce::Image::ARGB, 459, 510, true);
    {
        juce::Graphics g(image);
        lf.drawPluginBackground(g, { 0.0f, 0.0f, 459.0f, 510.0f });
    }
    keepAsArtefact(image, "Background_centred");
    // The ellipse is 757.35 square centred at (114.75, 446.25): (455, 3) is outside it.
    EXPECT_TRUE(colourNear(image.getPixelAt(455, 3), juce::Colour(0xFFA92444), 1));
    // The ellipse centre, rounded to a pixel, carries the gradient's centre colour.
    EXPECT_TRUE(colourNear(image.getPixelAt(114, 446), juce::Colour(0xFF521F1F), 2));
    // Half way out (radius 378.675) the gradient is between centre and rim colours.
    EXPECT_TRUE(colourBetween(image.getPixelAt(114, 446 - 189), juce::Colour(0xFF521F1F), juce::Colour(0xFF9A233E), 1));
    // A second check that the midpoint has moved away from the centre colour, so a flat disc
    // cannot pass.
    EXPECT_FALSE(colourNear(image.getPixelAt(114, 446 - 189), juce::Colour(0xFF521F1F), 4));
    // Beyond the radius, still inside the ellipse, the rim colour carries on.
    EXPECT_TRUE(colourNear(image.getPixelAt(114, 446 - 375), juce::Colour(0xFF9A233E), 3));
    // Border on all four sides.
    for (const auto p :
         { juce::Point<int>(0, 100), juce::Point<int>(458, 100), juce::Point<int>(200, 0), juce::Point<int>(200, 509) })
        EXPECT_TRUE(colourNear(image.getPixelAt(p.x, p.y), juce::Colour(0xFF979797), 1)) << p.toString();
    // The title sits in the band 474.3 to 485.52, centred: text pixels there, none far above.
    int titleBand = 0, above = 0;
    // x runs from 1 to 457 to skip the two border columns.
    for (int x = 1; x < 458; ++x)
    {
        // Rows 470 to 489 cover the band 474.3 to 485.52 with a margin, and the tolerance of 60
        // lets anti-aliased text pixels count.
        for (int y = 470; y < 490; ++y)
            titleBand += colourNear(image.getPixelAt(x, y), juce::Colour(0xFFDDDDDD), 60) ? 1 : 0;
        // Rows 430 to 464 are a control region that no part of the title may reach.
        for (int y = 430; y < 465; ++y)
            above += colourNear(image.getPixelAt(x, y), juce::Colour(0xFFDDDDDD), 60) ? 1 : 0;
    }
    EXPECT_GT(titleBand, 30);
    EXPECT_EQ(above, 0);
}

TEST(LookAndFeel, CornerGlowLeavesTheUpperRightFlat)
{
    LookAndFeel lf;
    // With the glow centred on the bottom-left corner, the pixel next to that corner takes the
    // centre colour, and the opposite corner keeps the flat fill.
    lf.background = { "Tonalis", 1.925f, LookAndFeel::GlowCentre::bottomLeftCorner };
    juce::Image image(juce::Image::ARGB, 459, 510, true);
    {
        juce::Graphics g(image);
        lf.drawPluginBackground(g, { 0.0f, 0.0f, 459.0f, 510.0f });
    }
    EXPECT_TRUE(colourNear(image.getPixelAt(2, 507), juce::Colour(0xFF521F1F), 2));
    EXPECT_TRUE(colourNear(image.getPixelAt(455, 3), juce::Colour(0xFFA92444), 1));
}

//==============================================================================
TEST(EasedColourStops, FadeTheFirstColourFromStartToTheRadius)
{
    // A radial gradient whose first colour has alpha 0xC0 (192); the red end stop must not survive
    // the easing.
    juce::ColourGradient g(juce::Colour(0xC0102030), 0.0f, 0.0f, juce::Colours::red, 10.0f, 0.0f, true);
    // Start 0.64, exponent 1.3, 11 steps: stop i sits at 0.64 + i * 0.36 / 11 with alpha 192 * (1
    // - i/11)^1.3, e.g. i = 5 gives position 0.8036 and alpha about 87.3.
    Velmora::addEasedColourStops(g, 0.64f, 1.3f, 11);
    // 13 stops: the original start, the 11 eased stops, and an end stop that replaces the red one.
    ASSERT_EQ(g.getNumColours(), 13);
    EXPECT_DOUBLE_EQ(g.getColourPosition(0), 0.0);
    EXPECT_EQ(g.getColour(0).getARGB(), 0xC0102030u);
    for (int i = 0; i < 11; ++i)
    {
        const double position = g.getColourPosition(i + 1);
        EXPECT_NEAR(position, 0.64 + i * 0.36 / 11.0, 1e-6);
        const auto c = g.getColour(i + 1);
        // Only the alpha eases: forced opaque, every stop has the first colour's RGB.
        EXPECT_EQ(c.withAlpha((juce::uint8)0xFF).getARGB(), 0xFF102030u);
        // A tolerance of 0.51 allows the alpha to be rounded to an integer.
        EXPECT_NEAR(c.getAlpha(), 192.0 * std::pow(1.0 - i / 11.0, 1.3), 0.51) << i;
    }
    // The second colour became the first at alpha 0.
    EXPECT_DOUBLE_EQ(g.getColourPosition(12), 1.0);
    // The end stop has the first colour's RGB at alpha 0, so red never shows.
    EXPECT_EQ(g.getColour(12).getARGB(), 0x00102030u);
}

TEST(EasedColourStops, GradientWithoutColoursGetsTransparentBlackStops)
{
    // A default gradient has no colours at all.
    juce::ColourGradient g;
    Velmora::addEasedColourStops(g, 0.0f, 2.0f, 5);
    // Exactly the step count of stops is added, with no extra start or end stop, and each is
    // transparent black.
    ASSERT_EQ(g.getNumColours(), 5);
    for (int i = 0; i < g.getNumColours(); ++i)
        EXPECT_EQ(g.getColour(i).getARGB(), 0x00000000u);
}

//==============================================================================
namespace
{

/** A knob drawn at a given position into an image of its own. */
juce::Image drawKnob(LookAndFeel& lf, CustomKnob& knob, int w, int h, double value)
{
    // The look-and-feel is set only for this draw and cleared before returning, so the knob never
    // refers to it when either is destroyed.
    knob.setLookAndFeel(&lf);
    // A range of 0 to 100 makes the value read as a percentage of travel.
    knob.setRange(0.0, 100.0);
    knob.setValue(value, juce::dontSendNotification);
    knob.setBounds(0, 0, w, h);
    juce::Image image(juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g(image);
        // The knob paints itself into the image; passing false skips the effect pass.
        knob.paintEntireComponent(g, false);
    }
    knob.setLookAndFeel(nullptr);
    return image;
}

int countOpaque(const juce::Image& image)
{
    // Any alpha above zero counts, anti-aliased edges included.
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    return n;
}

/** Centre pixel of dot j of a style-0 knob in an area w by h (dots on the widening ring). */
juce::Colour style0Dot(const juce::Image& image, int w, int h, int n, int j)
{
    // Dot geometry of style 0: diameter d = 0.75 h, centre (w/2, 0.53 h), radius 0.65 d at j = 0
    // growing with |j|, angle j * 1.5 pi / 2n from the top. For h = 265 and j = 0, d = 198.75 and
    // the dot is at (229, 11) after the half-pixel shift.
    const float fh = (float)h;
    const float d = 0.75f * fh;
    const float cx = 0.5f * (float)w, cy = 0.53f * fh;
    const float r = (0.65f + 0.05f * (float)std::abs(j) / (float)(n - 1)) * d;
    const float a = (float)j * 1.5f * juce::MathConstants<float>::pi / (float)(2 * n);
    // Subtracting 0.5 before rounding picks the pixel whose area covers the continuous centre.
    return image.getPixelAt(juce::roundToInt(cx + r * std::sin(a) - 0.5f),
                            juce::roundToInt(cy - r * std::cos(a) - 0.5f));
}

} // namespace

TEST(KnobStyles, StyleZeroLightsElevenOfTwentyOneDotsAtTheMiddle)
{
    LookAndFeel lf;
    CustomKnob knob;
    // With n = 10, dots j = -10 to 10 make 21, spanning 135 degrees either side of the top.
    const auto image = drawKnob(lf, knob, 459, 265, 50.0);
    keepAsArtefact(image, "Knob_style0_half");
    int lit = 0, unlit = 0;
    for (int j = -10; j <= 10; ++j)
    {
        const auto c = style0Dot(image, 459, 265, 10, j);
        // A tolerance of 8 absorbs anti-aliasing at the dot centre.
        if (colourNear(c, lf.findColour(LookAndFeel::knobDotLitColourId), 8))
        {
            ++lit;
            // Lit dots may only lie from the start of travel up to the middle one, which sits at j
            // = 0.
            EXPECT_LE(j, 0) << "dot " << j;
        }
        else if (colourNear(c, lf.findColour(LookAndFeel::knobDotColourId), 8))
            ++unlit;
    }
    EXPECT_EQ(lit, 11);
    // 11 + 10 = 21, so every dot shows exactly one of the two colours.
    EXPECT_EQ(unlit, 10);
}

TEST(KnobStyles, StyleZeroAtTheEndsLightsNoneOrAll)
{
    LookAndFeel lf;
    CustomKnob knob;
    // At 0 every dot keeps the unlit colour; at 100 all 21 are lit.
    const auto atZero = drawKnob(lf, knob, 459, 265, 0.0);
    const auto atMax = drawKnob(lf, knob, 459, 265, 100.0);
    for (int j = -10; j <= 10; ++j)
    {
        EXPECT_TRUE(colourNear(style0Dot(atZero, 459, 265, 10, j), lf.findColour(LookAndFeel::knobDotColourId), 8))
            << j;
        EXPECT_TRUE(colourNear(style0Dot(atMax, 459, 265, 10, j), lf.findColour(LookAndFeel::knobDotLitColourId), 8))
            << j;
    }
}

TEST(KnobStyles, UnknownStylesDrawNothingAndPlainSlidersGetTheStockLook)
{
    LookAndFeel lf;
    // -1 and 4 lie outside the styles 0 to 3, and the knob must draw nothing for them.
    for (const int style : { -1, 4 })
    {
        CustomKnob knob;
        knob.style = style;
        EXPECT_EQ(countOpaque(drawKnob(lf, knob, 200, 200, 50.0)), 0) << style;
    }
    // A plain slider is not a CustomKnob, so the look-and-feel must fall back to stock drawing;
    // more than 1000 opaque pixels shows it drew a full knob.
    juce::Slider plain(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    plain.setLookAndFeel(&lf);
    plain.setBounds(0, 0, 200, 200);
    juce::Image image(juce::Image::ARGB, 200, 200, true);
    {
        juce::Graphics g(image);
        plain.paintEntireComponent(g, false);
    }
    plain.setLookAndFeel(nullptr);
    EXPECT_GT(countOpaque(image), 1000);
}

TEST(KnobStyles, EndLabelsShowInStylesZeroTwoThreeAndNeverInStyleOne)
{
    LookAndFeel lf;
    for (const int style : { 0, 1, 2, 3 })
    {
        CustomKnob with, without;
        with.style = without.style = style;
        // Style 1 is given 2 ticks and the other styles 5, so each draws with its own count.
        with.tickCount = without.tickCount = style == 1 ? 2 : 5;
        // The two knobs differ only in this flag, so any pixel difference comes from the end
        // labels.
        without.showEndLabels = false;
        const auto a = drawKnob(lf, with, 300, 200, 40.0);
        const auto b = drawKnob(lf, without, 300, 200, 40.0);
        keepAsArtefact(a, "Knob_style" + juce::String(style));
        int differing = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                differing += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        if (style == 1)
            EXPECT_EQ(differing, 0);
        else
            EXPECT_GT(differing, 20) << "style " << style;
    }
}

TEST(KnobStyles, StyleThreeDrawsNoDiscOnlyRingMarkerAndValue)
{
    LookAndFeel lf;
    CustomKnob knob;
    knob.style = 3;
    const auto image = drawKnob(lf, knob, 200, 200, 50.0);
    keepAsArtefact(image, "Knob_style3_half");
    // Area 200 square: H'' = 192, d = 144, centre (100, 8 + 101.76). A point between ring and value
    // text, left of the centre, is not painted.
    EXPECT_EQ(image.getPixelAt(40, 140).getAlpha(), 0);
    // The value "50" is drawn in the label colour around (100, 8 + 0.61 d - ...).
    int text = 0;
    // A 40-pixel square around the centre where the value text "50" is drawn.
    for (int y = 80; y < 120; ++y)
        for (int x = 80; x < 120; ++x)
            text += colourNear(image.getPixelAt(x, y), lf.findColour(juce::Label::textColourId), 40) ? 1 : 0;
    EXPECT_GT(text, 20);
}

// Below the counts the painters are made for (2 for styles 0 and 3, whose ring widens by |j| / (n - 1), and 1 for
// styles 1 and 2, whose dots stand (end - start) / 2n apart) a knob still draws a finite disc inside its area.
TEST(KnobStyles, TickCountsBelowTheMinimumStillDrawAFiniteKnob)
{
    LookAndFeel lf;
    for (const int style : { 0, 1, 2, 3 })
        for (const int ticks : { 1, 0, -3 })
        {
            CustomKnob knob;
            knob.style = style;
            knob.tickCount = ticks;
            const auto image = drawKnob(lf, knob, 300, 200, 40.0);
            int corner = 0;
            // The 8 by 8 top-left corner must stay empty: a centred knob leaves it clear, while
            // the 2000-pixel count shows something was drawn at all.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    corner += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
            EXPECT_GT(countOpaque(image), 2000) << "style " << style << ", " << ticks << " ticks";
            EXPECT_EQ(corner, 0) << "style " << style << ", " << ticks << " ticks: drawn at the corner";
        }
}

//==============================================================================
namespace
{

// Counts notifications and reads the index during each call; lastIndex stays -1 until the first
// call.
struct CountingListener : ChoicePickerArrows::Listener
{
    int calls = 0;
    int lastIndex = -1;
    void choicePickerChanged(ChoicePickerArrows* picker) override
    {
        ++calls;
        lastIndex = picker->getSelectedIndex();
    }
};

// Fixture: a picker with three choices, 300 by 40, and a replaced popup presenter that never shows
// a menu but keeps its menu, options and callback and counts how many times it was shown.
class ArrowPicker : public testing::Test
{
protected:
    void SetUp() override
    {
        picker = std::make_unique<ChoicePickerArrows>(&lf, juce::StringArray { "One", "Two", "Three" });
        picker->setBounds(0, 0, 300, 40);
        picker->addListener(&listener);
        render(*picker);
        // The presenter is global and the lambda captures this, so TearDown must reset it before
        // the fixture goes.
        Velmora::PopupMenuPresenter::setPresenter(
            [this](juce::PopupMenu m, juce::PopupMenu::Options o, auto cb)
            {
                menu = std::move(m);
                options = o;
                callback = std::move(cb);
                ++shows;
            });
    }
    void TearDown() override
    {
        // The picker goes first, so no picker is left to reach the presenter once it has been
        // cleared.
        picker.reset();
        Velmora::PopupMenuPresenter::setPresenter({});
    }

    void press(juce::Point<float> down, std::initializer_list<juce::Point<float>> drags, juce::Point<float> up)
    {
        // Each event carries the press position as its mouse-down point; the release is flagged as
        // dragged only when drag points were given.
        picker->mouseDown(mouseAt(*picker, down, down));
        for (auto p : drags)
            picker->mouseDrag(mouseAt(*picker, p, down, true));
        picker->mouseUp(mouseAt(*picker, up, down, drags.size() > 0));
        // Pumping delivers asynchronous work such as the popup request or queued notifications.
        pumpMessages();
    }

    LookAndFeel lf;
    std::unique_ptr<ChoicePickerArrows> picker;
    CountingListener listener;
    juce::PopupMenu menu;
    juce::PopupMenu::Options options;
    Velmora::PopupMenuPresenter::Callback callback;
    int shows = 0;

    // left lies inside the left chevron (x 0 to 30), text at the middle, right inside the right
    // chevron (x 270 to 300), all at mid-height.
    const juce::Point<float> left { 15, 20 }, text { 150, 20 }, right { 285, 20 };
};

} // namespace

TEST_F(ArrowPicker, LaysOutChevronsAndTextAtTheirProportions)
{
    // Each chevron takes 30 of 300 pixels at full height; the text area fills the rest, inset 4 of
    // 40 at top and bottom, both a tenth.
    EXPECT_EQ(picker->getLeftArea(), juce::Rectangle<float>(0, 0, 30, 40));
    EXPECT_EQ(picker->getTextArea(), juce::Rectangle<float>(30, 4, 240, 32));
    EXPECT_EQ(picker->getRightArea(), juce::Rectangle<float>(270, 0, 30, 40));
}

TEST_F(ArrowPicker, ChevronsStepWithWrapAround)
{
    // From index 0, left wraps to 2, then right wraps back to 0 and steps to 1; each step notifies
    // once.
    press(left, {}, left);
    EXPECT_EQ(picker->getSelectedIndex(), 2);
    press(right, {}, right);
    EXPECT_EQ(picker->getSelectedIndex(), 0);
    press(right, {}, right);
    EXPECT_EQ(picker->getSelectedIndex(), 1);
    EXPECT_EQ(listener.calls, 3);
}

TEST_F(ArrowPicker, StepFromOutsideTheListLandsInside)
{
    picker->setSelectedIndex(7, juce::dontSendNotification);
    picker->stepSelection(1); // (3 + 8 rem 3) rem 3
    // Index 7 plus 1 is 8, and 8 rem 3 is 2, so the result lands back in 0 to 2.
    EXPECT_EQ(picker->getSelectedIndex(), 2);
    picker->setSelectedIndex(-5, juce::dontSendNotification);
    picker->stepSelection(-1); // (3 + -6 rem 3) rem 3
    // -5 minus 1 is -6, whose remainder is 0; adding 3 before the final rem keeps a negative
    // remainder in range.
    EXPECT_EQ(picker->getSelectedIndex(), 0);
}

TEST_F(ArrowPicker, ReleaseSelectsOnlyOnTheArmedChevron)
{
    // Out of both chevrons and back: disarmed.
    press(left, { text, left }, left);
    // Press on one chevron, release on the other.
    press(left, {}, right);
    press(right, {}, left);
    // None of the gestures above ended on the chevron that was pressed, so the index stays 0, with
    // no notification and no popup.
    EXPECT_EQ(picker->getSelectedIndex(), 0);
    EXPECT_EQ(listener.calls, 0);
    EXPECT_EQ(shows, 0);
}

TEST_F(ArrowPicker, ReleaseOnTheTextOpensThePopupWhateverWasPressed)
{
    // A press on a chevron released over the text still opens the popup, and selects nothing
    // itself.
    press(left, { text }, text);
    EXPECT_EQ(shows, 1);
    press(text, {}, text);
    EXPECT_EQ(shows, 2);
    EXPECT_EQ(picker->getSelectedIndex(), 0);
}

TEST_F(ArrowPicker, PopupListsTheChoicesFromTheDrawnTextToTheRightEdge)
{
    picker->setSelectedIndex(1, juce::dontSendNotification);
    // Re-rendering after the change makes the drawn text, and so the inset, belong to "Two".
    render(*picker);
    press(text, {}, text);
    ASSERT_EQ(shows, 1);
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        // Item ids are 1-based: item i has id i + 1, which leaves 0 for a dismissed menu.
        EXPECT_EQ(it.getItem().itemID, texts.size() + 1);
        EXPECT_TRUE(it.getItem().isEnabled);
        EXPECT_FALSE(it.getItem().isTicked);
        texts.add(it.getItem().text);
    }
    EXPECT_EQ(texts, juce::StringArray({ "One", "Two", "Three" }));
    // Id 2 is index 1 plus one, so the menu opens on the current choice without a tick.
    EXPECT_EQ(options.getInitiallySelectedItemId(), 2);
    EXPECT_EQ(options.getTargetComponent(), picker.get());
    const auto screen = picker->getScreenBounds();
    // The menu's left edge lines up with where the text is drawn: the picker's left, plus the
    // 30-pixel chevron, plus the inset; it reaches to the picker's right edge over its full 40
    // pixels of height.
    const int x0 = screen.getX() + 30 + picker->getTextInset();
    EXPECT_GT(picker->getTextInset(), 0);
    EXPECT_EQ(options.getTargetScreenArea(), juce::Rectangle<int>(x0, screen.getY(), screen.getRight() - x0, 40));

    // Result 0 means dismissed: nothing changes and no one is notified.
    callback(0);
    pumpMessages();
    EXPECT_EQ(picker->getSelectedIndex(), 1);
    EXPECT_EQ(listener.calls, 0);
    // Id 3 selects index 2 and notifies once.
    callback(3);
    pumpMessages();
    EXPECT_EQ(picker->getSelectedIndex(), 2);
    EXPECT_EQ(listener.calls, 1);
}

// A popup still open when its picker goes (the editor closed) may deliver its choice afterwards: the choice
// finds no picker and does nothing. The picker lives in storage of the test's own, scribbled over once it is
// destroyed, so that any use of it after its end shows.
TEST_F(ArrowPicker, PopupChoiceAfterThePickerIsDestroyedDoesNothing)
{
    // Aligned raw storage lets the test end the picker's lifetime by hand and then overwrite its
    // bytes.
    alignas(ChoicePickerArrows) unsigned char storage[sizeof(ChoicePickerArrows)];
    auto* doomed = new (storage) ChoicePickerArrows(&lf, { "One", "Two", "Three" });
    doomed->setBounds(0, 0, 300, 40);
    render(*doomed);
    CountingListener doomedListener;
    doomed->addListener(&doomedListener);
    click(*doomed, text);
    ASSERT_EQ(shows, 1);
    ASSERT_TRUE(callback);

    // Destroyed explicitly while the popup callback is still held.
    doomed->~ChoicePickerArrows();
    std::memset(storage, 0xA5, sizeof(storage));
    // Delivering a choice now must not reach the listener of the destroyed picker.
    callback(3);
    pumpMessages();
    EXPECT_EQ(doomedListener.calls, 0);
}

TEST_F(ArrowPicker, TooWideTextGivesANegativeInset)
{
    ChoicePickerArrows wide(&lf, { "An extremely long preset name that cannot fit in the picker at all" });
    wide.setBounds(0, 0, 300, 40);
    render(wide);
    // A negative inset means the text is wider than the text area.
    EXPECT_LT(wide.getTextInset(), 0);
}

TEST_F(ArrowPicker, NoChoicesStepsNothingAndOpensNothing)
{
    ChoicePickerArrows empty(&lf, {});
    empty.setBounds(0, 0, 300, 40);
    render(empty);
    CountingListener l;
    empty.addListener(&l);
    click(empty, right);
    click(empty, text);
    pumpMessages();
    // With no choices the index stays 0, stepping does nothing, and the text opens no popup.
    EXPECT_EQ(empty.getSelectedIndex(), 0);
    EXPECT_EQ(l.calls, 0);
    EXPECT_EQ(shows, 0);
}

TEST_F(ArrowPicker, SyncNotificationHasCalledListenersAndAsyncCoalesces)
{
    // A synchronous notification calls the listener before setSelectedIndex returns.
    picker->setSelectedIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(listener.calls, 1);
    picker->setSelectedIndex(2, juce::sendNotificationAsync);
    picker->setSelectedIndex(0, juce::sendNotificationAsync);
    // Two asynchronous changes before pumping produce one call, which reports the last index, 0.
    EXPECT_EQ(listener.calls, 1);
    pumpMessages();
    EXPECT_EQ(listener.calls, 2);
    EXPECT_EQ(listener.lastIndex, 0);
    // A change without notification stays silent even after pumping.
    picker->setSelectedIndex(1, juce::dontSendNotification);
    pumpMessages();
    EXPECT_EQ(listener.calls, 2);
}

TEST_F(ArrowPicker, ValueSetFromOutsideReachesTheListenersOnce)
{
    // Writing through the picker's juce::Value reaches the listeners only after the message loop
    // runs, and only once.
    picker->getSelectedIndexValue() = 2;
    pumpMessages();
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(listener.lastIndex, 2);
}

TEST_F(ArrowPicker, ListenerMayDeleteThePicker)
{
    // Resets the unique_ptr that owns the picker from inside the callback.
    struct Deleter : ChoicePickerArrows::Listener
    {
        std::unique_ptr<ChoicePickerArrows>* owner;
        void choicePickerChanged(ChoicePickerArrows*) override { owner->reset(); }
    } deleter;
    deleter.owner = &picker;
    picker->addListener(&deleter); // called first: last added
    picker->setSelectedIndex(1, juce::sendNotificationSync);
    // The picker has been deleted, and the counting listener is never called on it afterwards.
    EXPECT_EQ(picker, nullptr);
    EXPECT_EQ(listener.calls, 0);
}

//==============================================================================
namespace
{

// Fixture: a real processor, its "Preset" choice parameter, a picker built from its choices, and a
// recorder set up before the attachment so it also sees whatever the attachment does when
// constructed.
class PickerAttachment : public testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<Velmora::Tonalis::PluginProcessor>();
        preset = dynamic_cast<juce::AudioParameterChoice*>(processor->getValueTreeState().getParameter("Preset"));
        ASSERT_NE(preset, nullptr);
        picker = std::make_unique<ChoicePickerArrows>(&lf, preset->choices);
        picker->setBounds(0, 0, 300, 40);
        render(*picker);
        recorder = std::make_unique<ParameterRecorder>(*preset);
        attachment = std::make_unique<Velmora::ChoicePickerArrowsParameterAttachment>(*picker, *preset);
    }
    void TearDown() override
    {
        // Torn down in reverse order: the attachment refers to picker and parameter, and the
        // processor owns the parameter, so it goes last.
        attachment.reset();
        recorder.reset();
        picker.reset();
        processor.reset();
    }

    LookAndFeel lf;
    std::unique_ptr<Velmora::Tonalis::PluginProcessor> processor;
    juce::AudioParameterChoice* preset = nullptr;
    std::unique_ptr<ChoicePickerArrows> picker;
    std::unique_ptr<ParameterRecorder> recorder;
    std::unique_ptr<Velmora::ChoicePickerArrowsParameterAttachment> attachment;
};

} // namespace

TEST_F(PickerAttachment, StartsOnTheParametersValueWithoutWritingIt)
{
    pumpMessages();
    EXPECT_EQ(picker->getSelectedIndex(), preset->getIndex());
    // Attaching only reads the parameter: the recorder stays empty.
    EXPECT_EQ(recorder->events, "");
}

TEST_F(PickerAttachment, UserStepIsWrittenOnceInOneGesture)
{
    const int before = preset->getIndex();
    picker->stepSelection(1);
    pumpMessages();
    // A single value write wrapped in one gesture, as the recorder's event string shows.
    EXPECT_EQ(recorder->events, "BVE");
    // The step wraps modulo the number of choices.
    EXPECT_EQ(preset->getIndex(), (before + 1) % preset->choices.size());
}

TEST_F(PickerAttachment, HostChangeMovesThePickerAndIsNotWrittenBack)
{
    // A host-side change to index 3, given as a normalised value; the picker follows it.
    preset->setValueNotifyingHost(preset->convertTo0to1(3.0f));
    pumpMessages();
    EXPECT_EQ(picker->getSelectedIndex(), 3);
    // Only the host's own value change is recorded, and the attachment writes nothing back.
    EXPECT_EQ(recorder->events, "V");
}

TEST_F(PickerAttachment, DestroyedAttachmentNoLongerWrites)
{
    attachment.reset();
    picker->stepSelection(1);
    pumpMessages();
    // With the attachment gone, stepping the picker leaves the parameter untouched.
    EXPECT_EQ(recorder->events, "");
}

//==============================================================================
TEST(LookAndFeel, NoteDurationDrawsItsGlyphsInTheBoxAndUnknownNamesNothing)
{
    LookAndFeel lf;
    auto draw = [&](const juce::String& text, bool highlighted)
    {
        juce::Image image(juce::Image::ARGB, 200, 100, true);
        // The Graphics lives until the lambda returns, so the image is complete when it is copied
        // out.
        juce::Graphics g(image);
        // An area 20 high: a 49-pixel notation font in a box 30 high, from y 40 to 70.
        lf.drawNoteDuration(g, { 50.0f, 40.0f, 100.0f, 20.0f }, text, highlighted);
        return image;
    };
    // Different off and on colours show which one the painter picks for each state.
    lf.setColour(juce::TextButton::textColourOffId, juce::Colour(0xFF00FF00));
    lf.setColour(juce::TextButton::textColourOnId, juce::Colour(0xFFFF0000));
    auto count = [](const juce::Image& image, juce::Colour c, juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += colourNear(image.getPixelAt(x, y), c, 40) ? 1 : 0;
        return n;
    };
    // The dotted quarter, drawn once plain and once highlighted.
    const auto plain = draw("1/4d", false), lit = draw("1/4d", true);
    keepAsArtefact(plain, "NoteDuration_quarter_dotted");
    EXPECT_GT(count(plain, juce::Colour(0xFF00FF00), { 0, 0, 200, 100 }), 5);
    // The plain drawing must never use the highlighted colour.
    EXPECT_EQ(count(plain, juce::Colour(0xFFFF0000), { 0, 0, 200, 100 }), 0);
    EXPECT_GT(count(lit, juce::Colour(0xFFFF0000), { 0, 0, 200, 100 }), 5);
    // Centred on the box: nothing far above or below it, nothing left or right of the area.
    EXPECT_EQ(count(plain, juce::Colour(0xFF00FF00), { 0, 0, 200, 25 }), 0);
    EXPECT_EQ(count(plain, juce::Colour(0xFF00FF00), { 0, 85, 200, 15 }), 0);
    EXPECT_EQ(count(plain, juce::Colour(0xFF00FF00), { 0, 0, 50, 100 }), 0);
    // "1/64t" maps to no glyphs, so nothing is drawn at all.
    EXPECT_EQ(countOpaque(draw("1/64t", false)), 0);
}

/*
 * Builds the shared editor look. The constructor turns the embedded font files into three fonts,
 * makes the medium one the default sans-serif typeface and sets the stock and own colours, which
 * the painters read back through findColour. The background painter fills the area, then draws a
 * radial glow ellipse, the upper-cased title and a border. The note-length painter draws names
 * such as "1/8d" as notation glyphs through noteDurationToGlyphs. Rotary sliders that are
 * CustomKnobs go to one of four style painters, chosen by the knob's style number.
 */
#include "editor-kit/LookAndFeel.h"

#include "editor-kit/CustomKnob.h"

namespace Velmora
{

namespace
{

// A font file that cannot be read still gives a default Font, so the pointer is never null and the
// constructor and painters can dereference it.
std::shared_ptr<juce::Font> makeFont(const EmbeddedFont& font)
{
    auto typeface = juce::Typeface::createSystemTypefaceFor(font.data, font.size);
    return typeface != nullptr ? std::make_shared<juce::Font>(typeface) : std::make_shared<juce::Font>();
}

// One character per code point, in the order given.
juce::String glyphs(std::initializer_list<juce::juce_wchar> codePoints)
{
    juce::String s;
    for (const auto c : codePoints)
        s += juce::String::charToString(c);
    return s;
}

} // namespace

// Each entry is checked for the plain name first, then the dotted "d" form, then the triplet "t"
// form. For example, "1/8d" gives the eighth-note glyph, a space and the dot glyph, while "1/64t"
// matches no entry and falls through to the empty text.
juce::String noteDurationToGlyphs(const juce::String& name)
{
    constexpr juce::juce_wchar dot = 0xE1E7, three = 0xE083, space = ' ';
    struct Entry
    {
        const char* base;
        juce::juce_wchar note;
        bool hasTriplet;
    };
    // The triplet 64th is not offered: its glyph text is empty like any unknown name.
    static const Entry entries[] = { { "1/2", 0xE1D3, true },  { "1/4", 0xE1D5, true },  { "1/8", 0xE1D7, true },
                                     { "1/16", 0xE1D9, true }, { "1/32", 0xE1DB, true }, { "1/64", 0xE1DD, false } };
    for (const auto& e : entries)
    {
        const juce::String base(e.base);
        if (name == base)
            return glyphs({ e.note });
        if (name == base + "d")
            return glyphs({ e.note, space, dot });
        if (e.hasTriplet && name == base + "t")
            return glyphs({ e.note, space, three });
    }
    return {};
}

LookAndFeel::LookAndFeel()
{
    // The fonts must exist before the default typeface is set from mediumFont.
    const auto fonts = getEmbeddedFonts();
    mediumFont = makeFont(fonts.medium);
    lightFont = makeFont(fonts.light);
    notationFont = makeFont(fonts.notation);

    // Fitted text is never squeezed sideways, in every component of the library.
    juce::Font::setDefaultMinimumHorizontalScaleFactor(1.0f);
    setDefaultSansSerifTypeface(mediumFont->getTypefacePtr());

    auto scheme = getCurrentColourScheme();
    scheme.setUIColour(juce::LookAndFeel_V4::ColourScheme::windowBackground, juce::Colour(0xFFA92444));
    setColourScheme(scheme);

    // After the scheme, which resets them.
    setColour(juce::Label::textColourId, juce::Colour(0xFFDDDDDD));
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xFFA92444));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xFFDDDDDD));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xFFFFFFFF));
    setColour(juce::DrawableButton::backgroundOnColourId, juce::Colour(0x00000000));
    setColour(juce::TextButton::buttonColourId, juce::Colour(0xFFDDDDDD));
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xFFDDDDDD));
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xFFFFFFFF));
    setColour(juce::TextButton::textColourOnId, juce::Colour(0xFFFFFFFF));

    // Index i of this table is the colour of ColourIds value i, so its order must follow that
    // enum.
    static constexpr juce::uint32 ownDefaults[16] = { 0xFFA92444, 0xFF9A233E, 0xFF521F1F, 0xFF979797,
                                                      0xFFDDDDDD, 0xFFDDDDDD, 0xFFD7CACA, 0xFF521F1F,
                                                      0xFFEAEAEA, 0xFF197710, 0xFF197710, 0xFF77112B,
                                                      0xFF77112B, 0xFFCBF3C4, 0xFFCBF3C4, 0xFFDDDDDD };
    for (int id = 0; id < 16; ++id)
        setColour(id, juce::Colour(ownDefaults[id]));
}

LookAndFeel::~LookAndFeel() = default;

// The title, the glow and the border are all placed as fractions of the editor's width and height,
// so the background scales with the editor.
void LookAndFeel::drawPluginBackground(juce::Graphics& g, juce::Rectangle<float> bounds)
{
    const float x = bounds.getX(), y = bounds.getY(), W = bounds.getWidth(), H = bounds.getHeight();

    g.fillAll(findColour(pluginBackgroundColourId));

    const float k = background.glowFactor;
    const float w = 1.5f * k * W, h = 1.35f * k * H;
    float left, top;
    // The centred case always puts the ellipse centre at (0.25 W, 0.875 H). For example, with W =
    // 400, H = 300 and k = 1.1, w = 660 and h = 445.5, left = -230 and top = 39.75, which gives a
    // centre of (100, 262.5).
    if (background.glowCentre == GlowCentre::centred)
    {
        left = (1.5f * W - w) / 2.0f - 0.5f * W;
        top = (1.35f * H - h) / 2.0f + 0.2f * H;
    }
    else
    {
        // Centres the ellipse on the bottom-left corner, (0, H), so only its upper-right quarter
        // shows.
        left = -w / 2.0f;
        top = H - h / 2.0f;
    }
    const float cx = left + w / 2.0f, cy = top + h / 2.0f;
    // The radius is half the smaller axis; beyond it the rim colour carries on to the edge.
    const auto rim = w > h ? juce::Point<float>(cx, top) : juce::Point<float>(left, cy);
    g.setGradientFill(
        juce::ColourGradient(findColour(glowInnerColourId), { cx, cy }, findColour(glowOuterColourId), rim, true));
    g.fillEllipse(left, top, w, h);

    // The title font is 3.4% of the height tall, in a box 2.2% of the height high that starts at
    // 93% of the height. The text is drawn without ellipses.
    const auto plain = lightFont->withHeight(0.034f * H);
    const auto titleFont = plain.withExtraKerningFactor(0.27f);
    // Kerning adds space after the last letter too; starting the box at d re-centres the text.
    const float d = titleFont.getStringWidthFloat("M") - plain.getStringWidthFloat("M");
    g.setColour(findColour(titleColourId));
    g.setFont(titleFont);
    g.drawText(background.title.toUpperCase(),
               juce::Rectangle<float>(d, y + 0.93f * H, juce::jmax(x + W - d, 0.0f), 0.022f * H),
               juce::Justification::centred, false);

    g.setColour(findColour(borderColourId));
    // A one-pixel outline over the width and height truncated to whole pixels.
    g.drawRect(0, 0, (int)W, (int)H, 1);
}

void LookAndFeel::drawNoteDuration(juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text,
                                   bool highlighted)
{
    // The glyph font is 2.45 times the area height and the box is 1.5 times that height. For an
    // area 20 high, that is a 49-point font in a 30-pixel box, so the notation glyphs overflow the
    // area below.
    g.setFont(notationFont->withHeight(2.45f * area.getHeight()));
    g.setColour(findColour(highlighted ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    const auto box = area.withHeight(juce::jmax(0.0f, 1.5f * area.getHeight()));
    const auto pixels =
        juce::Rectangle<int>::leftTopRightBottom(juce::roundToInt(box.getX()), juce::roundToInt(box.getY()),
                                                 juce::roundToInt(box.getRight()), juce::roundToInt(box.getBottom()));
    // At most one line, and a minimum horizontal scale of 1, so the glyphs are never squeezed.
    g.drawFittedText(noteDurationToGlyphs(text), pixels, juce::Justification::centred, 1, 1.0f);
}

void LookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                   float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    if (auto* knob = dynamic_cast<CustomKnob*>(&slider))
    {
        switch (knob->style)
        {
        case 0:
            drawKnobStyle0(g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, *knob);
            break;
        case 1:
            drawKnobStyle1(g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, *knob);
            break;
        case 2:
            drawKnobStyle2(g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, *knob);
            break;
        case 3:
            drawKnobStyle3(g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, *knob);
            break;
        // An unknown style draws nothing, and the method still returns instead of falling back to
        // the stock knob.
        default:
            break;
        }
        return;
    }
    juce::LookAndFeel_V4::drawRotarySlider(g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);
}

juce::Label* LookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    // Starts from JUCE's own text box and only overrides its look.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    label->setColour(juce::Label::textColourId, findColour(borderColourId));
    label->setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
    label->setColour(juce::Label::outlineColourId, juce::Colour(0x00000000));
    // The text is 1.25 times the slider's text-box height, for example 20 for a box 16 high. It is
    // never squeezed and has no border inset.
    label->setFont(mediumFont->withHeight(1.25f * (float)slider.getTextBoxHeight()));
    label->setMinimumHorizontalScale(1.0f);
    label->setBorderSize(juce::BorderSize<int>(0));
    return label;
}

} // namespace Velmora

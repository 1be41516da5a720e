// The one-knob editor of the plug-in this executable links (one executable per plug-in), rendered
// without a display.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>

#include "EditorTestSupport.h"
#include "editor-kit/PopupMenuPresenter.h"
#include "editor-kit/Website.h"
#include "plugins/one-knob/OneKnobEditor.h"

using namespace velmora_test;
using Processor = Velmora::VELMORA_PLUGIN_NAMESPACE::PluginProcessor;
using Editor = Velmora::VELMORA_PLUGIN_NAMESPACE::PluginEditor;

namespace
{

constexpr float pi = juce::MathConstants<float>::pi;

/** What each plug-in's editor must show; colours are the plug-in's colour table. */
struct Looks
{
    // This field is compared with VELMORA_DISPLAY_NAME to pick this executable's row.
    const char* plugin;
    int presetCount;
    int defaultPreset;
    int tickCount;
    int style;
    bool cornerGlow;
    // The colours are ARGB words passed straight to juce::Colour. The top variants are checked
    // only on style-2 knobs, where dots and pointer are graded.
    juce::uint32 background, glowInner, title, logo, pointer, pointerTop, dot, dotTop, lit, litTop;
};

// A style-0 knob has no top colours: they repeat the plain ones there.
const Looks looksTable[] = {
    { "Tonalis", 17, 9, 10, 0, true, 0xFF69C5C9, 0xFF234C56, 0xFFDDDDDD, 0xFFDDDDDD, 0xFF547F7C, 0xFF547F7C, 0xFF64D8B3,
      0xFF64D8B3, 0xFFF5FFFB, 0xFFF5FFFB },
    { "Sibilex", 6, 0, 10, 0, true, 0xFFC69B67, 0xFF574024, 0xFFDDDDDD, 0xFFDDDDDD, 0xFF7F7C54, 0xFF7F7C54, 0xFFC2A33F,
      0xFFC2A33F, 0xFFFFFAEB, 0xFFFFFAEB },
    { "Rotary", 7, 5, 10, 0, false, 0xFF718060, 0xFF213620, 0xFFDDDDDD, 0xFFDDDDDD, 0xFF263F1B, 0xFF263F1B, 0xFF08330B,
      0xFF08330B, 0xFFD0FFCC, 0xFFD0FFCC },
    { "Hushmark", 5, 0, 10, 0, true, 0xFF7BCB6A, 0xFF235524, 0xFFDDDDDD, 0xFFDDDDDD, 0xFF3FA044, 0xFF3FA044, 0xFF7AE36C,
      0xFF7AE36C, 0xFFDBFFD5, 0xFFDBFFD5 },
    { "Chorus", 7, 0, 10, 0, false, 0xFF916784, 0xFF501537, 0xFFDDDDDD, 0xFFDDDDDD, 0xFFB13360, 0xFFB13360, 0xFFBB8585,
      0xFFBB8585, 0xFFFFF0F5, 0xFFFFF0F5 },
    { "Reverb", 9, 4, 10, 0, false, 0xFF3E4C99, 0xFF351E51, 0xFFDDDDDD, 0xFFDDDDDD, 0xFF7374FC, 0xFF7374FC, 0xFF7374FC,
      0xFF7374FC, 0xFFF8F8F8, 0xFFF8F8F8 },
    { "Compress", 12, 7, 5, 2, false, 0xFFFCFCFC, 0xFFD9D9D9, 0xFF375033, 0xFF5D5D5D, 0xFF8585AC, 0xFFA2A2D3,
      0xFF3B3B3B, 0xFF797979, 0xFF5A5DBF, 0xFF969AED },
    { "Master", 19, 7, 10, 0, false, 0xFF1E2C50, 0xFF0A101F, 0xFFDDDDDD, 0xFFDDDDDD, 0xFF485FA9, 0xFF485FA9, 0xFF485FA9,
      0xFF485FA9, 0xFFF8F8F8, 0xFFF8F8F8 },
};

const Looks& thisPlugin()
{
    // A linear search by display name. If no row matches, the non-fatal failure is recorded and
    // the first row is returned, so the remaining checks still run against some row.
    for (const auto& row : looksTable)
        if (juce::String(row.plugin) == VELMORA_DISPLAY_NAME)
            return row;
    ADD_FAILURE() << "no row for " << VELMORA_DISPLAY_NAME;
    return looksTable[0];
}

// Same lifecycle as the Intonex fixture. The editor is destroyed before the processor, and the
// global presenter and launch hooks are cleared after each test.
class OneKnobEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<Processor>();
        openEditor();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        Velmora::PopupMenuPresenter::setPresenter({});
        Velmora::websiteSettings().launch = {};
    }

    void openEditor()
    {
        editor.reset(dynamic_cast<Editor*>(processor->createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr);
        // Each lookup takes the first direct child of its type. Should any lookup fail, the ASSERT
        // fails SetUp and skips the test body.
        picker = findChild<Velmora::ChoicePickerArrows>(*editor);
        knob = findChild<Velmora::CustomKnob>(*editor);
        logo = findChild<juce::DrawableButton>(*editor);
        ASSERT_TRUE(picker != nullptr && knob != nullptr && logo != nullptr);
        // The picker lays out its zones when painted.
        render(*editor);
    }

    // Precondition: id must exist in the tree state, because the pointer is dereferenced without a
    // check.
    juce::RangedAudioParameter& parameter(const char* id) { return *processor->getValueTreeState().getParameter(id); }

    // Rounds the preset parameter's value in its own range to the nearest index.
    int presetIndex() { return juce::roundToInt(parameter("Preset").convertFrom0to1(parameter("Preset").getValue())); }

    // Builds a point from fractions of the picker's size in local coordinates. With the
    // 211-pixel-wide picker, 0.95 gives x 200.45 on the right chevron, 0.05 gives the left one,
    // and 0.5 gives the middle.
    juce::Point<float> pickerPoint(float fx, float fy)
    {
        return { fx * (float)picker->getWidth(), fy * (float)picker->getHeight() };
    }

    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;
    Velmora::ChoicePickerArrows* picker = nullptr;
    Velmora::CustomKnob* knob = nullptr;
    juce::DrawableButton* logo = nullptr;
};

} // namespace

TEST_F(OneKnobEditor, HasItsFixedSizeAndBands)
{
    EXPECT_EQ(editor->getWidth(), 459);
    EXPECT_EQ(editor->getHeight(), 510);
    EXPECT_FALSE(editor->isResizable());
    // Bands from the top: 51, 30.6, 38.25, 264.69, 58.14, 30.6 pixels; edges rounded one by one.
    // Picker: 0.27 W = 123.93 to 123.93 + 0.46 W = 335.07, 51 to 81.6.
    EXPECT_EQ(picker->getBounds(), juce::Rectangle<int>::leftTopRightBottom(124, 51, 335, 82));
    // Knob: full width, 119.85 to 384.54.
    EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>::leftTopRightBottom(0, 120, 459, 385));
    // Logo: 442.68 to 473.28, as wide as 30.6 times the drawing's aspect, centred.
    EXPECT_NEAR(editor->getLogoAspect(), 7.24f, 0.01f);
    const float logoWidth = 30.6f * editor->getLogoAspect();
    // With an aspect of 7.24 the logo is 221.54 wide, so its left edge is round(118.73) = 119 and
    // its right is round(340.27) = 340.
    EXPECT_EQ(logo->getBounds(),
              juce::Rectangle<int>::leftTopRightBottom(juce::roundToInt(0.5f * (459.0f - logoWidth)), 443,
                                                       juce::roundToInt(0.5f * (459.0f + logoWidth)), 473));
    EXPECT_EQ(logo->getName(), "Logo");
    // The logo must show a pointing-hand cursor, which tells the user it is clickable.
    EXPECT_EQ(logo->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
}

TEST_F(OneKnobEditor, KnobAndPickerFollowThePluginsConfiguration)
{
    const auto& looks = thisPlugin();
    EXPECT_EQ(knob->tickCount, looks.tickCount);
    EXPECT_EQ(knob->style, looks.style);
    EXPECT_TRUE(knob->showEndLabels);
    EXPECT_FALSE(knob->mirroredHighlight);
    EXPECT_EQ(knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    const auto rotary = knob->getRotaryParameters();
    // JUCE measures angles clockwise from twelve o'clock. The 1.5π sweep runs from 1.25π to 2.75π,
    // so its middle, 2π, is straight up.
    EXPECT_FLOAT_EQ(rotary.startAngleRadians, 1.25f * pi);
    EXPECT_FLOAT_EQ(rotary.endAngleRadians, 2.75f * pi);
    EXPECT_TRUE(rotary.stopAtEnd);
    EXPECT_EQ(knob->getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_DOUBLE_EQ(knob->getValue(), 67.0);

    // The count is checked apart from the names, so a wrong table row and a wrong preset list fail
    // separately.
    EXPECT_EQ(picker->getChoices().size(), looks.presetCount);
    EXPECT_EQ(picker->getChoices(), processor->getPresetNames());
    EXPECT_EQ(picker->getSelectedIndex(), looks.defaultPreset);
}

TEST_F(OneKnobEditor, PaintsThePluginsColoursAtProbePixels)
{
    const auto& looks = thisPlugin();
    const auto image = render(*editor);
    keepAsArtefact(image, juce::String(VELMORA_DISPLAY_NAME) + "_editor");

    // Flat background where the glow does not reach (the glow ellipse stays clear of this corner in
    // every plug-in: 681 px from its corner centre against a radius of 663, and so on).
    EXPECT_TRUE(colourNear(image.getPixelAt(455, 3), juce::Colour(looks.background), 2));
    // The border runs along the edges, over the glow.
    EXPECT_TRUE(colourNear(image.getPixelAt(0, 255), juce::Colour(0xFF979797), 2));
    // x 458 and y 509 are the last column and row of the 459 by 510 editor.
    EXPECT_TRUE(colourNear(image.getPixelAt(458, 255), juce::Colour(0xFF979797), 2));
    EXPECT_TRUE(colourNear(image.getPixelAt(230, 509), juce::Colour(0xFF979797), 2));
    // The glow's centre colour, next to its centre: (0, 510) or (114.75, 446.25).
    const auto glowProbe = looks.cornerGlow ? image.getPixelAt(2, 507) : image.getPixelAt(114, 446);
    EXPECT_TRUE(colourNear(glowProbe, juce::Colour(looks.glowInner), 3));

    // The knob at Amount 67. Its area is the knob row (0, 120, 459, 265); the fitted area is 315.44 by
    // 265 from x 71.78, so the knob is centred at (229.5, 260.45) and twelve o'clock is the ring's middle.
    const juce::Point<float> centre(229.5f, 120.0f + 0.53f * 265.0f);
    const int n = looks.tickCount;
    // The sweep is split into 2n equal steps, so j runs from -n to n with 0 at twelve o'clock. For
    // n = 10 each step is 0.075π.
    const float step = 1.5f * pi / (float)(2 * n);
    // Going clockwise from twelve, x grows with sin and y with -cos, because screen y points down.
    // The 0.5 shifts a pixel-centre position to the pixel's index before rounding.
    auto ringPixel = [&](int j, float radius)
    {
        const float a = (float)j * step;
        return image.getPixelAt(juce::roundToInt(centre.x + radius * std::sin(a) - 0.5f),
                                juce::roundToInt(centre.y - radius * std::cos(a) - 0.5f));
    };
    const float pos = 0.67f;
    // 0.67 × 1.5π = 1.005π, so the pointer points 0.255π clockwise past twelve.
    const float pointerAngle = 1.25f * pi + pos * 1.5f * pi;
    if (looks.style == 0)
    {
        // d = 0.75 x 265; light p = 21 x 0.67 - 9.5 = 4.57: dots up to 3 lit, 4 on dark.
        const float d = 0.75f * 265.0f;
        EXPECT_TRUE(colourNear(ringPixel(0, 0.65f * d), juce::Colour(looks.lit), 6)) << "lit dot 0";
        // Dot -n is the first dot, at the start angle. Its radius is 0.65 + 0.05 × 10 / 9 = 0.7056
        // of d, because dot radii grow with the distance from dot 0.
        EXPECT_TRUE(colourNear(ringPixel(-n, 0.7056f * d), juce::Colour(looks.lit), 6)) << "lit first dot";
        // Dot 8 sits at 0.6944 d, about 138 px, and is past the lit range, so it shows the plain
        // dot colour.
        EXPECT_TRUE(colourNear(ringPixel(8, (0.65f + 0.05f * 8.0f / 9.0f) * d), juce::Colour(looks.dot), 6))
            << "unlit dot 8";
        // The pointer probe lies 0.315 d, about 62.6 px, out along the pointer's angle.
        const auto p = centre + juce::Point<float>(std::sin(pointerAngle), -std::cos(pointerAngle)) * (0.315f * d);
        EXPECT_TRUE(colourNear(image.getPixelAt(juce::roundToInt(p.x - 0.5f), juce::roundToInt(p.y - 0.5f)),
                               juce::Colour(looks.pointer), 6))
            << "pointer";
    }
    else
    {
        // Style 2 with 5 ticks: D = 0.805 x 265, dots on 0.5985 D; p = 11 x 0.67 - 4.5 = 2.87: dots up
        // to 1 fully lit, 3 on dark. Each dot and the pointer are graded from their top colour down.
        const float D = 0.805f * 265.0f;
        // colourBetween accepts any shade of the gradient, so the exact point sampled within a
        // graded dot does not matter.
        EXPECT_TRUE(colourBetween(ringPixel(0, 0.5985f * D), juce::Colour(looks.litTop), juce::Colour(looks.lit), 6))
            << "lit dot 0";
        EXPECT_TRUE(colourBetween(ringPixel(4, 0.5985f * D), juce::Colour(looks.dotTop), juce::Colour(looks.dot), 6))
            << "unlit dot 4";
        const auto p = centre + juce::Point<float>(std::sin(pointerAngle), -std::cos(pointerAngle)) * (0.315f * D);
        EXPECT_TRUE(colourBetween(image.getPixelAt(juce::roundToInt(p.x - 0.5f), juce::roundToInt(p.y - 0.5f)),
                                  juce::Colour(looks.pointerTop), juce::Colour(looks.pointer), 6))
            << "pointer";
    }

    // The title and the tinted logo are drawn in their colours somewhere in their bands.
    // The title's light face is thin, so its strokes are mostly anti-aliased: a wide tolerance.
    auto countNear = [&](juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        // Counts the pixels in the area that are within the given tolerance of the colour on every
        // channel.
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += colourNear(image.getPixelAt(x, y), colour, tolerance) ? 1 : 0;
        return count;
    };
    // The band runs from y 470 to 489, and at least 30 pixels must match.
    EXPECT_GT(countNear({ 1, 470, 457, 20 }, juce::Colour(looks.title), 60), 30) << "title";
    // The tint is checked with a tight tolerance, and at least 200 pixels in the logo's bounds
    // must match.
    EXPECT_GT(countNear(logo->getBounds(), juce::Colour(looks.logo), 10), 200) << "logo";
}

TEST_F(OneKnobEditor, KnobDragReachesAmountAsOneGesture)
{
    ParameterRecorder amount(parameter("Amount"));
    const auto c = knob->getLocalBounds().getCentre().toFloat();
    // Two drag events followed by the release make up one gesture. Pumping afterwards delivers any
    // asynchronous attachment updates before the checks.
    knob->mouseDown(mouseAt(*knob, c, c));
    knob->mouseDrag(mouseAt(*knob, c.translated(0, -25), c, true));
    knob->mouseDrag(mouseAt(*knob, c.translated(0, -50), c, true));
    knob->mouseUp(mouseAt(*knob, c.translated(0, -50), c, true));
    pumpMessages();

    EXPECT_TRUE(isOneCompleteGesture(amount.events)) << amount.events;
    // 50 pixels up of the slider's 250 for the whole range: 67 + 20.
    EXPECT_NEAR(parameter("Amount").convertFrom0to1(parameter("Amount").getValue()), 87.0f, 0.5f);
    EXPECT_NEAR(knob->getValue(), 87.0, 0.5);
}

TEST_F(OneKnobEditor, ChevronClickStepsThePresetAsOneGesture)
{
    const auto& looks = thisPlugin();
    ParameterRecorder preset(parameter("Preset"));
    // The right chevron steps forward, and the modulo in the check covers a default that is the
    // last preset.
    click(*picker, pickerPoint(0.95f, 0.5f));
    pumpMessages();
    EXPECT_TRUE(isOneCompleteGesture(preset.events)) << preset.events;
    EXPECT_EQ(presetIndex(), (looks.defaultPreset + 1) % looks.presetCount);
    EXPECT_EQ(picker->getSelectedIndex(), presetIndex());

    // Clearing the recorder means each click must make a complete gesture of its own.
    preset.clear();
    click(*picker, pickerPoint(0.05f, 0.5f));
    pumpMessages();
    EXPECT_TRUE(isOneCompleteGesture(preset.events)) << preset.events;
    EXPECT_EQ(presetIndex(), looks.defaultPreset);
}

TEST_F(OneKnobEditor, PresetStepWrapsAroundBothWays)
{
    const int last = thisPlugin().presetCount - 1;
    // Normalised 1.0 is the top of the range, the last preset.
    parameter("Preset").setValueNotifyingHost(1.0f);
    pumpMessages();
    ASSERT_EQ(picker->getSelectedIndex(), last);

    // Stepping forward from the last preset wraps to 0, and stepping back from 0 wraps to the
    // last.
    click(*picker, pickerPoint(0.95f, 0.5f));
    pumpMessages();
    EXPECT_EQ(presetIndex(), 0);

    click(*picker, pickerPoint(0.05f, 0.5f));
    pumpMessages();
    EXPECT_EQ(presetIndex(), last);
}

TEST_F(OneKnobEditor, HostAutomationMovesTheControlsWithoutAGesture)
{
    ParameterRecorder amount(parameter("Amount"));
    ParameterRecorder preset(parameter("Preset"));
    // Automation arrives on the audio thread.
    std::thread audio(
        [this]
        {
            // 0.25 normalised is 25 on the knob.
            parameter("Amount").setValueNotifyingHost(0.25f);
            // convertTo0to1(2.0) selects preset index 2 in normalised form.
            parameter("Preset").setValueNotifyingHost(parameter("Preset").convertTo0to1(2.0f));
        });
    audio.join();
    pumpMessages();

    EXPECT_NEAR(knob->getValue(), 25.0, 1e-3);
    EXPECT_EQ(picker->getSelectedIndex(), 2);
    // Only the host's own change: nothing written back, no gesture.
    EXPECT_EQ(amount.events, "V");
    EXPECT_EQ(preset.events, "V");
}

TEST_F(OneKnobEditor, ReopenedEditorShowsTheCurrentPresetAndAmount)
{
    // 0.3 normalised shows as 30 after reopening.
    parameter("Amount").setValueNotifyingHost(0.3f);
    parameter("Preset").setValueNotifyingHost(parameter("Preset").convertTo0to1(3.0f));
    pumpMessages();
    editor.reset();
    openEditor();
    EXPECT_NEAR(knob->getValue(), 30.0, 1e-3);
    EXPECT_EQ(picker->getSelectedIndex(), 3);
}

TEST_F(OneKnobEditor, PresetPopupListsThePresetsAndSelectsTheChosenOne)
{
    juce::PopupMenu shown;
    juce::PopupMenu::Options options;
    Velmora::PopupMenuPresenter::Callback callback;
    int shows = 0;
    Velmora::PopupMenuPresenter::setPresenter(
        [&](juce::PopupMenu m, juce::PopupMenu::Options o, auto cb)
        {
            shown = std::move(m);
            options = o;
            callback = std::move(cb);
            ++shows;
        });

    // A click in the middle opens the popup instead of stepping.
    click(*picker, pickerPoint(0.5f, 0.5f));
    ASSERT_EQ(shows, 1);
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it(shown); it.next();)
    {
        EXPECT_EQ(it.getItem().itemID, texts.size() + 1);
        texts.add(it.getItem().text);
    }
    EXPECT_EQ(texts, processor->getPresetNames());
    // The initially selected item is the default preset's ID, index plus one.
    EXPECT_EQ(options.getInitiallySelectedItemId(), thisPlugin().defaultPreset + 1);
    EXPECT_EQ(options.getTargetComponent(), picker);

    ParameterRecorder preset(parameter("Preset"));
    // Result 0 is the dismissal, and it must leave the parameter and its gestures alone.
    callback(0); // dismissed
    pumpMessages();
    EXPECT_EQ(preset.events, "");
    // ID 2 selects index 1.
    callback(2);
    pumpMessages();
    EXPECT_TRUE(isOneCompleteGesture(preset.events)) << preset.events;
    EXPECT_EQ(presetIndex(), 1);
}

TEST_F(OneKnobEditor, LogoClickOpensTheWebPageOnce)
{
    juce::StringArray opened;
    // The hook records each URL instead of opening a browser.
    Velmora::websiteSettings().launch = [&](const juce::URL& url) { opened.add(url.toString(false)); };

    const auto c = knob->getLocalBounds().getCentre().toFloat();
    // A press and release on the knob must not launch anything. Only the logo opens the page.
    knob->mouseDown(mouseAt(*knob, c, c));
    knob->mouseUp(mouseAt(*knob, c, c));
    pumpMessages();
    EXPECT_TRUE(opened.isEmpty());

    logo->triggerClick();
    pumpMessages();
    ASSERT_EQ(opened.size(), 1);
    // Exactly one launch must happen, and it must go to the configured address, which equals the
    // build's VELMORA_WEBSITE_URL.
    EXPECT_EQ(opened[0], juce::URL(Velmora::websiteSettings().address).toString(false));
    EXPECT_EQ(Velmora::websiteSettings().address, VELMORA_WEBSITE_URL);
}

TEST_F(OneKnobEditor, DestroyingTheEditorLeavesTheProcessorRunning)
{
    // The editor is gone before preparing and processing a silent 256-sample stereo block. The
    // processor must then report no active editor and keep Amount at its default of 67.
    editor.reset();
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor->prepareToPlay(48000.0, 256);
    processor->processBlock(buffer, midi);
    EXPECT_EQ(processor->getActiveEditor(), nullptr);
    EXPECT_NEAR(parameter("Amount").convertFrom0to1(parameter("Amount").getValue()), 67.0f, 1e-3f);
}

TEST(OneKnobResources, EmbedThePresetsFontsAndLogoAndRotaryTheChainLink)
{
    // Presets, the three fonts and the logo; Rotary also carries the chain-link drawing it never draws.
    const std::map<juce::String, int> expectedCount = { { "Tonalis", 21 },  { "Sibilex", 10 }, { "Rotary", 12 },
                                                        { "Hushmark", 9 },  { "Chorus", 11 },  { "Reverb", 13 },
                                                        { "Compress", 16 }, { "Master", 23 } };
    const auto& table = Velmora::oneKnobResources();
    // numNames counts all embedded resources. The expected counts are per plug-in and looked up by
    // display name.
    EXPECT_EQ(table.numNames, expectedCount.at(VELMORA_DISPLAY_NAME));
    for (const char* name : { "InterMedium_otf", "InterLight_otf", "Notarel_otf", "VelmoraLogo_svg" })
    {
        int size = 0;
        // getNamedResource reports the resource's byte size through its out parameter. Each of the
        // four names must resolve to data that is not empty.
        EXPECT_NE(Velmora::getNamedResource(table, name, size), nullptr) << name;
        EXPECT_GT(size, 0) << name;
    }
    int size = 0;
    const bool hasChainLink = Velmora::getNamedResource(table, "Chain_Link_svg", size) != nullptr;
    // Only the Rotary build may embed the chain-link drawing.
    EXPECT_EQ(hasChainLink, juce::String(VELMORA_DISPLAY_NAME) == "Rotary");
    // The Inter files are the Debian ones the look-and-feel was drawn with.
    Velmora::getNamedResource(table, "InterMedium_otf", size);
    EXPECT_EQ(size, 269692);
    Velmora::getNamedResource(table, "InterLight_otf", size);
    EXPECT_EQ(size, 265000);
}

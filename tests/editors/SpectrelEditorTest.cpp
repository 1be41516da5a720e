// Spectrel's wide editor, rendered without a display.

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "EditorTestSupport.h"
#include "editor-kit/PopupMenuPresenter.h"
#include "editor-kit/Website.h"
#include "plugins/spectrel/SpectrelEditor.h"

using namespace velmora_test;
using Processor = Velmora::EQ::PluginProcessor;
using Editor = Velmora::EQ::PluginEditor;

namespace
{

constexpr float pi = juce::MathConstants<float>::pi;

const char* const gainIds[4] = { "GainLow", "GainLowMids", "GainMids", "GainHigh" };
const char* const focusIds[4] = { "FocusLow", "FocusLowMids", "FocusMids", "FocusHigh" };

// The editor's colours: own ids 0 (background), 2 (glow centre), 3 (labels, border), 4 (logo), 5 (titles).
const juce::Colour background(0xFFFCFCFC), glowCentre(0xFFD9D9D9), labels(0xFF979797), logoTint(0xFF5D5D5D),
    titles(0xFF375033);

class SpectrelEditor : public testing::Test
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
        picker = findChild<Velmora::ChoicePickerArrows>(*editor);
        logo = findChild<juce::DrawableButton>(*editor);
        gainKnobs.clear();
        focusKnobs.clear();
        // Children in the order they were added: the four gain knobs, then the four focus knobs.
        for (auto* child : editor->getChildren())
            if (auto* knob = dynamic_cast<Velmora::CustomKnob*>(child))
                (gainKnobs.size() < 4 ? gainKnobs : focusKnobs).push_back(knob);
        ASSERT_TRUE(picker != nullptr && logo != nullptr);
        ASSERT_EQ(gainKnobs.size(), 4u);
        ASSERT_EQ(focusKnobs.size(), 4u);
        render(*editor); // the picker lays out its zones when painted
    }

    juce::RangedAudioParameter& parameter(const char* id) { return *processor->getValueTreeState().getParameter(id); }
    float plain(const char* id) { return parameter(id).convertFrom0to1(parameter(id).getValue()); }
    int presetIndex() { return juce::roundToInt(plain("Preset")); }

    juce::Point<float> pickerPoint(float fx, float fy)
    {
        return { fx * (float)picker->getWidth(), fy * (float)picker->getHeight() };
    }

    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;
    Velmora::ChoicePickerArrows* picker = nullptr;
    juce::DrawableButton* logo = nullptr;
    std::vector<Velmora::CustomKnob*> gainKnobs, focusKnobs;
};

/** The text box JUCE's slider shows below a knob, or null. */
juce::Label* valueText(juce::Slider& knob)
{
    return findChild<juce::Label>(knob);
}

} // namespace

TEST_F(SpectrelEditor, HasItsFixedWideSizeAndFourColumns)
{
    EXPECT_EQ(editor->getWidth(), 945);
    EXPECT_EQ(editor->getHeight(), 510);
    EXPECT_FALSE(editor->isResizable());

    // Bands from the top: 51, 30.6, 71.4, 170.85, 17.85, 65.79, 32.13, 30.6; edges rounded one by one.
    // Picker: 0.216 W = 204.12 wide from 370.44.
    EXPECT_EQ(picker->getBounds(), juce::Rectangle<int>(370, 51, 205, 31));
    // Columns of 0.217 W = 205.065 from 0.5 W - 2 x 205.065 = 62.37; 472.5 rounds to the even 472.
    const int lefts[4] = { 62, 267, 472, 678 };
    const int widths[4] = { 205, 205, 206, 205 };
    for (int band = 0; band < 4; ++band)
    {
        EXPECT_EQ(gainKnobs[(size_t)band]->getBounds(), juce::Rectangle<int>(lefts[band], 153, widths[band], 171))
            << "band " << band;
        EXPECT_EQ(focusKnobs[(size_t)band]->getBounds(), juce::Rectangle<int>(lefts[band], 342, widths[band], 65))
            << "band " << band;
    }
    // Logo: 439.62 to 470.22, as wide as 30.6 times the drawing's aspect, centred.
    EXPECT_NEAR(editor->getLogoAspect(), 7.24f, 0.01f);
    const float logoWidth = 30.6f * editor->getLogoAspect();
    EXPECT_EQ(logo->getBounds(),
              juce::Rectangle<int>::leftTopRightBottom(juce::roundToInt(0.5f * (945.0f - logoWidth)), 440,
                                                       juce::roundToInt(0.5f * (945.0f + logoWidth)), 470));
    EXPECT_EQ(logo->getName(), "Logo");
    EXPECT_EQ(logo->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
}

TEST_F(SpectrelEditor, GainKnobsAreStyleTwoWithValueTextAndFocusKnobsStyleOne)
{
    for (auto* knob : gainKnobs)
    {
        EXPECT_EQ(knob->style, 2);
        EXPECT_EQ(knob->tickCount, 5);
        EXPECT_FALSE(knob->showEndLabels);
        EXPECT_TRUE(knob->mirroredHighlight);
        EXPECT_EQ(knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        const auto rotary = knob->getRotaryParameters();
        EXPECT_FLOAT_EQ(rotary.startAngleRadians, 1.25f * pi);
        EXPECT_FLOAT_EQ(rotary.endAngleRadians, 2.75f * pi);
        EXPECT_TRUE(rotary.stopAtEnd);
        // (int) 0.217 W by (int) (0.335 H x 0.15).
        EXPECT_EQ(knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_FALSE(knob->isTextBoxEditable());
        EXPECT_EQ(knob->getTextBoxWidth(), 205);
        EXPECT_EQ(knob->getTextBoxHeight(), 25);
    }
    for (auto* knob : focusKnobs)
    {
        EXPECT_EQ(knob->style, 1);
        EXPECT_EQ(knob->tickCount, 2);
        EXPECT_FALSE(knob->showEndLabels);
        EXPECT_TRUE(knob->mirroredHighlight);
        EXPECT_EQ(knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        const auto rotary = knob->getRotaryParameters();
        EXPECT_FLOAT_EQ(rotary.startAngleRadians, 1.4f * pi);
        EXPECT_FLOAT_EQ(rotary.endAngleRadians, 2.6f * pi);
        EXPECT_TRUE(rotary.stopAtEnd);
        EXPECT_EQ(knob->getTextBoxPosition(), juce::Slider::NoTextBox);
    }
}

TEST_F(SpectrelEditor, ShowsThePresetAndItsBands)
{
    EXPECT_EQ(picker->getChoices(), processor->getPresetNames());
    EXPECT_EQ(picker->getSelectedIndex(), 9);
    const double gains[4] = { -1, -1, 4, 2 }; // Pop Vocals' -1.5 and 1.5 dB on whole decibels
    const double focus[4] = { 0.8, 1, 0.4, 0.2 };
    for (int band = 0; band < 4; ++band)
    {
        EXPECT_DOUBLE_EQ(gainKnobs[(size_t)band]->getValue(), gains[band]);
        EXPECT_NEAR(focusKnobs[(size_t)band]->getValue(), focus[band], 1.0e-6);
        auto* text = valueText(*gainKnobs[(size_t)band]);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->getText(), juce::String((int)gains[band]));
        EXPECT_EQ(valueText(*focusKnobs[(size_t)band]), nullptr);
    }
    // The focus knob's travel follows the parameter's skew: Q 1/sqrt 2 at its middle.
    focusKnobs[0]->setValue(focusKnobs[0]->proportionOfLengthToValue(0.5));
    pumpMessages();
    EXPECT_NEAR(plain("FocusLow"), 0.70711f, 1.0e-4f);
}

TEST_F(SpectrelEditor, ChoosingAPresetInThePickerMovesAllEightKnobs)
{
    ParameterRecorder preset(parameter("Preset"));
    click(*picker, pickerPoint(0.95f, 0.5f)); // "Pop Vocals" to "Rock Guitar"
    pumpMessages();
    EXPECT_TRUE(isOneCompleteGesture(preset.events)) << preset.events;
    ASSERT_EQ(presetIndex(), 10);
    const double gains[4] = { -1, -3, -2, 3 };
    const double focus[4] = { 1.5, 1.38, 2.5, 1.5 };
    for (int band = 0; band < 4; ++band)
    {
        EXPECT_DOUBLE_EQ(gainKnobs[(size_t)band]->getValue(), gains[band]) << "band " << band;
        EXPECT_NEAR(focusKnobs[(size_t)band]->getValue(), focus[band], 1.0e-5) << "band " << band;
    }
    EXPECT_EQ(valueText(*gainKnobs[3])->getText(), "3");
    keepAsArtefact(render(*editor), "Spectrel_editor_Rock_Guitar");
}

TEST_F(SpectrelEditor, KnobDragsReachTheHostAsOneGestureEach)
{
    struct Case
    {
        bool gainRow;
        int band;
        const char* id;
    };
    for (const Case c : { Case { true, 2, "GainMids" }, Case { true, 0, "GainLow" }, Case { false, 3, "FocusHigh" },
                          Case { false, 1, "FocusLowMids" } })
    {
        auto* knob = (c.gainRow ? gainKnobs : focusKnobs)[(size_t)c.band];
        ParameterRecorder dragged(parameter(c.id));
        ParameterRecorder other(parameter(c.gainRow ? focusIds[c.band] : gainIds[c.band]));
        const float before = plain(c.id);
        const auto centre = knob->getLocalBounds().getCentre().toFloat();
        knob->mouseDown(mouseAt(*knob, centre, centre));
        for (int step = 1; step <= 4; ++step)
            knob->mouseDrag(mouseAt(*knob, centre.translated(0, -15.0f * (float)step), centre, true));
        knob->mouseUp(mouseAt(*knob, centre.translated(0, -60.0f), centre, true));
        pumpMessages();

        EXPECT_TRUE(isOneCompleteGesture(dragged.events)) << c.id << ": " << dragged.events;
        EXPECT_EQ(other.events, "") << c.id;
        EXPECT_GT(plain(c.id), before) << c.id;
        EXPECT_NEAR(knob->getValue(), plain(c.id), 1.0e-5) << c.id;
        if (c.gainRow)
        {
            EXPECT_EQ(plain(c.id), std::round(plain(c.id))) << "whole decibels";
        }
        // The processor queued the new value for the band.
        const auto changes = processor->getPendingChanges();
        ASSERT_FALSE(changes.empty()) << c.id;
        EXPECT_EQ(changes.back().processorIndex, c.band) << c.id;
        EXPECT_NEAR(changes.back().value, plain(c.id), 1.0e-5f) << c.id;
    }
}

TEST_F(SpectrelEditor, HostAutomationMovesTheKnobsWithoutAGesture)
{
    std::vector<std::unique_ptr<ParameterRecorder>> recorders;
    for (const char* id : { "Preset", "GainLow", "GainMids", "FocusHigh" })
        recorders.push_back(std::make_unique<ParameterRecorder>(parameter(id)));
    // Automation arrives on the audio thread: first a band, then a preset, then a band again.
    std::thread audio(
        [this]
        {
            parameter("GainLow").setValueNotifyingHost(parameter("GainLow").convertTo0to1(-9.0f));
            parameter("Preset").setValueNotifyingHost(parameter("Preset").convertTo0to1(5.0f)); // "Megaphone"
            parameter("FocusHigh").setValueNotifyingHost(parameter("FocusHigh").convertTo0to1(4.0f));
        });
    audio.join();
    pumpMessages();

    EXPECT_EQ(picker->getSelectedIndex(), 5);
    EXPECT_DOUBLE_EQ(gainKnobs[0]->getValue(), 5.0);  // Megaphone's band over the automated -9
    EXPECT_DOUBLE_EQ(gainKnobs[2]->getValue(), -1.0); // Megaphone's band 2
    EXPECT_NEAR(focusKnobs[3]->getValue(), 4.0, 1.0e-5);
    EXPECT_EQ(valueText(*gainKnobs[0])->getText(), "5");
    // Nothing written back by the editor, no gesture: only the changes themselves.
    for (auto& recorder : recorders)
        EXPECT_EQ(recorder->events.find_first_of("BE"), std::string::npos) << recorder->events;
}

TEST_F(SpectrelEditor, PaintsItsBackgroundHeadingsAndTitleInTheColumns)
{
    const auto image = render(*editor);
    keepAsArtefact(image, "Spectrel_editor");

    // The flat background where the glow circle (centre (219.7, 422.0), radius 659.1) does not reach.
    EXPECT_TRUE(colourNear(image.getPixelAt(940, 5), background, 2));
    // The glow's centre colour next to its centre; between the two colours half way out.
    EXPECT_TRUE(colourNear(image.getPixelAt(219, 422), glowCentre, 3));
    EXPECT_TRUE(colourBetween(image.getPixelAt(219 + 330, 422), glowCentre, background, 2));
    // The border along the edges.
    EXPECT_TRUE(colourNear(image.getPixelAt(0, 255), labels, 2));
    EXPECT_TRUE(colourNear(image.getPixelAt(944, 255), labels, 2));
    EXPECT_TRUE(colourNear(image.getPixelAt(472, 0), labels, 2));
    EXPECT_TRUE(colourNear(image.getPixelAt(472, 509), labels, 2));

    // Ink in an area: the count of pixels near a colour and the middle of their horizontal extent.
    auto ink = [&](juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        int count = 0, left = area.getRight(), right = area.getX();
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (colourNear(image.getPixelAt(x, y), colour, tolerance))
                {
                    ++count;
                    left = juce::jmin(left, x);
                    right = juce::jmax(right, x);
                }
        return std::make_pair(count, count > 0 ? 0.5 * (left + right + 1) : -1.0);
    };
    // Headings at 0.243 H (123.9 px, 11.2 px high, the font 18 px), "FOCUS" at 0.795 H (405.5 px): each centred
    // on its column, the column of its knobs. The headings' kerning (0.25 of 18 px) also follows their last
    // letter, so their ink sits about 2 px left of the middle.
    for (int band = 0; band < 4; ++band)
    {
        const auto column = editor->getColumn(band, 0.0f, 1.0f);
        const int left = (int)column.getX() + 2, right = (int)column.getRight() - 2;
        const auto heading = ink({ left, 112, right - left, 36 }, titles, 60);
        EXPECT_GT(heading.first, 20) << Editor::bandHeadings[(size_t)band];
        EXPECT_NEAR(heading.second, column.getCentreX() - 2.2, 1.5) << Editor::bandHeadings[(size_t)band];
        const auto focus = ink({ left, 400, right - left, 18 }, labels, 40);
        EXPECT_GT(focus.first, 10) << "FOCUS " << band;
        EXPECT_NEAR(focus.second, column.getCentreX(), 1.5) << "FOCUS " << band;
        const auto knobCentre = gainKnobs[(size_t)band]->getBounds().getCentreX();
        EXPECT_NEAR(heading.second, knobCentre - 2.2, 2.0) << "heading over its knob";
    }
    // The title "SPECTREL" across the editor at 0.92 H, below the logo row; nothing of it above.
    const auto title = ink({ 1, 471, 943, 25 }, titles, 60); // below the logo row
    EXPECT_GT(title.first, 30) << "title";
    EXPECT_NEAR(title.second, 472.5, 4.0) << "title";
    EXPECT_GT(ink(logo->getBounds(), logoTint, 10).first, 200) << "logo";

    // The gain knobs' value text in the label colour under each knob: Pop Vocals shows -1 -1 4 2.
    for (int band = 0; band < 4; ++band)
    {
        const auto& knob = *gainKnobs[(size_t)band];
        const auto textArea = juce::Rectangle<int>(knob.getX(), knob.getBottom() - 25, knob.getWidth(), 25);
        EXPECT_GT(ink(textArea, labels, 40).first, 10) << "value text " << band;
    }
}

TEST_F(SpectrelEditor, ReopenedEditorShowsTheCurrentValues)
{
    parameter("GainHigh").setValueNotifyingHost(parameter("GainHigh").convertTo0to1(-12.0f));
    parameter("FocusMids").setValueNotifyingHost(parameter("FocusMids").convertTo0to1(9.0f));
    pumpMessages();
    editor.reset();
    openEditor();
    EXPECT_DOUBLE_EQ(gainKnobs[3]->getValue(), -12.0);
    EXPECT_NEAR(focusKnobs[2]->getValue(), 9.0, 1.0e-5);
    EXPECT_EQ(picker->getSelectedIndex(), 9);
}

TEST_F(SpectrelEditor, LogoClickOpensTheWebPageOnce)
{
    juce::StringArray opened;
    Velmora::websiteSettings().launch = [&](const juce::URL& url) { opened.add(url.toString(false)); };
    const auto c = gainKnobs[1]->getLocalBounds().getCentre().toFloat();
    gainKnobs[1]->mouseDown(mouseAt(*gainKnobs[1], c, c));
    gainKnobs[1]->mouseUp(mouseAt(*gainKnobs[1], c, c));
    pumpMessages();
    EXPECT_TRUE(opened.isEmpty());

    logo->triggerClick();
    pumpMessages();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], juce::URL(VELMORA_WEBSITE_URL).toString(false));
}

TEST_F(SpectrelEditor, ClosingTheEditorLeavesTheProcessorRunning)
{
    editor.reset();
    EXPECT_EQ(processor->getActiveEditor(), nullptr);
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    EXPECT_FLOAT_EQ(plain("GainMids"), 4.0f);
}

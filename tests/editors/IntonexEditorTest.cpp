// The Intonex editor and the rounded picker's parameter attachment, rendered without a display.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "EditorTestSupport.h"
#include "editor-kit/PopupMenuPresenter.h"
#include "editor-kit/Website.h"
#include "plugins/intonex/IntonexEditor.h"
#include "plugins/intonex/IntonexScales.h"

using namespace velmora_test;
using Processor = Velmora::Intonex::PluginProcessor;
using Editor = Velmora::Intonex::PluginEditor;

namespace
{

// Each test gets a fresh processor and an editor made by it, so parameter values, presenter hooks
// and pointers never carry over from one test to the next.
class IntonexEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<Processor>();
        openEditor();
    }

    void TearDown() override
    {
        // The editor goes first because a JUCE editor must not outlive the processor that created
        // it.
        editor.reset();
        processor.reset();
        // Tests install presenter and launch hooks that capture their locals by reference;
        // clearing both here keeps a later test from calling into a finished test's stack.
        Velmora::PopupMenuPresenter::setPresenter({});
        Velmora::websiteSettings().launch = {};
    }

    void openEditor()
    {
        // createEditorIfNeeded hands back a base editor pointer, so the cast yields null for any
        // other editor type. When reached from SetUp, a fatal failure here skips the test body.
        editor.reset(dynamic_cast<Editor*>(processor->createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr);
        // The two rounded pickers in the order they were added: Scale, then Quality.
        std::vector<Velmora::ChoicePickerRounded*> rounded;
        // Only direct children are scanned, in the order they were added. The code relies on
        // exactly two rounded pickers, with Scale added before Quality.
        for (auto* child : editor->getChildren())
            if (auto* r = dynamic_cast<Velmora::ChoicePickerRounded*>(child))
                rounded.push_back(r);
        ASSERT_EQ(rounded.size(), 2u);
        scalePicker = rounded[0];
        qualityPicker = rounded[1];
        // findChild returns the first direct child of the requested type, so each of these must be
        // unique among the editor's children.
        presetPicker = findChild<Velmora::ChoicePickerArrows>(*editor);
        knob = findChild<Velmora::CustomKnob>(*editor);
        logo = findChild<juce::DrawableButton>(*editor);
        ASSERT_TRUE(presetPicker != nullptr && knob != nullptr && logo != nullptr);
        // One snapshot paints the whole editor before any test clicks or measures, so state that
        // is prepared during painting is already in place.
        render(*editor);
    }

    // Precondition: id must name a parameter in the processor's tree state, because the returned
    // pointer is dereferenced as is.
    juce::RangedAudioParameter& parameter(const char* id) { return *processor->getValueTreeState().getParameter(id); }

    // Maps the normalised value back into the parameter's range and rounds it. For example, with
    // choices 0 to 12 a value of 0.25 gives 3.0, which becomes 3.
    int indexOf(const char* id) { return juce::roundToInt(parameter(id).convertFrom0to1(parameter(id).getValue())); }

    void setIndex(const char* id, int index)
    {
        // setValueNotifyingHost notifies listeners at once on the calling thread, so a recorder
        // logs a lone 'V'. The pickers catch up only once messages are pumped.
        parameter(id).setValueNotifyingHost(parameter(id).convertTo0to1(static_cast<float>(index)));
    }

    /** A press at the picker's centre and a drag of dy pixels, released there. */
    void drag(Velmora::ChoicePickerRounded& picker, float dy)
    {
        // The handlers are called directly rather than through JUCE's mouse dispatch, so whether a
        // disabled picker reacts depends only on the picker's own code.
        const auto c = picker.getLocalBounds().getCentre().toFloat();
        picker.mouseDown(mouseAt(picker, c, c));
        picker.mouseDrag(mouseAt(picker, c.translated(0.0f, dy), c, true));
        picker.mouseUp(mouseAt(picker, c.translated(0.0f, dy), c, true));
    }

    // The picker, knob and logo pointers below are children owned by the editor. They are valid
    // only while it lives, and openEditor sets them again after each reset.
    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;
    Velmora::ChoicePickerArrows* presetPicker = nullptr;
    Velmora::ChoicePickerRounded* scalePicker = nullptr;
    Velmora::ChoicePickerRounded* qualityPicker = nullptr;
    Velmora::CustomKnob* knob = nullptr;
    juce::DrawableButton* logo = nullptr;
};

} // namespace

TEST_F(IntonexEditor, HasItsFixedSizeAndBands)
{
    EXPECT_EQ(editor->getWidth(), 459);
    EXPECT_EQ(editor->getHeight(), 510);
    EXPECT_FALSE(editor->isResizable());
    // Bands from the top: 51, 30.6, 28.05, 274.89, 9.69, 23.97, 23.46 and 30.6 pixels.
    EXPECT_EQ(presetPicker->getBounds(), juce::Rectangle<int>::leftTopRightBottom(124, 51, 335, 82));
    // Knob row 109.65 to 384.54.
    EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>::leftTopRightBottom(0, 110, 459, 385));
    // Picker row t = 23.97 from 394.23: pickers 44.94 by 27.57 from 390.63, at x 169.72 and 244.33.
    EXPECT_EQ(scalePicker->getBounds(), juce::Rectangle<int>::leftTopRightBottom(170, 391, 215, 418));
    EXPECT_EQ(qualityPicker->getBounds(), juce::Rectangle<int>::leftTopRightBottom(244, 391, 289, 418));
    // Logo 441.66 to 472.26, centred.
    const float logoWidth = 30.6f * editor->getLogoAspect();
    // Left and right edges are rounded separately from the centred float width, and the top and
    // bottom become 442 and 472.
    EXPECT_EQ(logo->getBounds(),
              juce::Rectangle<int>::leftTopRightBottom(juce::roundToInt(0.5f * (459.0f - logoWidth)), 442,
                                                       juce::roundToInt(0.5f * (459.0f + logoWidth)), 472));
}

TEST_F(IntonexEditor, ShowsTheKnobAndPickersAsItsLookGives)
{
    EXPECT_EQ(knob->tickCount, 10);
    EXPECT_TRUE(knob->showEndLabels);
    EXPECT_TRUE(knob->mirroredHighlight);
    EXPECT_EQ(knob->style, 3);
    EXPECT_EQ(knob->getSliderStyle(), juce::Slider::Rotary);
    EXPECT_EQ(knob->getTextBoxPosition(), juce::Slider::NoTextBox);
    // The knob shows the Amount parameter in its own units, not normalised.
    EXPECT_DOUBLE_EQ(knob->getValue(), 67.0);

    EXPECT_EQ(presetPicker->getChoices(), processor->getPresetNames());
    EXPECT_EQ(presetPicker->getSelectedIndex(), 1);
    EXPECT_EQ(scalePicker->getChoices(), Velmora::Intonex::scaleChoices());
    EXPECT_EQ(qualityPicker->getChoices(), Velmora::Intonex::qualityChoices());
    for (auto* picker : { scalePicker, qualityPicker })
    {
        // Eight pixels per step is what the drag tests below count on: 16 pixels make two steps
        // and 24 make three.
        EXPECT_FLOAT_EQ(picker->pixelsPerStep, 8.0f);
        EXPECT_FALSE(picker->useNoteGlyphs);
        EXPECT_EQ(picker->getSelectedIndex(), 0);
    }
}

TEST_F(IntonexEditor, QualityIsGreyedWhileScaleIsChromatic)
{
    // A new instance is on "Chr.": the quality picker starts disabled.
    EXPECT_FALSE(qualityPicker->isEnabled());
    EXPECT_TRUE(scalePicker->isEnabled());

    // A disabled picker ignores a drag.
    drag(*qualityPicker, 24.0f);
    // Any queued attachment update runs before the check, so an unchanged index really does mean
    // the drag was ignored.
    pumpMessages();
    EXPECT_EQ(indexOf("Quality"), 0);
    EXPECT_EQ(qualityPicker->getSelectedIndex(), 0);

    // Another root enables it within a timer period (33 ms), on the message loop.
    setIndex("Scale", 4);
    pumpMessages();
    // The timer runs on the message loop, so the test polls. It sleeps 5 ms between pumps so that
    // timer messages can arrive, and it stops once the picker is enabled or 500 ms have passed.
    const auto until = juce::Time::getMillisecondCounter() + 500;
    while (!qualityPicker->isEnabled() && juce::Time::getMillisecondCounter() < until)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pumpMessages();
    }
    EXPECT_TRUE(qualityPicker->isEnabled());
    EXPECT_EQ(scalePicker->getSelectedIndex(), 4);

    // Sixteen pixels is two steps, which takes Quality from 0 to 2.
    drag(*qualityPicker, 16.0f);
    pumpMessages();
    EXPECT_EQ(indexOf("Quality"), 2);

    // Back to "Chr.": greyed again at the next tick.
    setIndex("Scale", 0);
    // Calling the tick directly makes the disable step deterministic, with no waiting on real
    // time.
    editor->timerCallback();
    EXPECT_FALSE(qualityPicker->isEnabled());
}

// The musician presses the greyed Quality picker and holds the mouse while the host automates Scale away from
// "Chr.": the editor's timer enables the picker mid-press. The drag that follows belongs to a press the picker
// never took: Quality must not jump, and no gesture is written; the next press works as usual.
TEST_F(IntonexEditor, APickerEnabledMidPressIgnoresThatPress)
{
    ASSERT_FALSE(qualityPicker->isEnabled());
    ParameterRecorder quality(parameter("Quality"));
    const auto c = qualityPicker->getLocalBounds().getCentre().toFloat();
    // This press lands while the picker is still disabled. Everything that follows belongs to it.
    qualityPicker->mouseDown(mouseAt(*qualityPicker, c, c));

    // The Scale change and one timer tick happen between the press and the drag, just as host
    // automation would arrive mid-press.
    setIndex("Scale", 4);
    editor->timerCallback();
    ASSERT_TRUE(qualityPicker->isEnabled());

    int shows = 0;
    // The counting presenter catches any popup the release might open. The release at the end of
    // this press must open none.
    Velmora::PopupMenuPresenter::setPresenter([&](juce::PopupMenu, juce::PopupMenu::Options, auto) { ++shows; });
    // These drags span 20 and then 40 pixels, which would be 2.5 and 5 steps had the press been
    // taken.
    qualityPicker->mouseDrag(mouseAt(*qualityPicker, c.translated(0.0f, 20.0f), c, true));
    qualityPicker->mouseDrag(mouseAt(*qualityPicker, c.translated(0.0f, 40.0f), c, true));
    qualityPicker->mouseUp(mouseAt(*qualityPicker, c.translated(0.0f, 40.0f), c, true));
    pumpMessages();
    EXPECT_EQ(indexOf("Quality"), 0);
    EXPECT_EQ(qualityPicker->getSelectedIndex(), 0);
    EXPECT_EQ(quality.events, "") << "no gesture for a press the picker did not take";
    EXPECT_EQ(shows, 0);

    // A fresh press after the picker was enabled steps normally. It must make exactly one gesture,
    // with no leftover begin or end from the ignored press.
    drag(*qualityPicker, 16.0f);
    pumpMessages();
    EXPECT_EQ(indexOf("Quality"), 2);
    EXPECT_TRUE(isOneCompleteGesture(quality.events)) << quality.events;
}

TEST_F(IntonexEditor, DragStepsEveryEightPixelsAsOneGesture)
{
    ParameterRecorder scale(parameter("Scale"));
    // 24 pixels down: three steps, from "Chr." to "D".
    drag(*scalePicker, 24.0f);
    pumpMessages();
    EXPECT_EQ(indexOf("Scale"), 3);
    EXPECT_EQ(scalePicker->getSelectedIndex(), 3);
    EXPECT_TRUE(isOneCompleteGesture(scale.events)) << scale.events;

    // Far up: the first choice; far down: the last.
    drag(*scalePicker, -400.0f);
    pumpMessages();
    EXPECT_EQ(indexOf("Scale"), 0);
    // Plus 400 pixels asks for 50 steps, which is clamped to the last index, 12.
    drag(*scalePicker, 400.0f);
    pumpMessages();
    EXPECT_EQ(indexOf("Scale"), 12);
}

TEST_F(IntonexEditor, ChoosingAQualityFromItsPopupRecordsOneGesture)
{
    // Any Scale other than index 0 enables Quality. The direct tick applies that at once.
    setIndex("Scale", 1);
    editor->timerCallback();
    ASSERT_TRUE(qualityPicker->isEnabled());

    juce::PopupMenu shown;
    juce::PopupMenu::Options options;
    Velmora::PopupMenuPresenter::Callback callback;
    int shows = 0;
    // The presenter stores the menu, its options and its result callback instead of showing
    // anything, so the test can inspect the menu and choose on its own.
    Velmora::PopupMenuPresenter::setPresenter(
        [&](juce::PopupMenu m, juce::PopupMenu::Options o, auto cb)
        {
            shown = std::move(m);
            options = o;
            callback = std::move(cb);
            ++shows;
        });

    // A press and release at one point with no movement opens the popup rather than stepping.
    click(*qualityPicker, qualityPicker->getLocalBounds().getCentre().toFloat());
    ASSERT_EQ(shows, 1);
    // Text items, one per quality, numbered from 1.
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it(shown); it.next();)
    {
        // Item IDs are 1-based, because a popup result of 0 means it was dismissed.
        EXPECT_EQ(it.getItem().itemID, texts.size() + 1);
        EXPECT_EQ(it.getItem().customComponent, nullptr);
        texts.add(it.getItem().text);
    }
    EXPECT_EQ(texts, Velmora::Intonex::qualityChoices());
    // Initially selected ID 1 is index 0 plus one.
    EXPECT_EQ(options.getInitiallySelectedItemId(), 1);
    EXPECT_EQ(options.getTargetComponent(), qualityPicker);

    // The recorder is created after the click, so it sees only what the callback causes.
    ParameterRecorder quality(parameter("Quality"));
    // ID 10 maps to index 9, because IDs are index plus one.
    callback(10); // "Pen"
    pumpMessages();
    EXPECT_TRUE(isOneCompleteGesture(quality.events)) << quality.events;
    EXPECT_EQ(indexOf("Quality"), 9);
    EXPECT_EQ(qualityPicker->getSelectedIndex(), 9);
}

TEST_F(IntonexEditor, HostAutomationMovesThePickersWithoutWritingBack)
{
    ParameterRecorder scale(parameter("Scale"));
    ParameterRecorder quality(parameter("Quality"));
    // The thread stands in for the audio thread. Listeners fire on it, and joining before pumping
    // guarantees that the queued picker updates exist before they are delivered.
    std::thread audio(
        [this]
        {
            setIndex("Scale", 7);
            setIndex("Quality", 5);
        });
    audio.join();
    pumpMessages();
    EXPECT_EQ(scalePicker->getSelectedIndex(), 7);
    EXPECT_EQ(qualityPicker->getSelectedIndex(), 5);
    // A single 'V' shows that the picker attachments updated the display without writing a value
    // or a gesture back to the parameter.
    EXPECT_EQ(scale.events, "V");
    EXPECT_EQ(quality.events, "V");
}

TEST_F(IntonexEditor, ReopenedEditorShowsTheCurrentChoices)
{
    setIndex("Scale", 11);
    setIndex("Quality", 3);
    // 0.2 normalised shows as 20 on the knob.
    parameter("Amount").setValueNotifyingHost(0.2f);
    pumpMessages();
    // Values are set while the old editor is open. The new editor has to read them from the
    // processor, and Quality is expected enabled without the test calling timerCallback.
    editor.reset();
    openEditor();
    EXPECT_EQ(scalePicker->getSelectedIndex(), 11);
    EXPECT_EQ(qualityPicker->getSelectedIndex(), 3);
    EXPECT_TRUE(qualityPicker->isEnabled());
    EXPECT_NEAR(knob->getValue(), 20.0, 1e-3);
}

TEST_F(IntonexEditor, LogoClickOpensTheWebsiteOnce)
{
    int launches = 0;
    // The launch hook counts calls instead of opening a browser.
    Velmora::websiteSettings().launch = [&](const juce::URL&) { ++launches; };
    logo->triggerClick();
    // triggerClick posts its click asynchronously, so the launch happens only while messages are
    // pumped.
    pumpMessages();
    EXPECT_EQ(launches, 1);
}

TEST_F(IntonexEditor, PaintsItsLookAndBothPickerStates)
{
    const auto chromatic = render(*editor);
    keepAsArtefact(chromatic, "Intonex_editor");
    // The flat background in the corner the glow does not reach, and the border.
    EXPECT_TRUE(colourNear(chromatic.getPixelAt(455, 3), juce::Colour(0xFF38656B), 3));
    EXPECT_TRUE(colourNear(chromatic.getPixelAt(0, 255), juce::Colour(0xFF8C8C8C), 2));

    // Inside each picker, where the text would stand: the greyed Quality picker shows only its outline.
    auto textPixels = [](const juce::Image& image, juce::Rectangle<int> area)
    {
        // The scan is inset 8 pixels horizontally and 6 vertically so the picker's outline is not
        // counted. It counts only pixels within 40 of light grey on every channel.
        int count = 0;
        for (int y = area.getY() + 6; y < area.getBottom() - 6; ++y)
            for (int x = area.getX() + 8; x < area.getRight() - 8; ++x)
                count += colourNear(image.getPixelAt(x, y), juce::Colour(0xFFDDDDDD), 40) ? 1 : 0;
        return count;
    };
    EXPECT_GT(textPixels(chromatic, scalePicker->getBounds()), 10) << "\"Chr.\" is drawn";
    EXPECT_EQ(textPixels(chromatic, qualityPicker->getBounds()), 0) << "no quality while greyed";

    // After messages are pumped so the pickers show the new choices, a tick enables Quality before
    // the second render.
    setIndex("Scale", 4);
    setIndex("Quality", 9);
    pumpMessages();
    editor->timerCallback();
    const auto scaled = render(*editor);
    keepAsArtefact(scaled, "Intonex_editor_Eb_Pen");
    EXPECT_GT(textPixels(scaled, qualityPicker->getBounds()), 10) << "\"Pen\" is drawn";
}

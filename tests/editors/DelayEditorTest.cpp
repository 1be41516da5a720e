// The Delay's editor, rendered without a display: layout, looks, the note pickers and the stereo link bound to
// the processor's values, and its glow.

#include <gtest/gtest.h>

#include <cmath>

#include "EditorTestSupport.h"
#include "Source/PlaybackEngine/DspProcessors/SyncDelayProcessor.h"
#include "editor-kit/NoteDurationMenuComponent.h"
#include "editor-kit/PopupMenuPresenter.h"
#include "editor-kit/Website.h"
#include "plugins/delay/DelayEditor.h"

using namespace velmora_test;
using Processor = Velmora::Delay::PluginProcessor;
using Editor = Velmora::Delay::PluginEditor;
using orvane::dspprocessors::SyncDelayProcessor;
using Velmora::ChoicePickerRounded;

namespace
{

// The link icon's colour when off (grey) and when on (white).
const juce::Colour grey(0xFFBBBBBB), white(0xFFFFFFFF);

// Fixture that builds a processor, opens its editor and finds the editor's parts by type; TearDown
// undoes this in reverse order.
class DelayEditor : public testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<Processor>();
        openEditor();
    }

    void TearDown() override
    {
        // The captured menu's glyph items point at a picker's texts, so the menu is emptied before
        // the editor is deleted.
        menu = juce::PopupMenu();
        // The editor is deleted before the processor that created it.
        editor.reset();
        processor.reset();
        Velmora::PopupMenuPresenter::setPresenter({});
        // Clears the launcher that a test may set so that later tests do not call into its
        // captures.
        Velmora::websiteSettings().launch = {};
    }

    void openEditor()
    {
        // Takes ownership of the editor that the processor creates; the cast checks that it is the
        // Delay editor.
        editor.reset(dynamic_cast<Editor*>(processor->createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr);
        // The two pickers are taken in child order, the first as left and the second as right.
        pickers.clear();
        for (auto* child : editor->getChildren())
            if (auto* picker = dynamic_cast<ChoicePickerRounded*>(child))
                pickers.push_back(picker);
        ASSERT_EQ(pickers.size(), 2u);
        for (auto* child : editor->getChildren())
            if (auto* button = dynamic_cast<juce::DrawableButton*>(child))
                (button->getName() == "Stereo Link" ? link : logo) = button;
        ASSERT_TRUE(link != nullptr && logo != nullptr);
        preset = findChild<Velmora::ChoicePickerArrows>(*editor);
        knob = findChild<Velmora::CustomKnob>(*editor);
        ASSERT_TRUE(preset != nullptr && knob != nullptr);
        // Renders once before any test checks the editor.
        render(*editor);
    }

    ChoicePickerRounded& left() { return *pickers[0]; }
    ChoicePickerRounded& right() { return *pickers[1]; }

    /** A vertical drag on a picker by dy pixels from its centre. */
    void drag(ChoicePickerRounded& picker, float dy)
    {
        // Press at the centre, move by dy, release with moved set, then pump so that value changes
        // and notifications arrive.
        const auto c = picker.getLocalBounds().getCentre().toFloat();
        picker.mouseDown(mouseAt(picker, c, c));
        picker.mouseDrag(mouseAt(picker, c.translated(0.0f, dy), c, true));
        picker.mouseUp(mouseAt(picker, c.translated(0.0f, dy), c, true));
        pumpMessages();
    }

    /** How many pixels of the link button's own picture are near a colour (the icon, not the glow). */
    int iconPixels(juce::Colour colour)
    {
        // The glow effect is removed so that the render shows only the icon.
        link->setComponentEffect(nullptr);
        const auto image = render(*link);
        editor->buttonStateChanged(link); // puts the glow back when the link is on
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += colourNear(image.getPixelAt(x, y), colour, 12) && image.getPixelAt(x, y).getAlpha() > 200 ? 1 : 0;
        return n;
    }

    // Looks up value0 of the named parameter in the first processor of the current description, or
    // returns 0 when no parameter has that name.
    float describedDivision(const char* name)
    {
        const auto description = processor->getCurrentDescription();
        for (const auto& param : description.processors.at(0).params)
            if (param.name == name)
                return param.value0;
        return 0.0f;
    }

    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;
    std::vector<ChoicePickerRounded*> pickers;
    juce::DrawableButton* link = nullptr;
    juce::DrawableButton* logo = nullptr;
    Velmora::ChoicePickerArrows* preset = nullptr;
    Velmora::CustomKnob* knob = nullptr;
    juce::PopupMenu menu;
};

} // namespace

TEST_F(DelayEditor, HasItsFixedSizeAndTheRowOfPickersUnderTheKnob)
{
    // A fixed 459x510 editor that cannot be resized.
    EXPECT_EQ(editor->getWidth(), 459);
    EXPECT_EQ(editor->getHeight(), 510);
    EXPECT_FALSE(editor->isResizable());
    // The one-knob bands, then a gap of 9.69, the picker row 394.23 to 418.2 (t = 23.97), a gap, the logo.
    EXPECT_EQ(preset->getBounds(), juce::Rectangle<int>::leftTopRightBottom(124, 51, 335, 82));
    EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>::leftTopRightBottom(0, 120, 459, 385));
    // Pickers 1.875 t = 44.94 wide and 1.15 t = 27.57 high from 390.63, at 169.72 and 244.33.
    EXPECT_EQ(left().getBounds(), juce::Rectangle<int>::leftTopRightBottom(170, 391, 215, 418));
    EXPECT_EQ(right().getBounds(), juce::Rectangle<int>::leftTopRightBottom(244, 391, 289, 418));
    // The link button: 0.66 of the 0.66 v gap, 19.58 wide from 219.71, centred.
    EXPECT_EQ(link->getBounds(), juce::Rectangle<int>::leftTopRightBottom(220, 391, 239, 418));
    // The logo row: 441.66 to 472.26, as wide as its height times the drawing's aspect, centred.
    const float logoWidth = 30.6f * editor->getLogoAspect();
    EXPECT_EQ(logo->getBounds(),
              juce::Rectangle<int>::leftTopRightBottom(juce::roundToInt(0.5f * (459.0f - logoWidth)), 442,
                                                       juce::roundToInt(0.5f * (459.0f + logoWidth)), 472));
}

TEST_F(DelayEditor, PickersShowTheProcessorsNotesAsGlyphs)
{
    for (auto* picker : pickers)
    {
        EXPECT_EQ(picker->getChoices().size(), 16);
        EXPECT_EQ(picker->getChoices()[0], "1/2");
        EXPECT_EQ(picker->getChoices()[15], "1/64d");
        EXPECT_FLOAT_EQ(picker->pixelsPerStep, 8.0f);
        EXPECT_TRUE(picker->useNoteGlyphs);
        // The left picker's index value refers to the processor's delayL and the right one's to
        // delayR.
        EXPECT_TRUE(picker->getSelectedIndexValue().refersToSameSourceAs(picker == pickers[0] ? processor->delayL
                                                                                              : processor->delayR));
    }
    // "Triplet Delay": a 1/4 triplet on both sides, the link off.
    EXPECT_EQ(left().getSelectedIndex(), 4);
    EXPECT_EQ(right().getSelectedIndex(), 4);
    EXPECT_FALSE(link->getToggleState());
    EXPECT_TRUE(link->getClickingTogglesState());
    // No glow while the link is off.
    EXPECT_EQ(link->getComponentEffect(), nullptr);
}

TEST_F(DelayEditor, PaintsTheDelaysColoursAndGlyphs)
{
    const auto image = render(*editor);
    keepAsArtefact(image, "Delay_editor");
    // Sampled background colours at the top-right corner, near the logo row and at the left edge.
    EXPECT_TRUE(colourNear(image.getPixelAt(455, 3), juce::Colour(0xFFA92444), 2));
    EXPECT_TRUE(colourNear(image.getPixelAt(114, 446), juce::Colour(0xFF521F1F), 3));
    EXPECT_TRUE(colourNear(image.getPixelAt(0, 255), juce::Colour(0xFF979797), 2));
    // Each pill's outline in the off text colour and its glyphs inside it.
    for (auto* picker : pickers)
    {
        const auto b = picker->getBounds();
        // One pixel below the pill's top edge at its middle x lies on the outline; alpha is forced
        // to full and the hue is checked with a tolerance of 50.
        const auto top = image.getPixelAt(b.getCentreX(), b.getY() + 1);
        EXPECT_TRUE(colourNear(top.withAlpha((juce::uint8)0xFF), juce::Colour(0xFFDDDDDD), 50))
            << top.toDisplayString(true);
        int glyph = 0;
        // The inner area, inset 4 from the top, 3 from the bottom and 6 from each side, must hold
        // more than 10 glyph pixels.
        for (int y = b.getY() + 4; y < b.getBottom() - 3; ++y)
            for (int x = b.getX() + 6; x < b.getRight() - 6; ++x)
                glyph += colourNear(image.getPixelAt(x, y), juce::Colour(0xFFDDDDDD), 40) ? 1 : 0;
        EXPECT_GT(glyph, 10);
    }
}

TEST_F(DelayEditor, DraggingAPickerSetsTheProcessorsNote)
{
    // Index 4 ("1/4t") plus one step gives 5, "1/8", whose division is 8.
    drag(left(), 8.0f); // one step down: 1/8
    EXPECT_EQ((int)processor->delayL.getValue(), 5);
    EXPECT_EQ(left().getSelectedIndex(), 5);
    EXPECT_FLOAT_EQ(describedDivision("DelayL"), 8.0f);
    EXPECT_EQ((int)processor->delayR.getValue(), 4) << "not linked";
    // 4 - 4 = 0, "1/2", whose division is 2.
    drag(right(), -32.0f); // four steps up: 1/2
    EXPECT_EQ((int)processor->delayR.getValue(), 0);
    EXPECT_FLOAT_EQ(describedDivision("DelayR"), 2.0f);
}

TEST_F(DelayEditor, PickerPopupOffersTheNoteGlyphsAndSetsTheChosenOne)
{
    int shows = 0;
    Velmora::PopupMenuPresenter::Callback callback;
    Velmora::PopupMenuPresenter::setPresenter(
        [&](juce::PopupMenu m, juce::PopupMenu::Options o, auto cb)
        {
            menu = std::move(m);
            // The right picker starts at index 4, so ID 5 is initially selected.
            EXPECT_EQ(o.getInitiallySelectedItemId(), 5);
            EXPECT_EQ(o.getTargetComponent(), &right());
            callback = std::move(cb);
            ++shows;
        });
    click(right(), right().getLocalBounds().getCentre().toFloat());
    ASSERT_EQ(shows, 1);
    int items = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next(); ++items)
    {
        auto* item = dynamic_cast<Velmora::NoteDurationMenuComponent*>(it.getItem().customComponent.get());
        ASSERT_NE(item, nullptr);
        int w = 0, h = 0;
        item->getIdealSize(w, h);
        // The item width is 0.95 of the picker width, truncated: 45 x 0.95 = 42.75 gives 42.
        EXPECT_EQ(w, (int)(right().getWidth() * 0.95f));
        EXPECT_EQ(h, right().getHeight());
        // Item 11 is "1/32"; it is rendered highlighted and kept as an image.
        if (items == 11)
        {
            item->setBounds(0, 0, w, h);
            item->setHighlighted(true);
            keepAsArtefact(render(*item), "Delay_note_menu_item_1_32_highlighted");
        }
    }
    EXPECT_EQ(items, 16);
    callback(12); // "1/32"
    pumpMessages();
    // ID 12 selects index 11, division 32.
    EXPECT_EQ((int)processor->delayR.getValue(), 11);
    EXPECT_FLOAT_EQ(describedDivision("DelayR"), 32.0f);
}

TEST_F(DelayEditor, PresetChangesReachThePickers)
{
    auto& presetParameter = *processor->getValueTreeState().getParameter("Preset");
    // convertTo0to1 turns preset number 8 into the parameter's normalised value.
    presetParameter.setValueNotifyingHost(presetParameter.convertTo0to1(8.0f)); // "Vintage Doubler"
    pumpMessages();
    EXPECT_EQ(left().getSelectedIndex(), 13);
    // Index 13 is "1/32t" and index 14 is "1/64".
    EXPECT_EQ(right().getSelectedIndex(), 14);
    preset->stepSelection(-1); // "Triplet Delay" again, from the editor
    pumpMessages();
    EXPECT_EQ(left().getSelectedIndex(), 4);
    EXPECT_EQ(right().getSelectedIndex(), 4);
}

TEST_F(DelayEditor, LinkClickCopiesTheLeftNoteTurnsTheIconWhiteAndGlows)
{
    // Two steps down from 4 give 6, so the two sides differ before linking.
    drag(right(), 16.0f); // 6: different notes
    ASSERT_EQ(right().getSelectedIndex(), 6);
    EXPECT_GT(iconPixels(grey), 5);
    EXPECT_EQ(iconPixels(white), 0);

    // Linking copies the left note (4) onto the right picker and delayR, attaches the glow and
    // turns the icon white.
    link->triggerClick();
    pumpMessages();
    EXPECT_TRUE((bool)processor->stereoLink.getValue());
    EXPECT_EQ(right().getSelectedIndex(), 4);
    EXPECT_EQ((int)processor->delayR.getValue(), 4);
    EXPECT_EQ(link->getComponentEffect(), editor->getLinkGlow());
    EXPECT_GT(iconPixels(white), 5);
    EXPECT_EQ(iconPixels(grey), 0);
    keepAsArtefact(render(*editor), "Delay_editor_linked");

    // The glow: a faint light green halo around the icon, outside its strokes.
    const auto glowing = render(*link);
    // The halo is counted as partly transparent pixels, with alpha from 1 to 0x5F, around the
    // solid icon strokes.
    int halo = 0;
    for (int y = 0; y < glowing.getHeight(); ++y)
        for (int x = 0; x < glowing.getWidth(); ++x)
        {
            const auto c = glowing.getPixelAt(x, y);
            halo += c.getAlpha() > 0 && c.getAlpha() < 0x60 ? 1 : 0;
        }
    EXPECT_GT(halo, 10);

    // Unlinking removes the glow but keeps both notes at 4; the right side's earlier 6 does not
    // return.
    link->triggerClick();
    pumpMessages();
    EXPECT_FALSE((bool)processor->stereoLink.getValue());
    EXPECT_EQ(link->getComponentEffect(), nullptr);
    EXPECT_GT(iconPixels(grey), 5);
    EXPECT_EQ(left().getSelectedIndex(), 4);
    EXPECT_EQ(right().getSelectedIndex(), 4);
}

TEST_F(DelayEditor, MovingEitherPickerWhileLinkedMovesTheOther)
{
    link->triggerClick();
    pumpMessages();
    // 4 + 3 = 7 on the left, and the right follows; then 7 - 1 = 6 on the right, and the left
    // follows.
    drag(left(), 24.0f);
    EXPECT_EQ(left().getSelectedIndex(), 7);
    EXPECT_EQ(right().getSelectedIndex(), 7);
    drag(right(), -8.0f);
    EXPECT_EQ(left().getSelectedIndex(), 6);
    EXPECT_EQ(right().getSelectedIndex(), 6);
    // Index 6 is "1/8d", whose division is 5.3333335.
    EXPECT_FLOAT_EQ(describedDivision("DelayL"), 5.3333335f);
    EXPECT_FLOAT_EQ(describedDivision("DelayR"), 5.3333335f);
}

TEST_F(DelayEditor, RestoringALinkedStateMakesTheIconGlowWithoutAClick)
{
    Processor other;
    other.stereoLink = true;
    // Only delayL is set to 9, yet after the restore the right picker also shows 9.
    other.delayL = 9;
    pumpMessages();
    juce::MemoryBlock state;
    other.getStateInformation(state);

    // Restoring the saved state updates the editor's toggle and glow without a click on the link.
    processor->setStateInformation(state.getData(), (int)state.getSize());
    pumpMessages();
    EXPECT_TRUE(link->getToggleState());
    EXPECT_EQ(link->getComponentEffect(), editor->getLinkGlow());
    EXPECT_EQ(left().getSelectedIndex(), 9);
    EXPECT_EQ(right().getSelectedIndex(), 9);
}

TEST_F(DelayEditor, ReopenedEditorShowsTheSameNotesAndLink)
{
    // 40 / 8 = 5 steps, so 4 + 5 = 9 on the left, and the link then copies it to the right.
    drag(left(), 40.0f);
    link->triggerClick();
    pumpMessages();
    editor.reset();
    // A new editor built from the same processor must show the same notes, link and glow.
    openEditor();
    EXPECT_EQ(left().getSelectedIndex(), 9);
    EXPECT_EQ(right().getSelectedIndex(), 9);
    EXPECT_TRUE(link->getToggleState());
    EXPECT_EQ(link->getComponentEffect(), editor->getLinkGlow());
}

TEST_F(DelayEditor, KnobDragReachesAmountAsOneGesture)
{
    auto& amount = *processor->getValueTreeState().getParameter("Amount");
    ParameterRecorder recorder(amount);
    const auto c = knob->getLocalBounds().getCentre().toFloat();
    knob->mouseDown(mouseAt(*knob, c, c));
    // A 50-pixel upward drag, which the recorder must see as one complete gesture.
    knob->mouseDrag(mouseAt(*knob, c.translated(0, -50), c, true));
    knob->mouseUp(mouseAt(*knob, c.translated(0, -50), c, true));
    pumpMessages();
    EXPECT_TRUE(isOneCompleteGesture(recorder.events)) << recorder.events;
    EXPECT_NEAR(amount.convertFrom0to1(amount.getValue()), 87.0f, 0.5f);
}

TEST_F(DelayEditor, LogoClickOpensTheWebPageAndTheLinkDoesNot)
{
    juce::StringArray opened;
    // The launcher is replaced so that opened URLs are recorded instead of opened.
    Velmora::websiteSettings().launch = [&](const juce::URL& url) { opened.add(url.toString(false)); };
    link->triggerClick();
    pumpMessages();
    EXPECT_TRUE(opened.isEmpty());
    logo->triggerClick();
    pumpMessages();
    EXPECT_EQ(opened.size(), 1);
    // Only the logo opens the page, and it shows a pointing-hand cursor.
    EXPECT_EQ(logo->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
}

TEST_F(DelayEditor, ClosingTheEditorLeavesTheProcessorRunning)
{
    editor.reset();
    // The processor keeps running one 48 kHz block of 256 samples with no editor open.
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    EXPECT_EQ(processor->getActiveEditor(), nullptr);
    EXPECT_EQ((int)processor->delayL.getValue(), 4);
    // delayL stays at index 4, "1/4t", so the chain's newest DelayL value is its division 6.
    EXPECT_FLOAT_EQ(processor->getNewestChainParameter(0, SyncDelayProcessor::DelayL), 6.0f);
}

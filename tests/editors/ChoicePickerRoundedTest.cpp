// The rounded choice picker, the note-length list and the note-length popup item. Links Tonalis's shared
// code for JUCE and the embedded fonts.

#include <gtest/gtest.h>

#include <memory>

#include "EditorTestSupport.h"
#include "editor-kit/ChoicePickerRounded.h"
#include "editor-kit/LookAndFeel.h"
#include "editor-kit/NoteDuration.h"
#include "editor-kit/NoteDurationMenuComponent.h"
#include "editor-kit/PopupMenuPresenter.h"

using namespace velmora_test;
using Velmora::ChoicePickerRounded;
using Velmora::LookAndFeel;

namespace
{

// Builds the picker's choices from the note-length list in the same order, so picker index i names
// the i-th length; popup items and choice lists are compared against this.
juce::StringArray noteNames()
{
    juce::StringArray names;
    for (const auto& d : Velmora::makeNoteDurations())
        names.add(d.name);
    return names;
}

// Counts the pixels in area that colourNear accepts for colour within tolerance; the tests use it
// as a rough measure of how much of a colour was painted, such as glyph strokes.
int countNear(const juce::Image& image, juce::Colour colour, int tolerance, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += colourNear(image.getPixelAt(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

/** A pixel of the 1.5-pixel outline: mostly covered, in the colour given. */
::testing::AssertionResult outlineIn(juce::Colour actual, juce::Colour expected)
{
    // Antialiased edge pixels below half coverage (alpha under 0x80) fail outright; otherwise
    // alpha is forced to full so that only the hue is compared, with a tolerance of 40.
    if (actual.getAlpha() < 0x80)
        return ::testing::AssertionFailure() << "outline pixel " << actual.toDisplayString(true) << " is faint";
    return colourNear(actual.withAlpha((juce::uint8)0xFF), expected, 40);
}

// Counts every pixel with nonzero alpha, whatever its colour; used on the inner area to see
// whether anything at all was drawn inside the outline.
int countOpaquePixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += image.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
    return n;
}

// Records how many notifications arrived and the index the picker held at each; lastIndex starts
// at -1 so that a missing notification shows.
struct CountingListener : ChoicePickerRounded::Listener
{
    int calls = 0;
    int lastIndex = -1;
    void choicePickerChanged(ChoicePickerRounded* picker) override
    {
        ++calls;
        // Reads the index when the call arrives, so after coalesced asynchronous notifications
        // only the final index is seen.
        lastIndex = picker->getSelectedIndex();
    }
};

// Distinct "off" and "on" colours so that a picture tells the two states apart.
const juce::Colour offColour(0xFF00C000), onColour(0xFFFF2020);

// Fixture with a 45x28 picker over the sixteen note lengths, 8 pixels per drag step, a counting
// listener, and a presenter that captures the popup instead of showing it.
class RoundedPicker : public testing::Test
{
protected:
    void SetUp() override
    {
        // The paint tests expect the off colour at rest and the on colour while pressed, so both
        // are set to distinct values here.
        lf.setColour(juce::TextButton::textColourOffId, offColour);
        lf.setColour(juce::TextButton::textColourOnId, onColour);
        picker = std::make_unique<ChoicePickerRounded>(&lf, noteNames());
        picker->setBounds(0, 0, 45, 28);
        // At 8 pixels per step a 24-pixel drag moves three indices; the drag arithmetic in the
        // tests depends on this value.
        picker->pixelsPerStep = 8.0f;
        picker->addListener(&listener);
        // The presenter keeps the menu, options and callback and counts shows, so a test can
        // inspect the menu and pick an item by calling callback itself.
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
        // The glyph items refer to the picker's texts: the menu goes first.
        menu = juce::PopupMenu();
        picker.reset();
        // The presenter lambda captures this fixture, so it is cleared after each test.
        Velmora::PopupMenuPresenter::setPresenter({});
    }

    // down stores the press point; drag and up then give positions as a vertical offset from it,
    // matching how the picker measures a drag from the press.
    void down(juce::Point<float> p)
    {
        pressPoint = p;
        picker->mouseDown(mouseAt(*picker, p, p));
    }
    // The press point is passed as the drag's start, and the last argument marks that the mouse
    // has moved since the press.
    void drag(float dy) { picker->mouseDrag(mouseAt(*picker, pressPoint.translated(0.0f, dy), pressPoint, true)); }
    void up(float dy, bool moved)
    {
        picker->mouseUp(mouseAt(*picker, pressPoint.translated(0.0f, dy), pressPoint, moved));
        // Messages are pumped so that asynchronous listener notifications have arrived before the
        // test checks them.
        pumpMessages();
    }

    LookAndFeel lf;
    std::unique_ptr<ChoicePickerRounded> picker;
    CountingListener listener;
    juce::PopupMenu menu;
    juce::PopupMenu::Options options;
    Velmora::PopupMenuPresenter::Callback callback;
    int shows = 0;
    juce::Point<float> pressPoint;
    // The middle of the 45x28 bounds.
    const juce::Point<float> centre { 22.0f, 14.0f };
};

} // namespace

//==============================================================================
TEST(NoteDurations, ListsSixteenLengthsLongestFirstWithTheirDivisions)
{
    struct Expected
    {
        const char* name;
        float division;
    };
    // Dotted: b x 0.6666667 (single precision); triplet: b x 1.5. No dotted half, no triplet 64th.
    const Expected table[] = { { "1/2", 2.0f },         { "1/2t", 3.0f },   { "1/4", 4.0f },
                               { "1/4d", 2.6666667f },  { "1/4t", 6.0f },   { "1/8", 8.0f },
                               { "1/8d", 5.3333335f },  { "1/8t", 12.0f },  { "1/16", 16.0f },
                               { "1/16d", 10.666667f }, { "1/16t", 24.0f }, { "1/32", 32.0f },
                               { "1/32d", 21.333334f }, { "1/32t", 48.0f }, { "1/64", 64.0f },
                               { "1/64d", 42.666668f } };
    // Names and divisions are compared exactly, so the dotted values must match the
    // single-precision numbers in the table.
    const auto durations = Velmora::makeNoteDurations();
    ASSERT_EQ(durations.size(), std::size(table));
    for (size_t i = 0; i < durations.size(); ++i)
    {
        EXPECT_EQ(durations[i].name, table[i].name) << i;
        EXPECT_EQ(durations[i].division, table[i].division) << table[i].name;
        // Every name has its glyphs.
        EXPECT_TRUE(Velmora::noteDurationToGlyphs(durations[i].name).isNotEmpty()) << table[i].name;
    }
    // The dotted divisions equal the base times the float 0.6666667, e.g. 4 x 0.6666667 =
    // 2.6666667 for "1/4d" at index 3.
    EXPECT_EQ(durations[3].division, 4.0f * 0.6666667f);
    EXPECT_EQ(durations[15].division, 64.0f * 0.6666667f);
}

//==============================================================================
TEST_F(RoundedPicker, DragStepsOneIndexPerStepAndReturnsToTheStartWithinOnePress)
{
    // The start index is set without notification, so listener.calls counts only the drag's
    // changes.
    picker->setSelectedIndex(3, juce::dontSendNotification);
    down(centre);
    // The drag start index holds the index at the press; it reads -1 when no press is active, as
    // checked after the release.
    EXPECT_EQ(picker->getDragStartIndex(), 3);
    drag(24.0f); // 3 steps of 8 pixels down
    EXPECT_EQ(picker->getSelectedIndex(), 6);
    drag(27.0f); // 3.375 steps round to 3
    EXPECT_EQ(picker->getSelectedIndex(), 6);
    drag(29.0f); // 3.625 steps round to 4
    EXPECT_EQ(picker->getSelectedIndex(), 7);
    // 200 / 8 = 25 steps, and 3 + 25 = 28 is clamped to 15, the last of the sixteen choices.
    drag(200.0f); // far below: the last choice
    EXPECT_EQ(picker->getSelectedIndex(), 15);
    // The index is the start index plus the rounded offset from the press, not a running total, so
    // returning to the press point restores 3.
    drag(0.0f); // back at the press point
    EXPECT_EQ(picker->getSelectedIndex(), 3);
    drag(-16.0f); // upwards: 2 steps
    EXPECT_EQ(picker->getSelectedIndex(), 1);
    up(-16.0f, true);
    EXPECT_EQ(shows, 0) << "a drag suppresses the popup";
    EXPECT_EQ(picker->getDragStartIndex(), -1);
    // The listeners hear of the changes (asynchronously, coalesced).
    EXPECT_GE(listener.calls, 1);
    // Coalescing may skip intermediate indices such as 6 and 15, so only the final index 1 is
    // checked.
    EXPECT_EQ(listener.lastIndex, 1);
}

TEST_F(RoundedPicker, DragUpwardsFarBeyondTheFirstChoiceSelectsIt)
{
    picker->setSelectedIndex(9, juce::dontSendNotification);
    down(centre);
    // -1000 / 8 = -125 steps, and 9 - 125 is clamped to 0.
    drag(-1000.0f);
    EXPECT_EQ(picker->getSelectedIndex(), 0);
    up(-1000.0f, true);
}

TEST_F(RoundedPicker, AnyMovementBetweenPressAndReleaseSuppressesThePopup)
{
    down(centre);
    // 2 / 8 = 0.25 step, which rounds to 0, so no listener call follows; the release with moved
    // set still suppresses the popup.
    drag(2.0f); // less than half a step: the index stays
    EXPECT_EQ(picker->getSelectedIndex(), 0);
    up(2.0f, true);
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(listener.calls, 0);
    // The next plain click opens it.
    down(centre);
    // A release with moved false is a plain click, which opens the popup.
    up(0.0f, false);
    EXPECT_EQ(shows, 1);
}

TEST_F(RoundedPicker, ClickOpensTextPopupWithTheCurrentChoiceHighlighted)
{
    picker->setSelectedIndex(4, juce::dontSendNotification);
    down(centre);
    up(0.0f, false);
    ASSERT_EQ(shows, 1);
    // Item IDs are index + 1, so index 4 gives ID 5; JUCE reserves result 0 for a dismissed menu.
    EXPECT_EQ(options.getInitiallySelectedItemId(), 5);
    EXPECT_EQ(options.getTargetComponent(), picker.get());
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        EXPECT_EQ(item.itemID, texts.size() + 1);
        EXPECT_TRUE(item.isEnabled);
        EXPECT_FALSE(item.isTicked);
        // Without useNoteGlyphs each item is plain text with no custom component.
        EXPECT_EQ(item.customComponent, nullptr);
        texts.add(item.text);
    }
    EXPECT_EQ(texts, noteNames());
    // The picker is at rest while the menu is open; the choice arrives through the callback.
    EXPECT_EQ(picker->getDragStartIndex(), -1);
    // Result 0, a dismissed menu, leaves index 4 and notifies no one.
    callback(0);
    pumpMessages();
    EXPECT_EQ(picker->getSelectedIndex(), 4);
    EXPECT_EQ(listener.calls, 0);
    // Result 12 selects index 11, "1/32" in the table, and notifies once.
    callback(12);
    pumpMessages();
    EXPECT_EQ(picker->getSelectedIndex(), 11);
    EXPECT_EQ(listener.calls, 1);
}

TEST_F(RoundedPicker, GlyphPopupHasCustomItemsAsHighAsThePickerAndNearlyAsWide)
{
    // useNoteGlyphs makes the popup use custom components that draw the glyphs.
    picker->useNoteGlyphs = true;
    down(centre);
    up(0.0f, false);
    ASSERT_EQ(shows, 1);
    int count = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        EXPECT_EQ(item.itemID, count + 1);
        EXPECT_EQ(item.text, picker->getChoices()[count]) << "the title is the choice";
        auto* component = dynamic_cast<Velmora::NoteDurationMenuComponent*>(item.customComponent.get());
        ASSERT_NE(component, nullptr);
        // A JUCE custom item that is triggered automatically selects its item and closes the menu
        // when clicked.
        EXPECT_TRUE(component->isTriggeredAutomatically());
        // It refers to the picker's own text, not to a copy.
        EXPECT_EQ(&component->text, &picker->getChoices().getReference(count));
        int w = 0, h = 0;
        component->getIdealSize(w, h);
        EXPECT_EQ(w, 42); // 45 x 0.95 = 42.75, truncated
        // Each item is exactly as high as the 28-pixel picker.
        EXPECT_EQ(h, 28);
        ++count;
    }
    // One custom item for each of the sixteen choices.
    EXPECT_EQ(count, 16);
}

TEST(NoteDurationMenuItem, DrawsTheGlyphsAndTheHighlightedBackground)
{
    LookAndFeel lf;
    lf.setColour(juce::TextButton::textColourOffId, offColour);
    lf.setColour(juce::TextButton::textColourOnId, onColour);
    // A distinct blue highlight background so that its fill can be detected.
    lf.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xFF2020A0));
    const juce::String text("1/8t");
    // text is declared before item so that it outlives the item, which refers to the string rather
    // than copying it.
    Velmora::NoteDurationMenuComponent item(text, lf, 42, 28);
    item.setBounds(0, 0, 42, 28);

    const auto plain = render(item);
    // Unhighlighted: no background fill, glyphs in the off colour over more than 15 pixels, and
    // none in the on colour.
    EXPECT_EQ(countNear(plain, juce::Colour(0xFF2020A0), 4, { 0, 0, 42, 28 }), 0);
    EXPECT_GT(countNear(plain, offColour, 40, { 0, 0, 42, 28 }), 15);
    EXPECT_EQ(countNear(plain, onColour, 40, { 0, 0, 42, 28 }), 0);

    item.setHighlighted(true);
    const auto lit = render(item);
    keepAsArtefact(lit, "NoteDurationMenuItem_highlighted");
    // Highlighting fills the background up to pixel (1,1) and swaps the glyph colour from off to
    // on.
    EXPECT_TRUE(colourNear(lit.getPixelAt(1, 1), juce::Colour(0xFF2020A0), 2));
    EXPECT_GT(countNear(lit, onColour, 40, { 0, 0, 42, 28 }), 15);
    EXPECT_EQ(countNear(lit, offColour, 40, { 0, 0, 42, 28 }), 0);
}

//==============================================================================
TEST_F(RoundedPicker, PaintsThePillInTheOffColourAtRestAndTheOnColourWhilePressed)
{
    picker->useNoteGlyphs = true;
    picker->setSelectedIndex(7, juce::dontSendNotification); // "1/8t"
    const auto rest = render(*picker);
    keepAsArtefact(rest, "ChoicePickerRounded_glyph_rest");
    // The outline runs along the middle of the left and right ends and the top and bottom edges.
    EXPECT_TRUE(outlineIn(rest.getPixelAt(22, 1), offColour));
    EXPECT_TRUE(outlineIn(rest.getPixelAt(22, 26), offColour));
    EXPECT_TRUE(outlineIn(rest.getPixelAt(1, 14), offColour));
    EXPECT_TRUE(outlineIn(rest.getPixelAt(43, 14), offColour));
    // The pill's corners stay empty: the corner size is half the height.
    EXPECT_EQ(rest.getPixelAt(1, 1).getAlpha(), 0);
    // The glyphs inside.
    EXPECT_GT(countNear(rest, offColour, 40, { 6, 4, 33, 20 }), 15);
    // At rest the on colour appears nowhere in the whole picker.
    EXPECT_EQ(countNear(rest, onColour, 40, { 0, 0, 45, 28 }), 0);

    // A press without any release already repaints the outline and glyphs in the on colour.
    down(centre);
    const auto pressed = render(*picker);
    keepAsArtefact(pressed, "ChoicePickerRounded_glyph_pressed");
    EXPECT_TRUE(outlineIn(pressed.getPixelAt(22, 1), onColour));
    EXPECT_GT(countNear(pressed, onColour, 40, { 6, 4, 33, 20 }), 15);
    EXPECT_EQ(countNear(pressed, offColour, 40, { 0, 0, 45, 28 }), 0);
    up(0.0f, false);
    // After a plain click opens the captured popup, the picker paints in the off colour again,
    // consistent with being at rest while the menu is open.
    EXPECT_TRUE(outlineIn(render(*picker).getPixelAt(22, 1), offColour));
}

TEST_F(RoundedPicker, TextFormDrawsTheChoiceInTheMediumFont)
{
    // A separate 90-pixel picker without glyphs, which shows the selected text "Min.".
    ChoicePickerRounded text(&lf, { "Maj.", "Min." });
    text.setBounds(0, 0, 90, 28);
    text.setSelectedIndex(1, juce::dontSendNotification);
    const auto image = render(text);
    keepAsArtefact(image, "ChoicePickerRounded_text");
    // The text is 0.63 of the 26-pixel inner height, centred: its pixels lie in the middle band.
    EXPECT_GT(countNear(image, offColour, 60, { 15, 6, 60, 16 }), 30);
    // A small patch near the top-left corner, outside the text band, must hold none of the off
    // colour.
    EXPECT_EQ(countNear(image, offColour, 60, { 8, 3, 8, 3 }), 0);

    // The same text drawn by hand lands on the same pixels.
    juce::Image expected(juce::Image::ARGB, 90, 28, true);
    {
        // The reference outline is inset 1 pixel to 88x26 with a corner size of 13, half of 26,
        // and a 1.5-pixel line; the text height is 0.63 x 26 = 16.38. Any change to inset, corner,
        // thickness or font height breaks the pixel match below.
        juce::Graphics g(expected);
        g.setColour(offColour);
        g.drawRoundedRectangle({ 1.0f, 1.0f, 88.0f, 26.0f }, 13.0f, 1.5f);
        g.setFont(lf.mediumFont->withHeight(0.63f * 26.0f));
        g.drawFittedText("Min.", { 1, 1, 88, 26 }, juce::Justification::centred, 1, 1.0f);
    }
    int differing = 0;
    for (int y = 0; y < 28; ++y)
        for (int x = 0; x < 90; ++x)
            differing += image.getPixelAt(x, y) != expected.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
}

TEST_F(RoundedPicker, DisabledPickerIgnoresTheMouseAndShowsOnlyItsOutline)
{
    picker->useNoteGlyphs = true;
    picker->setSelectedIndex(2, juce::dontSendNotification);
    const auto enabledImage = render(*picker);
    picker->setEnabled(false);
    const auto disabledImage = render(*picker);
    keepAsArtefact(disabledImage, "ChoicePickerRounded_disabled");
    // The inner area (8,5,29,18) must hold more than 15 more opaque pixels when enabled than when
    // disabled.
    EXPECT_GT(countOpaquePixels(enabledImage, { 8, 5, 29, 18 }),
              countOpaquePixels(disabledImage, { 8, 5, 29, 18 }) + 15);
    EXPECT_EQ(countOpaquePixels(disabledImage, { 8, 5, 29, 18 }), 0) << "no glyphs inside the outline";
    EXPECT_TRUE(outlineIn(disabledImage.getPixelAt(22, 1), offColour));

    down(centre);
    // A press on a disabled picker starts no drag, so the 40-pixel drag leaves index 2 and the
    // click shows nothing.
    EXPECT_EQ(picker->getDragStartIndex(), -1);
    drag(40.0f);
    up(40.0f, true);
    EXPECT_EQ(picker->getSelectedIndex(), 2);
    down(centre);
    up(0.0f, false);
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(listener.calls, 0);
    // A disabled parent disables the picker too.
    picker->setEnabled(true);
    // A JUCE component counts as disabled when any parent is disabled, so the click below opens
    // nothing even though the picker itself is enabled.
    juce::Component parent;
    parent.addAndMakeVisible(*picker);
    parent.setEnabled(false);
    down(centre);
    up(0.0f, false);
    EXPECT_EQ(shows, 0);
    // Detached so that the local parent, destroyed at the end of the test, no longer holds the
    // picker that TearDown deletes.
    parent.removeChildComponent(picker.get());
}

TEST_F(RoundedPicker, IndexOutsideTheListDrawsNoValueAndADragBringsItBack)
{
    picker->useNoteGlyphs = true;
    picker->setSelectedIndex(20, juce::dontSendNotification);
    // Index 20 lies past the sixteen choices, so nothing is drawn inside the outline.
    EXPECT_EQ(countOpaquePixels(render(*picker), { 8, 5, 29, 18 }), 0);
    down(centre);
    drag(3.0f); // 20 + 0.375 rounds to 20: limited to the last choice
    EXPECT_EQ(picker->getSelectedIndex(), 15);
    up(3.0f, true);
    EXPECT_GT(countOpaquePixels(render(*picker), { 8, 5, 29, 18 }), 15);
}

TEST_F(RoundedPicker, NoChoicesSelectsMinusOneOrZeroAndOpensNothing)
{
    // With no choices n = 0, so the upper clamp gives n - 1 = -1 while the lower gives 0; which
    // one applies depends on the sign of the step count.
    ChoicePickerRounded empty(&lf, {});
    empty.setBounds(0, 0, 45, 28);
    empty.pixelsPerStep = 8.0f;
    empty.mouseDown(mouseAt(empty, centre, centre));
    empty.mouseDrag(mouseAt(empty, centre.translated(0, 16), centre, true));
    EXPECT_EQ(empty.getSelectedIndex(), -1); // k = 2 >= 0 becomes n - 1
    empty.mouseDrag(mouseAt(empty, centre.translated(0, -16), centre, true));
    EXPECT_EQ(empty.getSelectedIndex(), 0); // k = -2 < 0 becomes 0
    empty.mouseUp(mouseAt(empty, centre, centre, true));
    empty.mouseDown(mouseAt(empty, centre, centre));
    // With no choices a plain click opens no popup.
    empty.mouseUp(mouseAt(empty, centre, centre));
    pumpMessages();
    EXPECT_EQ(shows, 0);
    render(empty); // draws the outline and the empty text
}

TEST_F(RoundedPicker, ReferredValueChangedFromOutsideReachesTheListenersOnce)
{
    juce::Value shared(juce::var(5));
    // referTo makes the picker's index follow the shared value, which starts at 5.
    picker->getSelectedIndexValue().referTo(shared);
    pumpMessages();
    EXPECT_EQ(picker->getSelectedIndex(), 5);
    const int before = listener.calls;
    shared = 9;
    pumpMessages();
    EXPECT_EQ(picker->getSelectedIndex(), 9);
    // An outside write reaches the listeners exactly once, carrying the new index 9.
    EXPECT_EQ(listener.calls, before + 1);
    EXPECT_EQ(listener.lastIndex, 9);
    // A user change writes through to the shared value.
    down(centre);
    drag(8.0f);
    up(8.0f, true);
    // One 8-pixel step from 9 gives 10, which is written into the shared value.
    EXPECT_EQ((int)shared.getValue(), 10);
}

TEST_F(RoundedPicker, SyncNotificationHasCalledListenersAndAsyncCoalesces)
{
    picker->setSelectedIndex(1, juce::sendNotificationSync);
    // A synchronous notification has called the listener before setSelectedIndex returns.
    EXPECT_EQ(listener.calls, 1);
    picker->setSelectedIndex(2, juce::sendNotificationAsync);
    picker->setSelectedIndex(3, juce::sendNotificationAsync);
    EXPECT_EQ(listener.calls, 1);
    pumpMessages();
    // The two asynchronous changes are delivered as one call with the final index 3.
    EXPECT_EQ(listener.calls, 2);
    EXPECT_EQ(listener.lastIndex, 3);
    picker->setSelectedIndex(4, juce::dontSendNotification);
    pumpMessages();
    // dontSendNotification posts nothing, so pumping adds no call.
    EXPECT_EQ(listener.calls, 2);
}

TEST_F(RoundedPicker, ListenersAreCalledLastAddedFirstAndMayDeleteThePicker)
{
    std::vector<int> order;
    struct Recorder : ChoicePickerRounded::Listener
    {
        std::vector<int>* order;
        int id;
        void choicePickerChanged(ChoicePickerRounded*) override { order->push_back(id); }
    } a, b;
    a.order = b.order = &order;
    a.id = 1;
    b.id = 2;
    picker->addListener(&a);
    picker->addListener(&b);
    // Adding a listener a second time adds nothing: a is recorded only once below.
    picker->addListener(&a); // already there
    picker->setSelectedIndex(1, juce::sendNotificationSync);
    // Listeners run from the last added to the first.
    EXPECT_EQ(order, (std::vector<int> { 2, 1 }));

    struct Deleter : ChoicePickerRounded::Listener
    {
        std::unique_ptr<ChoicePickerRounded>* owner;
        // Deletes the picker from inside its own notification by resetting the fixture's owner.
        void choicePickerChanged(ChoicePickerRounded*) override { owner->reset(); }
    } deleter;
    deleter.owner = &picker;
    picker->removeListener(&a);
    picker->removeListener(&b);
    // The deleter is added after the counting listener from SetUp, so it runs first; after the
    // picker is gone the counting listener must not be called, which leaves calls unchanged.
    picker->addListener(&deleter);
    const int before = listener.calls;
    picker->setSelectedIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(picker, nullptr);
    EXPECT_EQ(listener.calls, before);
}

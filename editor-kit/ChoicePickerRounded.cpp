/*
 * Draws a pill-shaped picker and turns mouse input into index changes. mouseDown records the press
 * point and index, mouseDrag maps the vertical offset from that point to a new index, and mouseUp
 * either ends the drag or, for a plain click, opens a popup menu. The popup's callback selects the
 * chosen item only if the picker still exists. dragStartIndex is the shared state: it is -1 at
 * rest, marks a press in progress for the two later handlers, and selects the pressed colour in
 * paint.
 */
#include "editor-kit/ChoicePickerRounded.h"

#include "editor-kit/LookAndFeel.h"
#include "editor-kit/NoteDurationMenuComponent.h"
#include "editor-kit/PopupMenuPresenter.h"

namespace Velmora
{

ChoicePickerRounded::ChoicePickerRounded(LookAndFeel* lf, const juce::StringArray& choiceTexts)
    : ChoicePickerBase(choiceTexts), lookAndFeel(lf)
{
}

ChoicePickerRounded::~ChoicePickerRounded()
{
    // The glyph items refer to the choice texts; a menu closed this way reports 0 and selects nothing.
    juce::PopupMenu::dismissAllActiveMenus();
}

void ChoicePickerRounded::mouseDown(const juce::MouseEvent& e)
{
    // A press on a disabled picker leaves dragStartIndex at -1, so mouseDrag and mouseUp both
    // ignore it.
    if (!isEnabled())
        return;
    dragStart = e.position;
    // From here until mouseUp, dragStartIndex is at least 0, which marks a press in progress.
    dragStartIndex = getSelectedIndex();
    repaint();
}

void ChoicePickerRounded::mouseDrag(const juce::MouseEvent& e)
{
    // A press the picker did not take (it was disabled then) has no start to follow, even if the picker has
    // been enabled since.
    if (!isEnabled() || dragStartIndex < 0)
        return;
    dragged = true;
    // The index follows the offset from the press point, so returning there returns to the starting index.
    int k = juce::roundToInt((float)dragStartIndex - (dragStart.y - e.position.y) / pixelsPerStep);
    const int n = choices.size();
    if (k > n - 1)
        k = n - 1;
    else
        k = juce::jmax(k, 0);
    // Listeners hear only real steps, not every mouse move within the same step.
    if (k != getSelectedIndex())
        setSelectedIndex(k, juce::sendNotificationAsync);
}

void ChoicePickerRounded::mouseUp(const juce::MouseEvent&)
{
    // Both flags are read before being reset, so the popup decision uses the press that just
    // ended.
    const bool tookPress = dragStartIndex >= 0;
    const bool wasDragged = dragged;
    // Reset before any popup opens, so the picker repaints in its resting look while the menu is
    // up.
    dragged = false;
    dragStartIndex = -1;
    repaint();
    // A click opens the popup; a drag, a press the picker did not take, or a release while
    // disabled does not.
    if (tookPress && !wasDragged && isEnabled())
        showPopup();
}

void ChoicePickerRounded::showPopup()
{
    // With no choices there is nothing to offer, so no menu opens.
    if (choices.isEmpty())
        return;
    juce::PopupMenu menu;
    menu.setLookAndFeel(lookAndFeel);
    // Item IDs are index + 1 because a dismissed menu reports 0; the callback subtracts the 1
    // again.
    for (int i = 0; i < choices.size(); ++i)
    {
        // Glyph items need the look and feel, so without one they fall back to plain text items.
        // Each glyph item is 95 % of the picker's width and as tall as the picker.
        if (useNoteGlyphs && lookAndFeel != nullptr)
            menu.addCustomItem(i + 1,
                               std::make_unique<NoteDurationMenuComponent>(choices.getReference(i), *lookAndFeel,
                                                                           (int)((float)getWidth() * 0.95f),
                                                                           getHeight()),
                               nullptr, choices[i]);
        else
            menu.addItem(i + 1, choices[i], true, false);
    }

    // Highlights the current choice, using the same index + 1 ID scheme.
    const auto options =
        juce::PopupMenu::Options().withTargetComponent(this).withInitiallySelectedItem(getSelectedIndex() + 1);

    // The menu can outlive the picker, so the callback checks this pointer before touching it.
    juce::Component::SafePointer<ChoicePickerRounded> alive(this);
    PopupMenuPresenter::show(std::move(menu), options,
                             [alive](int result)
                             {
                                 // A result of 0 means the menu closed without a choice, and the
                                 // index stays as it is.
                                 if (result > 0 && alive != nullptr)
                                     alive->setSelectedIndex(result - 1, juce::sendNotificationAsync);
                             });
}

juce::Colour ChoicePickerRounded::colourFor(int colourId) const
{
    // Without a look and feel, the component's own colour lookup is used.
    return lookAndFeel != nullptr ? lookAndFeel->findColour(colourId) : findColour(colourId);
}

void ChoicePickerRounded::paint(juce::Graphics& g)
{
    const float W = (float)getWidth(), H = (float)getHeight();
    // The area is inset by 1 px on each side so the 1.5 px outline stays inside the bounds. The
    // corner radius is half the height, which makes both ends semicircles.
    const juce::Rectangle<float> area(1.0f, 1.0f, juce::jmax(W - 2.0f, 0.0f), juce::jmax(H - 2.0f, 0.0f));
    const bool enabled = isEnabled();
    // The pressed colour shows for as long as a press is in progress.
    const bool pressed = dragStartIndex >= 0;
    const auto colour =
        colourFor(pressed && enabled ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);

    g.setColour(colour);
    g.drawRoundedRectangle(area, 0.5f * area.getHeight(), 1.5f);

    // A disabled picker shows the outline alone.
    if (!enabled)
        return;

    const int index = getSelectedIndex();
    // An index outside the choices shows empty text instead of reading past the array.
    const auto text = juce::isPositiveAndBelow(index, choices.size()) ? choices[index] : juce::String();
    if (useNoteGlyphs)
    {
        // In glyph mode without a look and feel, only the outline is drawn.
        if (lookAndFeel != nullptr)
            lookAndFeel->drawNoteDuration(g, area, text, pressed);
        return;
    }

    const float fontHeight = 0.63f * area.getHeight();
    g.setFont(lookAndFeel != nullptr ? lookAndFeel->mediumFont->withHeight(fontHeight) : juce::Font(fontHeight));
    g.setColour(colour);
    // The text box is the integer counterpart of the area, starting at (1, 1). For example, a
    // width of 60 gives an area 58 wide and a box 58 wide.
    g.drawFittedText(
        text, { 1, 1, juce::roundToInt(area.getWidth() + 1.0f) - 1, juce::roundToInt(area.getHeight() + 1.0f) - 1 },
        juce::Justification::centred, 1, 1.0f);
}

} // namespace Velmora

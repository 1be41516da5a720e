/*
 * Lays out and draws a chevron, text, chevron picker and turns presses on it into selection steps
 * or a popup of all choices. paint computes the three hit areas and the text inset each time it
 * runs; the mouse handlers and showPopup read those stored values, so hits and the popup's
 * position follow the last paint. A press arms a zone in pressedZone, and a release steps only on
 * the chevron that was armed.
 */
#include "editor-kit/ChoicePickerArrows.h"

#include "editor-kit/LookAndFeel.h"
#include "editor-kit/PopupMenuPresenter.h"

namespace Velmora
{

namespace
{

// A rectangle holds a position on its left and top edges, not on its right and bottom ones.
bool holds(const juce::Rectangle<float>& r, juce::Point<float> p)
{
    // So a point on an edge shared by two areas belongs only to the area to its right or below.
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
}

} // namespace

ChoicePickerArrows::ChoicePickerArrows(LookAndFeel* lf, const juce::StringArray& choiceTexts)
    : ChoicePickerBase(choiceTexts), lookAndFeel(lf)
{
}

ChoicePickerArrows::~ChoicePickerArrows()
{
    // A menu closed this way reports 0, which selects nothing: no menu calls back into a dead picker.
    juce::PopupMenu::dismissAllActiveMenus();
}

void ChoicePickerArrows::stepSelection(int delta)
{
    const int n = choices.size();
    if (n == 0)
        return;
    // The inner % can be negative in C++, so n is added before the outer %: with n = 5, index 0
    // and delta -1, (0 - 1) % 5 = -1, then (5 - 1) % 5 = 4.
    setSelectedIndex((n + (getSelectedIndex() + delta) % n) % n, juce::sendNotificationAsync);
}

// The codes match pressedZone. The text area is inset vertically, so the top and bottom tenth of
// the middle column give 0.
int ChoicePickerArrows::zoneAt(juce::Point<float> p) const
{
    if (holds(leftArea, p))
        return 1;
    if (holds(rightArea, p))
        return 3;
    if (holds(textArea, p))
        return 2;
    return 0;
}

void ChoicePickerArrows::mouseDown(const juce::MouseEvent& e)
{
    // Any zone is armed, the text included; the repaint only happens on a change, to show or clear
    // the pressed chevron colour.
    const int zone = zoneAt(e.position);
    if (zone != pressedZone)
    {
        pressedZone = zone;
        repaint();
    }
}

void ChoicePickerArrows::mouseDrag(const juce::MouseEvent& e)
{
    // Dragging only disarms: coming back onto a chevron does not arm it again.
    if (!holds(leftArea, e.position) && !holds(rightArea, e.position) && pressedZone != 0)
    {
        // A press on the text is disarmed too, but mouseUp opens the popup on the text whatever
        // was armed.
        pressedZone = 0;
        repaint();
    }
}

void ChoicePickerArrows::mouseUp(const juce::MouseEvent& e)
{
    // Kept because pressedZone is cleared before the repaint check below.
    const int old = pressedZone;
    if (holds(leftArea, e.position))
    {
        if (old == 1)
            stepSelection(-1);
    }
    else if (holds(rightArea, e.position))
    {
        if (old == 3)
            stepSelection(+1);
    }
    else if (holds(textArea, e.position))
    {
        showPopup();
    }
    pressedZone = 0;
    if (old != 0)
        repaint();
}

void ChoicePickerArrows::showPopup()
{
    if (choices.isEmpty())
        return;
    juce::PopupMenu menu;
    menu.setLookAndFeel(lookAndFeel);
    // Ids are the index plus 1, because a dismissed menu reports 0; the callback subtracts the 1
    // again.
    for (int i = 0; i < choices.size(); ++i)
        menu.addItem(i + 1, choices[i], true, false);

    const auto screen = getScreenBounds();
    // Lines the menu's left edge up with the drawn text, using the inset from the last paint; the
    // width is clamped to 0 when x0 lies past the right edge.
    const int x0 = screen.getX() + (int)textArea.getX() + textInset;
    const auto options =
        juce::PopupMenu::Options()
            .withTargetComponent(this)
            .withTargetScreenArea({ x0, screen.getY(), juce::jmax(screen.getRight() - x0, 0), screen.getHeight() })
            .withInitiallySelectedItem(getSelectedIndex() + 1);

    // The menu may call back after the picker is deleted; the SafePointer then reads null and
    // nothing is set.
    juce::Component::SafePointer<ChoicePickerArrows> alive(this);
    PopupMenuPresenter::show(std::move(menu), options,
                             [alive](int result)
                             {
                                 if (result > 0 && alive != nullptr)
                                     alive->setSelectedIndex(result - 1, juce::sendNotificationAsync);
                             });
}

void ChoicePickerArrows::paint(juce::Graphics& g)
{
    // With W = 200 and H = 40: zone = 20, t = 160, the text area is {20, 4, 160, 32} and the right
    // area {180, 0, 20, 40}.
    const float W = (float)getWidth(), H = (float)getHeight();
    const float zone = juce::jmin(W, 0.1f * W);
    leftArea = { 0.0f, 0.0f, zone, H };
    const float t = juce::jmin(0.8f * W, W - zone);
    textArea = { zone, 0.1f * H, juce::jmax(t, 0.0f), juce::jmax(H - 0.2f * H, 0.0f) };
    rightArea = { zone + t, 0.0f, W - zone - t, H };

    auto colour = [this](int id) { return lookAndFeel != nullptr ? lookAndFeel->findColour(id) : findColour(id); };

    const int index = getSelectedIndex();
    // An index out of range, such as -1, draws no text.
    const auto text = juce::isPositiveAndBelow(index, choices.size()) ? choices[index] : juce::String();
    const auto font = lookAndFeel != nullptr ? lookAndFeel->mediumFont->withHeight(textArea.getHeight())
                                             : juce::Font(textArea.getHeight());
    g.setColour(colour(juce::TextButton::textColourOffId));
    g.setFont(font);
    g.drawText(text, textArea, juce::Justification::centred, true);
    // Text 100 wide in a 160-wide area gives an inset of 30.
    textInset = ((int)(textArea.getWidth() - font.getStringWidthFloat(text))) / 2;

    juce::Path chevron;
    // A unit chevron pointing right: (0,0) to (1,0.5) to (0,1).
    chevron.startNewSubPath(0.0f, 0.0f);
    chevron.lineTo(1.0f, 0.5f);
    chevron.lineTo(0.0f, 1.0f);
    const juce::PathStrokeType stroke(0.125f * zone, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);

    // Left chevron: the path mirrored into the area inset by 0.3 of its width and 0.25 of the height.
    g.setColour(colour(pressedZone == 1 ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId));
    // x maps to 0.7·zone − 0.4·zone·x: with zone = 20 the tip lands at 6 and the open ends at 14.
    g.strokePath(chevron, stroke, juce::AffineTransform(-0.4f * zone, 0.0f, 0.7f * zone, 0.0f, 0.5f * H, 0.25f * H));

    const float e = rightArea.getWidth(), x0 = rightArea.getX();
    g.setColour(colour(pressedZone == 3 ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId));
    // With e = 20 and x0 = 180 the open ends sit at 186 and the tip at 194.
    g.strokePath(chevron, stroke, juce::AffineTransform(0.4f * e, 0.0f, x0 + 0.3f * e, 0.0f, 0.5f * H, 0.25f * H));
}

} // namespace Velmora

// The four knob painters of LookAndFeel. Angles are radians clockwise from twelve o'clock; every
// gradient is radial, from its first colour at the first point to its second colour at the second
// (the distance between them is the radius).

#include <cmath>

#include "editor-kit/CustomKnob.h"
#include "editor-kit/LookAndFeel.h"

namespace Velmora
{

namespace
{

using Rect = juce::Rectangle<float>;
using Point = juce::Point<float>;

/** The slider's area made square-ish: a wide area keeps 26 % of its extra width for the end labels. */
Rect fittedArea(int x, int y, int width, int height)
{
    const float fx = (float)x, fy = (float)y, w = (float)width, h = (float)height;
    // Example: a 200 by 100 area becomes x + 37 with width 126 and height 100. A tall area becomes
    // a square of its width, centred vertically.
    Rect r = w >= h ? Rect(fx + 0.37f * (w - h), fy, w - 0.74f * (w - h), h) : Rect(fx, fy + 0.5f * (h - w), w, w);
    return r.withSize(juce::jmax(0.0f, r.getWidth()), juce::jmax(0.0f, r.getHeight()));
}

Point pointAt(Point centre, float angle, float radius)
{
    // Angle 0 points straight up and pi / 2 points right, because screen y grows downwards.
    return { centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle) };
}

Rect circleAt(Point centre, float diameter)
{
    return Rect(diameter, diameter).withCentre(centre);
}

/** How lit dot j is, 0 to 1; the light moves smoothly from dot to dot as pos rises. */
float dotLight(int n, float pos, int j)
{
    // Example with n = 10: at pos 0.5, p = 1, so dots -10 to 0 are fully lit and dot 1 is dark. At
    // pos 0, p = -9.5, so dot -10 reaches only 0.5, which is below litThreshold.
    const float p = (float)(2 * n + 1) * pos - (float)n + 0.5f;
    return juce::jlimit(0.0f, 1.0f, p - (float)j);
}

constexpr float litThreshold = 0.6f;

// The ring of styles 0 and 3 widens by |j| / (n - 1) and every style steps (end - start) / 2n between dots: a
// smaller tick count draws like the smallest one each painter is made for, so the drawing stays finite.
constexpr int minimumWideningTicks = 2;
constexpr int minimumSteppedTicks = 1;

juce::ColourGradient gradient(juce::Colour c1, Point p1, juce::Colour c2, Point p2)
{
    // The final true makes every gradient here radial.
    return juce::ColourGradient(c1, p1, c2, p2, true);
}

void fillEllipse(juce::Graphics& g, Rect r, const juce::ColourGradient& fill)
{
    g.setGradientFill(fill);
    g.fillEllipse(r);
}

void fillEllipse(juce::Graphics& g, Rect r, juce::Colour colour)
{
    g.setColour(colour);
    g.fillEllipse(r);
}

/** The halo of a lit dot: 4.5 times the dot, fading out at 0.45 of its width. */
void drawGlow(juce::Graphics& g, Rect dot, juce::Colour lit, float alpha)
{
    const auto glow = dot.withSizeKeepingCentre(4.5f * dot.getWidth(), 4.5f * dot.getHeight());
    auto fill = gradient(lit.withAlpha(alpha), dot.getCentre(), lit.withAlpha(0.0f),
                         { glow.getX() + 0.95f * glow.getWidth(), glow.getCentreY() });
    // The glow's alpha falls off quadratically over five stops.
    addEasedColourStops(fill, 0.0f, 2.0f, 5);
    fillEllipse(g, glow, fill);
}

Point truncated(Point p)
{
    // The (int) casts truncate toward zero, so -3.7 becomes -3.
    return { (float)(int)p.x, (float)(int)p.y };
}

/** The anchor of an end label for a dot laid out at mid and turned by angle about the centre. */
Point turnedAnchor(Point unturnedCentre, float angle, Point centre)
{
    // The centre is truncated both before and after the turn, so the anchor lands on whole pixels
    // where the rotated dot was drawn.
    return truncated(
        truncated(unturnedCentre).transformedBy(juce::AffineTransform::rotation(angle, centre.x, centre.y)));
}

void drawEndLabels(juce::Graphics& g, LookAndFeel& lf, Point startAnchor, Point endAnchor, float fontHeight,
                   float offsetFactor, juce::Justification startJustification, juce::Justification endJustification)
{
    // drawSingleLineText places text on a baseline, so the offset moves the labels below the end
    // dots. For example, a font height of 6 with factor 1.5 gives 9 px.
    const int offset = (int)(fontHeight * offsetFactor);
    g.setFont(lf.mediumFont->withHeight(fontHeight));
    g.setColour(lf.findColour(LookAndFeel::knobLabelColourId));
    g.drawSingleLineText("OFF", (int)startAnchor.x, (int)startAnchor.y + offset, startJustification);
    g.drawSingleLineText("MAX", (int)endAnchor.x, (int)endAnchor.y + offset, endJustification);
}

/** The face gradient shared by styles 0 and 2: the highlight at 0.42 (mirrored 0.58) of the face. */
juce::ColourGradient faceGradient(Rect f, juce::Colour face, bool mirrored)
{
    // The highlight sits at 0.42 (or 0.58) of the width and 0.28 of the height, and the gradient
    // reaches white at 0.7 of the width on the bottom edge.
    const float hx = mirrored ? 0.58f : 0.42f;
    return gradient(face, { f.getX() + hx * f.getWidth(), f.getY() + 0.28f * f.getHeight() }, juce::Colours::white,
                    { f.getX() + 0.7f * f.getWidth(), f.getBottom() });
}

} // namespace

// Draws, from back to front: a soft offset shadow, the knob body, the face, the pointer dot, a
// widening ring of 2n + 1 dots, and optionally the end labels.
void LookAndFeel::drawKnobStyle0(juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                                 float endAngle, CustomKnob& knob)
{
    const auto face = findColour(knobFaceColourId), shadow = findColour(knobShadowColourId),
               body = findColour(knobBodyColourId), pointer = findColour(knobPointerColourId),
               dot = findColour(knobDotColourId), lit = findColour(knobDotLitColourId);

    const auto area = fittedArea(x, y, width, height);
    const float H = area.getHeight();
    const float d = 0.75f * H;
    // The knob diameter is 0.75 of the fitted height, centred horizontally and 53 % of the way
    // down.
    const auto K = Rect(d, d).withCentre({ area.getX() + 0.5f * area.getWidth(), area.getY() + 0.53f * H });
    const auto centre = K.getCentre();

    // The shadow is about 1.18d by 1.18d and sits slightly right of and below the knob, so it
    // shows on those sides.
    const auto S = Rect(1.05f * 1.125f * d, 1.05f * 1.12f * d)
                       .withCentre({ area.getX() + 0.55f * area.getWidth(), area.getY() + 0.56f * H });
    auto shadowFill = gradient(shadow, S.getCentre(), shadow.withAlpha(0.0f),
                               { S.getX() + 0.85f * S.getWidth(), S.getY() + 0.85f * S.getHeight() });
    // The shadow stays at full strength to 0.64 of its radius, then fades over 11 stops.
    addEasedColourStops(shadowFill, 0.64f, 1.3f, 11);
    fillEllipse(g, S, shadowFill);

    fillEllipse(g, K, gradient(body, K.getBottomRight(), juce::Colours::white, centre));

    // The 0.04d inset leaves the body visible as a rim around the face.
    const auto F = K.reduced(0.04f * d);
    fillEllipse(g, F, faceGradient(F, face, knob.mirroredHighlight));

    // The pointer angle is linear in pos, so pos 0.5 points at the middle of the range, straight
    // up for this knob's range.
    const float a = startAngle + pos * (endAngle - startAngle);
    fillEllipse(g, circleAt(pointAt(centre, a, 0.315f * d), 0.042f * H), pointer);

    const int n = juce::jmax(knob.tickCount, minimumWideningTicks);
    const float mid = 0.5f * (startAngle + endAngle), step = (endAngle - startAngle) / (float)(2 * n);
    Point startAnchor, endAnchor;
    for (int j = -n; j <= n; ++j)
    {
        // Example with n = 10: dot 0 sits at 0.65d, dots ±9 at 0.70d, and dots ±10 at about
        // 0.706d.
        const float r = (0.65f + 0.05f * (float)std::abs(j) / (float)(n - 1)) * d;
        const auto unturned = pointAt(centre, mid, r);
        // The dot is an ellipse slightly wider than tall. It is laid out at the top and drawn
        // under a rotation, so its shape turns with the ring.
        const auto dotRect = Rect(0.0255f * H, 0.0225f * H).withCentre(unturned);
        // Example with n = 10 over 1.25 pi to 2.75 pi: the step is 0.075 pi, and dot -10 turns by
        // -0.75 pi to the start angle.
        const float turn = (float)j * step;
        // Saving and restoring the state keeps each dot's rotation from carrying over to the next
        // dot.
        g.saveState();
        g.addTransform(juce::AffineTransform::rotation(turn, centre.x, centre.y));
        fillEllipse(g, dotRect, dot);
        const float light = dotLight(n, pos, j);
        if (light > litThreshold)
        {
            // The lit colour is laid over the dark dot with alpha equal to its light. The glow is
            // a quarter as strong.
            fillEllipse(g, dotRect, lit.withAlpha(light));
            drawGlow(g, dotRect, lit, light / 4.0f);
        }
        g.restoreState();
        // The anchors come from the unturned position turned by the same angle, so they match
        // where the rotated dot appears.
        if (j == -n)
            startAnchor = turnedAnchor(unturned, turn, centre);
        if (j == n)
            endAnchor = turnedAnchor(unturned, turn, centre);
    }

    if (knob.showEndLabels)
        drawEndLabels(g, *this, startAnchor, endAnchor, 0.08f * d, 1.5f, juce::Justification::horizontallyCentred,
                      juce::Justification::horizontallyCentred);
}

// Draws a large soft shadow, a flat body with a white sheen, the pointer dot, and a ring of equal
// dots at one radius. This style draws no end labels.
void LookAndFeel::drawKnobStyle1(juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                                 float endAngle, CustomKnob& knob)
{
    const auto shadow = findColour(knobShadowColourId), body = findColour(knobBodyColourId),
               pointer = findColour(knobPointerColourId), dot = findColour(knobDotColourId),
               lit = findColour(knobDotLitColourId);

    const auto area = fittedArea(x, y, width, height);
    const float H = area.getHeight();
    const float d = 0.545f * H;
    const auto K = Rect(d, d).withCentre({ area.getX() + 0.5f * area.getWidth(), area.getY() + 0.5f * H });
    const auto centre = K.getCentre();

    // The shadow circle is twice the knob's diameter and centred below it at 0.62H. Its fade ends
    // about 0.99d from the centre, close to the circle's radius of d.
    const auto S = circleAt({ area.getX() + 0.5f * area.getWidth(), area.getY() + 0.62f * H }, 2.0f * d);
    auto shadowFill = gradient(shadow, S.getCentre(), shadow.withAlpha(0.0f),
                               { S.getX() + 0.85f * 2.0f * d, S.getY() + 0.85f * 2.0f * d });
    // The shadow is at full strength only to a quarter of its radius, then falls off
    // quadratically.
    addEasedColourStops(shadowFill, 0.25f, 2.0f, 11);
    fillEllipse(g, S, shadowFill);

    fillEllipse(g, K, body);

    const float x1 = knob.mirroredHighlight ? 0.7f : 0.3f, x2 = knob.mirroredHighlight ? 0.167f : 0.833f;
    auto sheen = gradient(juce::Colours::white, { K.getX() + x1 * d, K.getY() + 0.3f * d },
                          juce::Colours::white.withAlpha(0.0f), { K.getX() + x2 * d, K.getY() + 0.833f * d });
    // Power 0.5 keeps the sheen bright further out before it fades.
    addEasedColourStops(sheen, 0.0f, 0.5f, 11);
    fillEllipse(g, K, sheen);

    // The pointer and every dot share this diameter.
    const float s = 0.04905f * H;
    const float a = startAngle + pos * (endAngle - startAngle);
    fillEllipse(g, circleAt(pointAt(centre, a, 0.315f * d), s), pointer);

    const int n = juce::jmax(knob.tickCount, minimumSteppedTicks);
    const float mid = 0.5f * (startAngle + endAngle), step = (endAngle - startAngle) / (float)(2 * n);
    for (int j = -n; j <= n; ++j)
    {
        // The dots are circles, so the same top position is reused and the rotation alone places
        // each one.
        const auto dotRect = circleAt(pointAt(centre, mid, 0.77f * d), s);
        g.saveState();
        g.addTransform(juce::AffineTransform::rotation((float)j * step, centre.x, centre.y));
        fillEllipse(g, dotRect, dot);
        const float light = dotLight(n, pos, j);
        if (light > litThreshold)
        {
            fillEllipse(g, dotRect, pointer.withAlpha(light));
            drawGlow(g, dotRect, lit, light / 4.0f);
        }
        g.restoreState();
    }
}

// Draws a glow under an outer disc with a lower lip and an inner-coloured rim, a smaller knob with
// its shadow, body and face, a shaded pointer, a ring of shaded dots outside the disc, and
// optionally end labels.
void LookAndFeel::drawKnobStyle2(juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                                 float endAngle, CustomKnob& knob)
{
    const auto inner = findColour(glowInnerColourId), face = findColour(knobFaceColourId),
               shadow = findColour(knobShadowColourId), body = findColour(knobBodyColourId),
               pointer = findColour(knobPointerColourId), pointerTop = findColour(knobPointerTopColourId),
               dot = findColour(knobDotColourId), dotTop = findColour(knobDotTopColourId),
               lit = findColour(knobDotLitColourId), litTop = findColour(knobDotLitTopColourId);

    const auto area = fittedArea(x, y, width, height);
    const float H = area.getHeight();
    // Both discs are centred 53 % of the way down: the outer disc is 0.805H wide and the knob
    // 0.671H.
    const float D = 0.805f * H, E = 0.671f * H;
    const Point centre(area.getX() + 0.5f * area.getWidth(), area.getY() + 0.53f * H);
    const auto O = Rect(D, D).withCentre(centre), I = Rect(E, E).withCentre(centre);
    const float cx = centre.x;

    auto outerShadow =
        gradient(inner, { cx, O.getY() + 0.55f * D }, inner.withAlpha(0.0f), { cx, O.getY() + 1.1f * D });
    addEasedColourStops(outerShadow, 0.8f, 2.0f, 11);
    // This glow circle is 1.1D wide and placed a little below the disc, so it shows mostly
    // underneath.
    fillEllipse(g, circleAt({ cx, O.getY() + 0.56f * D }, 1.1f * D), outerShadow);

    // Drawing the body shifted down by 0.025D and then the disc on top leaves a crescent of body
    // colour as a lower lip.
    fillEllipse(g, O.translated(0.0f, 0.025f * D), body);
    fillEllipse(g, O, shadow);

    // Colour 2 covers the middle of the disc; colour 7 stays as a rim, widest at the top.
    auto ring = gradient(inner, { cx, O.getY() + 0.55f * D }, inner.withAlpha(0.0f), { cx, O.getY() + 0.011f * D });
    // The inner colour stays full to 0.83 of the ring gradient's radius of 0.539D, then fades on a
    // square-root curve.
    addEasedColourStops(ring, 0.83f, 0.5f, 21);
    fillEllipse(g, O, ring);

    // The inner shadow is centred at 0.59H, below the knob's centre at 0.53H, so it falls
    // downwards.
    const auto S = Rect(1.125f * E, 1.12f * E).withCentre({ cx, area.getY() + 0.59f * H });
    auto innerShadow = gradient(shadow, S.getCentre(), shadow.withAlpha(0.0f), { cx, S.getCentreY() + 0.56f * E });
    addEasedColourStops(innerShadow, 0.75f, 2.0f, 5);
    fillEllipse(g, S, innerShadow);

    // The body shades from its colour at the bottom to white near the top, a radius of 0.9E.
    fillEllipse(g, I, gradient(body, { cx, I.getBottom() }, juce::Colours::white, { cx, I.getY() + 0.1f * E }));

    const auto F = I.reduced(0.04f * E);
    fillEllipse(g, F, faceGradient(F, face, knob.mirroredHighlight));

    const float s = 0.045885f * H;
    const float a = startAngle + pos * (endAngle - startAngle);
    const auto P = circleAt(pointAt(centre, a, 0.315f * D), s);
    // The pointer is shaded from its top colour near the top to the pointer colour near the
    // bottom, like a lit bead.
    fillEllipse(g, P,
                gradient(pointerTop, { P.getCentreX(), P.getY() + 0.15f * s }, pointer,
                         { P.getCentreX(), P.getY() + 0.9f * s }));

    const int n = juce::jmax(knob.tickCount, minimumSteppedTicks);
    const float mid = 0.5f * (startAngle + endAngle), step = (endAngle - startAngle) / (float)(2 * n);
    const float t = 0.028175f * H;
    Point startAnchor, endAnchor;
    for (int j = -n; j <= n; ++j)
    {
        // The dots are round, so they are placed by angle without a transform. Their radius of
        // 0.5985D puts them outside the outer disc, whose radius is 0.5D.
        const auto dotCentre = pointAt(centre, mid + (float)j * step, 0.5985f * D);
        const auto R = circleAt(dotCentre, t);
        const Point top(R.getCentreX(), R.getY() + 0.15f * t), bottom(R.getCentreX(), R.getY() + 0.9f * t);
        fillEllipse(g, R, gradient(dotTop, top, dot, bottom));
        const float light = dotLight(n, pos, j);
        if (light > litThreshold)
        {
            // The lit overlay uses the same geometry, with both colours scaled by the light.
            fillEllipse(g, R, gradient(litTop.withAlpha(light), top, lit.withAlpha(light), bottom));
            drawGlow(g, R, lit, light / 4.0f);
        }
        if (j == -n)
            startAnchor = truncated(dotCentre);
        if (j == n)
            endAnchor = truncated(dotCentre);
    }

    // Right-justifying OFF makes it end at the start dot, and left-justifying MAX makes it begin
    // at the end dot. Both sit 1.75 font heights below their dots.
    if (knob.showEndLabels)
        drawEndLabels(g, *this, startAnchor, endAnchor, 0.08f * D, 1.75f, juce::Justification::right,
                      juce::Justification::left);
}

// Uses the dot ring as the value display, with no fading, and a small knob riding on the ring as
// the marker. The marker is drawn after the ring and labels so it covers them, and the rounded
// value is printed in the middle.
void LookAndFeel::drawKnobStyle3(juce::Graphics& g, int x, int y, int width, int height, float pos, float startAngle,
                                 float endAngle, CustomKnob& knob)
{
    const auto face = findColour(knobFaceColourId), shadow = findColour(knobShadowColourId),
               body = findColour(knobBodyColourId), dot = findColour(knobDotColourId),
               lit = findColour(knobDotLitColourId);

    const auto fitted = fittedArea(x, y, width, height);
    // The drawing is inset by 4 % at the top and uses 96 % of the fitted height.
    const float top = fitted.getY() + 0.04f * fitted.getHeight(), H = juce::jmax(0.0f, 0.96f * fitted.getHeight());
    const float d = 0.75f * H;
    const auto K = Rect(d, d).withCentre({ fitted.getX() + 0.5f * fitted.getWidth(), top + 0.53f * H });
    const auto centre = K.getCentre();

    const int n = juce::jmax(knob.tickCount, minimumWideningTicks);
    const float mid = 0.5f * (startAngle + endAngle), step = (endAngle - startAngle) / (float)(2 * n);
    Point startAnchor, endAnchor;
    for (int j = -n; j <= n; ++j)
    {
        const float r = (0.65f + 0.05f * (float)std::abs(j) / (float)(n - 1)) * d;
        const auto unturned = pointAt(centre, mid, r);
        const auto dotRect = Rect(0.0255f * H, 0.0225f * H).withCentre(unturned);
        const float turn = (float)j * step;
        g.saveState();
        g.addTransform(juce::AffineTransform::rotation(turn, centre.x, centre.y));
        // No fading here: a dot is either filled up to the value or not.
        if ((float)j <= (float)n * (2.0f * pos - 1.0f))
        {
            // Example with n = 10: at pos 0 only dot -10 is lit, at pos 0.25 dots up to -5 are
            // lit, and at pos 0.5 dots up to 0 are lit.
            fillEllipse(g, dotRect, lit);
            drawGlow(g, dotRect, lit, 0.25f);
        }
        else
        {
            fillEllipse(g, dotRect, dot);
        }
        g.restoreState();
        if (j == -n)
            startAnchor = turnedAnchor(unturned, turn, centre);
        if (j == n)
            endAnchor = turnedAnchor(unturned, turn, centre);
    }

    if (knob.showEndLabels)
        drawEndLabels(g, *this, startAnchor, endAnchor, 0.08f * d, 1.5f, juce::Justification::horizontallyCentred,
                      juce::Justification::horizontallyCentred);

    // The marker stops 1.2 % of the range short of either end.
    const float m = 0.17f * d;
    const float markerAngle = startAngle + (0.012f + 0.976f * pos) * (endAngle - startAngle);
    // The marker's radius follows the ring's widening: 0.65d at pos 0.5 and 0.70d at either end.
    const auto markerCentre = pointAt(centre, markerAngle, (0.65f + 0.05f * std::abs(2.0f * pos - 1.0f)) * d);
    const auto M = circleAt(markerCentre, m);

    // The shadow is about 2.28m wide and shifted 0.43m below the marker.
    const auto S = circleAt({ markerCentre.x, markerCentre.y + 0.43f * m }, 1.05f * 2.17f * m);
    auto shadowFill = gradient(shadow, S.getCentre(), shadow.withAlpha(0.0f), { S.getCentreX(), S.getBottom() });
    addEasedColourStops(shadowFill, 0.0f, 1.5f, 11);
    fillEllipse(g, S, shadowFill);

    fillEllipse(g, M, gradient(body, M.getBottomRight(), juce::Colours::white, markerCentre));

    const auto F = M.reduced(0.04f * m);
    const float hx = knob.mirroredHighlight ? 0.75f : 0.25f;
    // Unlike faceGradient, this face fades to transparent instead of to white, so the body shows
    // through at the lower edge.
    auto faceFill = gradient(face, { F.getX() + hx * F.getWidth(), F.getY() + 0.28f * F.getHeight() },
                             face.withAlpha(0.0f), { F.getX() + 0.5f * F.getWidth(), F.getY() + 1.1f * F.getHeight() });
    addEasedColourStops(faceFill, 0.0f, 0.5f, 11);
    fillEllipse(g, F, faceFill);

    // Adding 0.5 and truncating rounds a non-negative value to the nearest whole number, for
    // example 3.5 to 4 and 3.49 to 3.
    const int value = (int)(knob.getValue() + 0.5);
    g.setFont(mediumFont->withHeight(1.63f * 0.22f * d));
    g.setColour(findColour(juce::Label::textColourId));
    // The number is centred horizontally on the knob, with its baseline 0.61d below the knob's
    // top.
    g.drawSingleLineText(juce::String(value), (int)(K.getX() + 0.5f * d), (int)(K.getY() + 0.61f * d),
                         juce::Justification::horizontallyCentred);
}

} // namespace Velmora

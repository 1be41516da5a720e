#!/usr/bin/python3
"""Draws the note-length glyphs of the editors' notation font and writes Notarel.otf.

Run with Debian's system python (python3-fonttools):

    /usr/bin/python3 tools/fonts/make_notarel.py [output.otf] [--render preview.png]

The glyphs sit at the private-use code points of the Standard Music Font Layout, so the
look-and-feel can address them by code point. Units: 1000 per em, one staff space = 250;
noteheads are centred on the baseline and stems point up, as in every SMuFL font.

The vertical metrics are wide and nearly symmetric, as in the usual SMuFL fonts: a line is
3400 units high against 1000 per em. The editors draw a note-length name with a font 2.45
times as high as the area it belongs in, centred in a box 1.5 times that height from the
area's top; with these metrics the baseline lands 0.82 of the area's height below its top,
so every note glyph (notehead on the baseline, stem and flags up) stands inside the area and
the tallest, the 64th note, nearly fills it. hhea, OS/2 typo and OS/2 win metrics carry the
same values so every renderer places the glyphs alike.
"""

import math
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen

UNITS_PER_EM = 1000
SPACE = 250  # one staff space
ASCENDER = 1800
DESCENDER = -1600  # ascender - descender = 3400: a font height of h shows a staff space as h / 13.6

NOTEHEAD_W = 295  # 1.18 staff spaces
NOTEHEAD_H = 250
NOTEHEAD_TILT = math.radians(20)  # the usual upward slant of an oval notehead
SIDE_BEARING = 40
STEM_W = 50  # thicker than engraving practice (30): the glyphs are drawn about 25 pixels high
STEM_TOP = 875  # 3.5 staff spaces above the notehead centre
FLAG_SPACING = 190
FLAG_REACH = 250  # how far a flag sweeps right of the stem

KAPPA = 0.5522847498  # cubic approximation of a quarter circle


def ellipse(cx, cy, rx, ry, angle=0.0, clockwise=False):
    """A closed contour of four cubic segments, rotated by angle about its centre."""
    ca, sa = math.cos(angle), math.sin(angle)

    def tf(x, y):
        return (cx + x * ca - y * sa, cy + x * sa + y * ca)

    k = KAPPA
    # Counter-clockwise from the rightmost point.
    pts = [
        (rx, 0),
        (rx, k * ry), (k * rx, ry), (0, ry),
        (-k * rx, ry), (-rx, k * ry), (-rx, 0),
        (-rx, -k * ry), (-k * rx, -ry), (0, -ry),
        (k * rx, -ry), (rx, -k * ry), (rx, 0),
    ]
    pts = [tf(x, y) for x, y in pts]
    segs = [("M", pts[0])]
    for i in range(1, 13, 3):
        segs.append(("C", pts[i], pts[i + 1], pts[i + 2]))
    return reverse(segs) if clockwise else segs


def polygon(points):
    segs = [("M", points[0])]
    segs += [("L", p) for p in points[1:]]
    return segs


def rect(x0, y0, x1, y1):
    """Counter-clockwise rectangle."""
    return polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


def reverse(segs):
    """The same closed contour traversed the other way (a hole inside a filled contour)."""
    start = segs[0][1]
    pieces = []
    cur = start
    for s in segs[1:]:
        pieces.append((cur, s))
        cur = s[-1]
    out = [("M", cur)]
    for begin, s in reversed(pieces):
        if s[0] == "L":
            out.append(("L", begin))
        else:
            out.append(("C", s[2], s[1], begin))
    return out


def translate(segs, dx, dy):
    return [(s[0],) + tuple((p[0] + dx, p[1] + dy) for p in s[1:]) for s in segs]


def notehead_black(x0):
    return [ellipse(x0 + NOTEHEAD_W / 2, 0, NOTEHEAD_W / 2 * 0.97, NOTEHEAD_H / 2 * 0.86, NOTEHEAD_TILT)]


def notehead_half(x0):
    outer = ellipse(x0 + NOTEHEAD_W / 2, 0, NOTEHEAD_W / 2 * 0.97, NOTEHEAD_H / 2 * 0.86, NOTEHEAD_TILT)
    # The hole is narrower and slanted more steeply, leaving thick flanks and thin top and bottom.
    hole = ellipse(x0 + NOTEHEAD_W / 2, 0, NOTEHEAD_W * 0.34, NOTEHEAD_H * 0.2, math.radians(35), clockwise=True)
    return [outer, hole]


def stem(x0, top):
    right = x0 + NOTEHEAD_W - 4
    return [rect(right - STEM_W, 30, right, top)]


def flag(x_stem, y_top, drop=1.0):
    """One flag hanging from the stem's top (x_stem is the stem's right edge); drop scales its length."""
    x = x_stem
    r = FLAG_REACH
    return scale_y(polygon_from_cubics(
        (x - 2, y_top),
        [
            # outer edge: out and down in an S
            ((x + 20, y_top - 90), (x + r, y_top - 170), (x + r * 0.92, y_top - 430)),
            ((x + r * 0.88, y_top - 520), (x + r * 0.7, y_top - 600), (x + r * 0.6, y_top - 650)),
            # tip, then the inner edge back up to the stem
            ((x + r * 0.66, y_top - 590), (x + r * 0.78, y_top - 500), (x + r * 0.76, y_top - 420)),
            ((x + r * 0.72, y_top - 270), (x + 60, y_top - 220), (x - 2, y_top - 190)),
        ],
    ), y_top, drop)


def scale_y(segs, y0, factor):
    return [(s[0],) + tuple((p[0], y0 + (p[1] - y0) * factor) for p in s[1:]) for s in segs]


def polygon_from_cubics(start, cubics):
    segs = [("M", start)]
    for c1, c2, end in cubics:
        segs.append(("C", c1, c2, end))
    return segs


def note(flags, hollow=False):
    x0 = SIDE_BEARING
    head = notehead_half(x0) if hollow else notehead_black(x0)
    top = STEM_TOP + max(0, flags - 2) * 125  # more flags need a longer stem
    contours = head + stem(x0, top)
    x_stem = x0 + NOTEHEAD_W - 4
    for i in range(flags):
        # Stacked flags are shorter, so the lowest one stays clear of the notehead.
        contours.append(flag(x_stem, top - i * FLAG_SPACING, 1.0 if flags == 1 else 0.8))
    width = x0 + NOTEHEAD_W + SIDE_BEARING + (FLAG_REACH - 20 if flags else 0)
    return contours, width


def augmentation_dot():
    d = 105
    return [ellipse(30 + d / 2, 80, d / 2, d / 2)], 30 + d + 30


def stroke(centre, widths, cap_start=True, cap_end=True):
    """Outline of a variable-width stroke along a sampled centre line (points and widths)."""
    left, right = [], []
    n = len(centre)
    for i in range(n):
        x, y = centre[i]
        px, py = centre[max(i - 1, 0)]
        nx, ny = centre[min(i + 1, n - 1)]
        tx, ty = nx - px, ny - py
        ln = math.hypot(tx, ty) or 1.0
        ox, oy = -ty / ln * widths[i] / 2, tx / ln * widths[i] / 2
        left.append((x + ox, y + oy))
        right.append((x - ox, y - oy))
    return counter_clockwise(polygon(left + right[::-1]))


def counter_clockwise(segs):
    """Makes a straight-edged contour run counter-clockwise, like every filled contour here."""
    pts = [s[1] for s in segs]
    area = sum(pts[i][0] * pts[(i + 1) % len(pts)][1] - pts[(i + 1) % len(pts)][0] * pts[i][1] for i in range(len(pts)))
    return segs if area > 0 else polygon(pts[::-1])


def arc_points(cx, cy, rx, ry, a0, a1, count):
    return [
        (cx + rx * math.cos(a0 + (a1 - a0) * i / (count - 1)), cy + ry * math.sin(a0 + (a1 - a0) * i / (count - 1)))
        for i in range(count)
    ]


def digit_three():
    """The time-signature digit 3: two bowls that meet in the middle, ball terminals on the left."""
    x0, bottom, top = 30, -110, 450
    mid = bottom + (top - bottom) * 0.56
    w = 300
    # Upper bowl, from the upper left over the top and round to the middle.
    up_r = (top - mid) / 2
    upper = arc_points(x0 + w * 0.48, mid + up_r, w * 0.42, up_r, math.radians(160), math.radians(-90), 40)
    # Lower bowl, larger, from the middle round to the lower left.
    lo_r = (mid - bottom) / 2
    lower = arc_points(x0 + w * 0.5, bottom + lo_r, w * 0.5, lo_r, math.radians(90), math.radians(-200), 48)

    def widths(count, thin, thick):
        # Thickest where the bowl is vertical (its right side), thin at top and bottom.
        out = []
        for i in range(count):
            t = i / (count - 1)
            out.append(thin + (thick - thin) * math.sin(math.pi * t) ** 2)
        return out

    contours = [
        stroke(upper, widths(len(upper), 34, 78)),
        stroke(lower, widths(len(lower), 34, 92)),
        ellipse(upper[0][0] + 8, upper[0][1] - 14, 40, 40),
        ellipse(lower[-1][0] + 8, lower[-1][1] + 14, 46, 46),
    ]
    return contours, x0 + w + 30


def draw(contours, width):
    pen = T2CharStringPen(width, None)
    for segs in contours:
        for s in segs:
            if s[0] == "M":
                pen.moveTo(s[1])
            elif s[0] == "L":
                pen.lineTo(s[1])
            else:
                pen.curveTo(s[1], s[2], s[3])
        pen.closePath()
    return pen.getCharString()


def build(path):
    glyphs = {
        ".notdef": ([rect(50, 0, 450, 700), reverse(rect(100, 50, 400, 650))], 500),
        "space": ([], 150),
        "noteHalfUp": note(0, hollow=True),
        "noteQuarterUp": note(0),
        "note8thUp": note(1),
        "note16thUp": note(2),
        "note32ndUp": note(3),
        "note64thUp": note(4),
        "augmentationDot": augmentation_dot(),
        "timeSig3": digit_three(),
    }
    cmap = {
        0x20: "space",
        0xE1D3: "noteHalfUp",
        0xE1D5: "noteQuarterUp",
        0xE1D7: "note8thUp",
        0xE1D9: "note16thUp",
        0xE1DB: "note32ndUp",
        0xE1DD: "note64thUp",
        0xE1E7: "augmentationDot",
        0xE083: "timeSig3",
    }
    order = list(glyphs.keys())
    fb = FontBuilder(UNITS_PER_EM, isTTF=False)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    charstrings = {name: draw(*glyphs[name]) for name in order}
    fb.setupCFF("Notarel-Regular", {"FullName": "Notarel", "FamilyName": "Notarel", "Weight": "Regular"},
                charstrings, {})
    metrics = {}
    for name in order:
        contours, width = glyphs[name]
        lsb = 0
        if contours:
            lsb = int(math.floor(min(p[0] for segs in contours for s in segs for p in s[1:])))
        metrics[name] = (int(round(width)), lsb)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENDER, descent=DESCENDER, lineGap=0)
    fb.setupNameTable({
        "familyName": "Notarel",
        "styleName": "Regular",
        "uniqueFontIdentifier": "Velmora: Notarel Regular 1.0",
        "fullName": "Notarel",
        "psName": "Notarel-Regular",
        "version": "Version 1.000",
        "copyright": "Copyright Velmora",
    })
    fb.setupOS2(
        version=4,
        sTypoAscender=ASCENDER, sTypoDescender=DESCENDER, sTypoLineGap=0,
        usWinAscent=ASCENDER, usWinDescent=-DESCENDER,
        sxHeight=250, sCapHeight=875, fsSelection=0x40 | 0x80,  # REGULAR, USE_TYPO_METRICS
        achVendID="VLMR", usWeightClass=400,
    )
    fb.setupPost()
    fb.save(path)


def render(font_path, png_path):
    """Draws every glyph large with FreeType (through PIL) so a person can look at it."""
    from PIL import Image, ImageDraw, ImageFont

    # FreeType sizes by the em; JUCE sizes a font by ascender - descender, so a JUCE height of
    # 240 pixels is an em of 120 here.
    line = 240
    size = line * UNITS_PER_EM // (ASCENDER - DESCENDER)
    font = ImageFont.truetype(font_path, size)
    texts = ["\ue1d3", "\ue1d5", "\ue1d7", "\ue1d9", "\ue1db", "\ue1dd", "\ue1e7", "\ue083",
             "\ue1d5 \ue1e7", "\ue1d7 \ue083", "\ue1dd \ue1e7"]
    cell_w, cell_h = 220, line + 10
    cols = 6
    rows = (len(texts) + cols - 1) // cols
    img = Image.new("RGB", (cell_w * cols, cell_h * rows), "white")
    d = ImageDraw.Draw(img)
    for i, t in enumerate(texts):
        x, y = (i % cols) * cell_w, (i // cols) * cell_h
        d.rectangle([x + 2, y + 2, x + cell_w - 3, y + cell_h - 3], outline=(200, 200, 200))
        baseline = y + 5 + line * ASCENDER / (ASCENDER - DESCENDER)
        d.line([x + 2, baseline, x + cell_w - 3, baseline], fill=(255, 180, 180))
        d.line([x + 2, y + 5 + line / 2, x + cell_w - 3, y + 5 + line / 2], fill=(180, 180, 255))
        d.text((x + 20, baseline), t, font=font, fill="black", anchor="ls")
    img.save(png_path)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "..", "plugins", "shared-resources", "Notarel.otf")
    png = None
    args = list(argv)
    if "--render" in args:
        i = args.index("--render")
        png = args[i + 1]
        del args[i:i + 2]
    if args:
        out = args[0]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    build(out)
    if png:
        render(out, png)


if __name__ == "__main__":
    main(sys.argv[1:])

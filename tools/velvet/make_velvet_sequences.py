#!/usr/bin/env python3
"""Writes the velvet-noise decorrelator's sequence table, Source/Utils/DSP/IvnDecorrelationTables.inc.

64 sequences of 15 taps over 30 ms. Tap 0 sits at 0 ms; tap k (1 to 14) lies in the k-th 2 ms segment, between
0.2 ms and 1.15 ms into it (the last tap no later than 27.12 ms). The squared gains of each sequence sum to 1, so
every decorrelator keeps the signal's power; the signs are random from tap to tap and no two sequences share a
sign pattern; the first three taps carry most of the energy and the later ones decay to a few thousandths.

Sequences 0 and 1 are fixed; the others are drawn here from a seeded generator, so the output never changes.
Standard library only:

    /usr/bin/python3 tools/velvet/make_velvet_sequences.py            # rewrites the table
    /usr/bin/python3 tools/velvet/make_velvet_sequences.py --check    # fails when the table differs
"""

import math
import os
import random
import sys

NUM_SEQUENCES = 64
NUM_TAPS = 15
LAST_TAP_LIMIT_MS = 27.12

FIXED = [
    (
        [0.488228, -0.759648, -0.392101, -0.157755, 0.0582463, 0.0330062, -0.0199799, -0.0141977, -0.00851141,
         0.0228155, 0.0137003, 0.00774968, -0.00140646, 0.0030142, 0.00186481],
        [0.0, 1.00002, 2.98952, 5.04659, 6.20219, 9.14794, 10.2062, 12.5143, 14.8911, 16.2289, 18.7191, 20.5436,
         22.4762, 24.7153, 26.6872],
    ),
    (
        [0.500896, -0.714572, -0.464396, 0.0822084, -0.115292, -0.0371877, -0.0214421, -0.014771, -0.00847825,
         0.0205999, 0.0145646, -0.00205345, -0.00140451, -0.000802845, -0.000590508],
        [0.0, 0.810028, 2.41639, 5.14998, 6.20002, 8.20014, 10.5505, 13.1491, 14.9046, 16.6035, 18.5015, 20.5228,
         22.7625, 24.6428, 26.5613],
    ),
]


def window_ms(tap):
    """The interval tap (1 to 14) must lie in."""
    low = 2.0 * (tap - 1) + 0.2
    high = 2.0 * (tap - 1) + 1.15
    if tap == NUM_TAPS - 1:
        high = min(high, LAST_TAP_LIMIT_MS)
    return low, high


def literal(value):
    """The shortest text that reads back as the same single-precision value (9 significant digits suffice)."""
    text = "%.9g" % value
    if "e" not in text and "." not in text:
        text += ".0"
    return text


def follows_rules(gains, delays):
    if delays[0] != 0.0:
        return False
    for tap in range(1, NUM_TAPS):
        low, high = window_ms(tap)
        if not low <= delays[tap] <= high:
            return False
    energy = sum(g * g for g in gains)
    if abs(energy - 1.0) > 1e-6:
        return False
    if not 0.46 <= abs(gains[0]) <= 0.86:
        return False
    if sum(g * g for g in gains[:3]) < 0.9:
        return False
    if any(abs(g) >= 0.01 for g in gains[12:]):
        return False
    if any(g == 0.0 for g in gains):
        return False
    return any(g > 0 for g in gains) and any(g < 0 for g in gains)


def draw_sequence(rng):
    delays = [0.0]
    for tap in range(1, NUM_TAPS):
        low, high = window_ms(tap)
        delays.append(float(literal(low + (high - low) * rng.random())))

    # A steep fall over the first three taps, then a slow exponential tail.
    first = 0.48 + 0.36 * rng.random()
    weights = []
    for tap in range(1, NUM_TAPS):
        envelope = 1.0 if tap == 1 else 0.6 if tap == 2 else 0.2 * math.exp(-0.4 * (tap - 3))
        weights.append(envelope * (0.6 + 0.8 * rng.random()))
    scale = math.sqrt((1.0 - first * first) / sum(w * w for w in weights))
    magnitudes = [first] + [w * scale for w in weights]
    gains = [m if rng.random() < 0.5 else -m for m in magnitudes]
    return [float(literal(g)) for g in gains], delays


def sequences():
    rng = random.Random(20240611)
    result = [(list(g), list(d)) for g, d in FIXED]
    patterns = {tuple(g > 0 for g in gains) for gains, _ in result}
    while len(result) < NUM_SEQUENCES:
        gains, delays = draw_sequence(rng)
        pattern = tuple(g > 0 for g in gains)
        if pattern in patterns or not follows_rules(gains, delays):
            continue
        patterns.add(pattern)
        result.append((gains, delays))
    for gains, delays in result:
        assert follows_rules(gains, delays), (gains, delays)
    return result


def table_text():
    lines = [
        "// Written by tools/velvet/make_velvet_sequences.py: edit the script, not this file.",
        "// 64 velvet-noise sequences of 15 taps, indexed by sequence * 15 + tap: the tap gains, then right after",
        "// them the tap delays in milliseconds.",
        "",
        "// clang-format off",
        "static constexpr float velvetSequenceTable[2 * 64 * 15] = {",
    ]
    all_sequences = sequences()
    for part, name in ((0, "gains"), (1, "delays (ms)")):
        lines.append("    // " + name)
        for index, sequence in enumerate(all_sequences):
            values = ", ".join(literal(v) + "f" for v in sequence[part])
            lines.append("    " + values + ",  // " + str(index))
    lines.append("};")
    lines.append("// clang-format on")
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, "..", "..", "Source", "Utils", "DSP", "IvnDecorrelationTables.inc")
    text = table_text()
    if "--check" in sys.argv[1:]:
        with open(target, encoding="utf-8") as f:
            if f.read() != text:
                print("IvnDecorrelationTables.inc differs from what the generator writes")
                return 1
        print("IvnDecorrelationTables.inc matches the generator")
        return 0
    with open(target, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())

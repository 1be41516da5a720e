#pragma once

namespace orvane::playback_view_model
{

// Numbers in preset descriptions and saved states are read as the "C" locale reads them, whatever locale the
// host process has set: a host that calls setlocale(LC_ALL, "") under a locale with a decimal comma would
// otherwise read "0.7071" as 0. None of these allocate, and any thread may call them.

/** Reads a number like strtod in the "C" locale: leading white space, an optional sign, then decimal digits
    with an optional '.' and exponent, a hexadecimal number after "0x", "inf", "infinity" or "nan" (any case).
    Reading stops at the first character that does not fit and *end (when given) points there; text without a
    number reads 0 with *end = text. A magnitude beyond the range of double reads as an infinity of its sign,
    one below it as 0. A null text reads 0. */
double parseDecimal(const char* text, const char** end);

/** parseDecimal without the end pointer. */
double parseDecimal(const char* text);

/** The same rules read straight into a float, like strtof: beyond the range of float gives an infinity. */
float parseDecimalFloat(const char* text, const char** end = nullptr);

/** Reads an unsigned hexadecimal number like strtoul(text, &end, 16) in the "C" locale: leading white space,
    an optional sign (a '-' negates the value modulo 2^64, as strtoul does), an optional "0x" prefix, then hex
    digits; a value beyond 64 bits reads as the largest one. Answers false, leaving value 0, when there are no
    digits. */
bool parseUnsignedHex(const char* text, unsigned long long& value, const char** end = nullptr);

} // namespace orvane::playback_view_model

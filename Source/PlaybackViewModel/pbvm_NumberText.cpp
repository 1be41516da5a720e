#include "Source/PlaybackViewModel/pbvm_NumberText.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace orvane::playback_view_model
{

namespace
{

// The white space of the "C" locale; isspace would follow the process locale.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char* skipBlanks(const char* p)
{
    while (isBlank(*p))
        ++p;
    return p;
}

// std::from_chars leaves the value unset when it is out of range. Out of range means the number's exponent is
// far from 0, so the position of its first significant digit plus its written exponent tells an overflow (far
// above 0) from an underflow (far below) without computing the value.
bool tooLarge(const char* first, const char* last, bool hex)
{
    long long integerDigits = 0, leadingFractionZeros = 0;
    bool significant = false, afterPoint = false;
    const char* p = first;
    for (; p < last; ++p)
    {
        if (*p == '.')
        {
            afterPoint = true;
            continue;
        }
        if (!(hex ? isHexDigit(*p) : isDecimalDigit(*p)))
            break;
        if (*p != '0')
            significant = true;
        if (!significant && afterPoint)
            ++leadingFractionZeros;
        else if (significant && !afterPoint)
            ++integerDigits;
    }

    long long exponent = 0;
    if (p < last && (hex ? (*p == 'p' || *p == 'P') : (*p == 'e' || *p == 'E')))
    {
        ++p;
        const bool negative = p < last && *p == '-';
        if (p < last && (*p == '-' || *p == '+'))
            ++p;
        for (; p < last && isDecimalDigit(*p); ++p)
            if (exponent < 1000000000000LL)
                exponent = exponent * 10 + (*p - '0');
        if (negative)
            exponent = -exponent;
    }

    // A hex digit weighs four binary places against the binary exponent.
    const long long digitWeight = hex ? 4 : 1;
    const long long position = integerDigits > 0 ? integerDigits : -leadingFractionZeros;
    return position * digitWeight + exponent > 0;
}

template <typename T> T parseNumber(const char* text, const char** end)
{
    if (end != nullptr)
        *end = text;
    if (text == nullptr)
        return T(0);

    const char* p = skipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    // from_chars takes a '-' of its own; a second sign is no number.
    if (*p == '+' || *p == '-')
        return T(0);

    const char* last = p + std::strlen(p);
    T value = T(0);
    std::from_chars_result result { p, std::errc() };
    bool hex = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        // "0x" needs a hex digit (or a point and one) after it; otherwise the number is the "0" alone.
        if (isHexDigit(p[2]) || (p[2] == '.' && isHexDigit(p[3])))
        {
            hex = true;
            result = std::from_chars(p + 2, last, value, std::chars_format::hex);
        }
        else
        {
            result = { p + 1, std::errc() };
        }
    }
    else
    {
        result = std::from_chars(p, last, value, std::chars_format::general);
        if (result.ptr == p)
            return T(0);
    }

    if (result.ec == std::errc::result_out_of_range)
        value = tooLarge(hex ? p + 2 : p, result.ptr, hex) ? std::numeric_limits<T>::infinity() : T(0);
    if (end != nullptr)
        *end = result.ptr;
    return negative ? -value : value;
}

} // namespace

double parseDecimal(const char* text, const char** end)
{
    return parseNumber<double>(text, end);
}

double parseDecimal(const char* text)
{
    return parseNumber<double>(text, nullptr);
}

float parseDecimalFloat(const char* text, const char** end)
{
    return parseNumber<float>(text, end);
}

bool parseUnsignedHex(const char* text, unsigned long long& value, const char** end)
{
    value = 0;
    if (end != nullptr)
        *end = text;
    if (text == nullptr)
        return false;

    const char* p = skipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isHexDigit(p[2]))
        p += 2;

    unsigned long long parsed = 0;
    const auto result = std::from_chars(p, p + std::strlen(p), parsed, 16);
    if (result.ptr == p)
        return false;
    if (result.ec == std::errc::result_out_of_range)
        value = std::numeric_limits<unsigned long long>::max();
    else
        value = negative ? 0ull - parsed : parsed;
    if (end != nullptr)
        *end = result.ptr;
    return true;
}

} // namespace orvane::playback_view_model

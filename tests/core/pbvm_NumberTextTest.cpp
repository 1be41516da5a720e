// Numbers in preset descriptions and saved states read as the "C" locale reads them, under any process locale.
// The reference is the C library's own conversion under the "C" locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommaLocale.h"
#include "Source/PlaybackViewModel/pbvm_NumberText.h"

using namespace orvane::playback_view_model;

namespace
{

// Texts a description or a state may hold, well-formed or not.
const std::vector<std::string> decimalTexts { "0.7071",
                                              "-0.5",
                                              "-12.5",
                                              "60.5",
                                              "5.33333349",
                                              "4000",
                                              "  7",
                                              "\t\n\v\f\r3.25",
                                              "12abc",
                                              "12.5.6",
                                              "abc",
                                              "",
                                              ".",
                                              "5.",
                                              ".5",
                                              "-.5e1",
                                              "1e3",
                                              "1E-3",
                                              "2.5e",
                                              "2.5e+",
                                              "1e+2x",
                                              "+4",
                                              "+-4",
                                              "--4",
                                              "- 4",
                                              "1,5",
                                              "0x1A",
                                              "0X1a.8p1",
                                              "0x",
                                              "0xg",
                                              "0x.8",
                                              "-0x10",
                                              "inf",
                                              "-Infinity",
                                              "INFx",
                                              "nan",
                                              "-NaN",
                                              "nanny",
                                              "1e400",
                                              "-1e400",
                                              "1e-400",
                                              "1e-310",
                                              "1e-40",
                                              "123456789012345678901234567890",
                                              "0.000000000000000000000000000001",
                                              "1e39",
                                              "-1e39",
                                              "1e-50",
                                              std::string(400, '9'),
                                              "0." + std::string(400, '0') + "1",
                                              "1" + std::string(350, '0') + "e-40" };

// One reference result: the value and the number of characters the conversion consumed, taken as
// end minus start.
struct Read
{
    double value;
    long consumed;
};

// Any two NaNs count as equal. Otherwise the values must compare equal and have the same sign bit,
// so -0.0 and 0.0 count as different.
bool sameNumber(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// Switches the process to the "C" locale and records what strtof or strtod gives for each text.
// The locale is left as "C", and the caller sets the one under test afterwards. A strtof result
// widens to double without change.
std::vector<Read> referenceDecimals(bool asFloat)
{
    std::vector<Read> reads;
    std::setlocale(LC_ALL, "C");
    for (const auto& text : decimalTexts)
    {
        char* end = nullptr;
        const double value = asFloat ? std::strtof(text.c_str(), &end) : std::strtod(text.c_str(), &end);
        reads.push_back({ value, static_cast<long>(end - text.c_str()) });
    }
    return reads;
}

// Both reference tables are built before switching to where, because building them sets the "C"
// locale. parseDecimal and parseDecimalFloat must each match the reference value and the consumed
// count for every text.
void expectReadsLikeTheCLocale(const std::string& where)
{
    const auto doubles = referenceDecimals(false);
    const auto floats = referenceDecimals(true);
    std::setlocale(LC_ALL, where.c_str());
    for (size_t i = 0; i < decimalTexts.size(); ++i)
    {
        const char* text = decimalTexts[i].c_str();
        const char* end = nullptr;
        const double d = parseDecimal(text, &end);
        EXPECT_TRUE(sameNumber(d, doubles[i].value)) << '"' << text << "\" read " << d << ", not " << doubles[i].value;
        EXPECT_EQ(end - text, doubles[i].consumed) << '"' << text << '"';
        const float f = parseDecimalFloat(text, &end);
        EXPECT_TRUE(sameNumber(f, floats[i].value)) << '"' << text << "\" read " << f << ", not " << floats[i].value;
        EXPECT_EQ(end - text, floats[i].consumed) << '"' << text << '"';
    }
}

// Hex inputs cover a prefix in either case, leading whitespace, a sign, a bare "0x", no digits,
// trailing junk, and more digits than unsigned long holds.
const std::vector<std::string> hexTexts {
    "FF842121", "0xFF0040D0", "0XFF0040D0", "  ff", "\tA", "-1",   "-0",
    "+a",       "zz",         "0xzz",       "0x",   "",    "12g4", "FFFFFFFFFFFFFFFFF"
};

// The reference comes from strtoul in base 16 under "C". A read is expected to succeed exactly
// when strtoul consumed at least one character.
void expectHexReadsLikeTheCLocale(const std::string& where)
{
    std::vector<std::pair<unsigned long, long>> reference;
    std::setlocale(LC_ALL, "C");
    for (const auto& text : hexTexts)
    {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text.c_str(), &end, 16);
        reference.emplace_back(value, static_cast<long>(end - text.c_str()));
    }
    std::setlocale(LC_ALL, where.c_str());
    for (size_t i = 0; i < hexTexts.size(); ++i)
    {
        const char* text = hexTexts[i].c_str();
        // The value is seeded with 123, so the check against strtoul's 0 shows that
        // parseUnsignedHex writes the value even when it finds nothing.
        unsigned long long value = 123;
        const char* end = nullptr;
        const bool found = parseUnsignedHex(text, value, &end);
        EXPECT_EQ(found, reference[i].second > 0) << '"' << text << '"';
        EXPECT_EQ(value, reference[i].first) << '"' << text << '"';
        EXPECT_EQ(end - text, reference[i].second) << '"' << text << '"';
    }
}

} // namespace

// The name is copied into a std::string because a later setlocale call may overwrite the buffer it
// returns. The locale is restored after both checks.
TEST(NumberText, ReadsLikeTheCLibraryUnderTheCLocale)
{
    const std::string before = std::setlocale(LC_ALL, nullptr);
    expectReadsLikeTheCLocale("C");
    expectHexReadsLikeTheCLocale("C");
    std::setlocale(LC_ALL, before.c_str());
}

// A null text reads 0 and sets end to null. With no end pointer given it still reads 0.
// parseUnsignedHex answers false and resets the value from 5 to 0.
TEST(NumberText, NullTextReadsZero)
{
    const char* end = "unchanged";
    EXPECT_EQ(parseDecimal(nullptr, &end), 0.0);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(parseDecimal(nullptr), 0.0);
    unsigned long long value = 5;
    EXPECT_FALSE(parseUnsignedHex(nullptr, value));
    EXPECT_EQ(value, 0u);
}

class NumberTextUnderCommaLocale : public velmora_test::CommaLocaleTest
{
};

// The fixture's comma locale is passed by name, so the C-library references are compared against
// reads made under that locale.
TEST_F(NumberTextUnderCommaLocale, ReadsLikeTheCLocale)
{
    expectReadsLikeTheCLocale(locale->name());
    expectHexReadsLikeTheCLocale(locale->name());
}

// Under the comma locale, "1,5" still stops at the comma: it reads 1, and end is left pointing at
// ",5".
TEST_F(NumberTextUnderCommaLocale, ReadsThePointAndNotTheComma)
{
    EXPECT_EQ(parseDecimal("0.7071"), 0.7071);
    EXPECT_EQ(parseDecimalFloat("-12.5"), -12.5f);
    const char* end = nullptr;
    EXPECT_EQ(parseDecimal("1,5", &end), 1.0) << "a comma ends the number, as it does in the C locale";
    EXPECT_STREQ(end, ",5");
}

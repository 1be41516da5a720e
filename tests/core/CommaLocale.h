#pragma once

// A host may call setlocale(LC_ALL, "") at start, so a plug-in can run under a locale whose numbers have a
// decimal comma. Tests of number reading switch the process to such a locale for their duration.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>

namespace velmora_test
{

/** Switches every category of the C locale to one with a decimal comma, if the machine has one, and restores the
    former locale when it ends. scripts/setup generates de_DE.UTF-8. */
class ScopedCommaLocale
{
public:
    ScopedCommaLocale()
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        previous = current != nullptr ? current : "C";
        for (const char* candidate : { "de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8",
                                       "es_ES.UTF-8", "it_IT.UTF-8", "ru_RU.UTF-8" })
        {
            if (std::setlocale(LC_ALL, candidate) != nullptr && std::localeconv()->decimal_point[0] == ',')
            {
                active = candidate;
                return;
            }
        }
        std::setlocale(LC_ALL, previous.c_str());
    }
    ~ScopedCommaLocale() { std::setlocale(LC_ALL, previous.c_str()); }

    ScopedCommaLocale(const ScopedCommaLocale&) = delete;
    ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;

    /** The locale in force, or empty when the machine has none with a decimal comma. */
    const std::string& name() const { return active; }

private:
    std::string previous;
    std::string active;
};

/** Runs each test under a decimal-comma locale. Without one the test is skipped with a message, or fails where
    VELMORA_REQUIRE_COMMA_LOCALE is set (scripts/test sets it: CI must run these tests). */
class CommaLocaleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        locale = std::make_unique<ScopedCommaLocale>();
        if (locale->name().empty())
        {
            if (std::getenv("VELMORA_REQUIRE_COMMA_LOCALE") != nullptr)
                FAIL() << "no locale with a decimal comma on this machine; scripts/setup generates de_DE.UTF-8";
            GTEST_SKIP() << "no locale with a decimal comma on this machine (scripts/setup generates de_DE.UTF-8)";
        }
        // The locale really bites: the C library's own conversion now stops at the point.
        ASSERT_EQ(std::strtod("0.5", nullptr), 0.0) << locale->name();
    }
    void TearDown() override { locale.reset(); }

    std::unique_ptr<ScopedCommaLocale> locale;
};

} // namespace velmora_test

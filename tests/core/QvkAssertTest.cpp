/*
 * Checks how the QVK_CHECK macros and reportAssertion report a failed condition on standard error,
 * and what each level does after reporting. Two helpers in the anonymous namespace hold checks at
 * fixed places, so the expected report can name their line and signature. Parameterized suites
 * pass paths and numeric levels straight to reportAssertion and compare the "in file" line or the
 * first line. Other tests cover the Error level's AssertionException, the Fatal level's abort, the
 * 1023-character cut of printed messages, and how the exception keeps its message through copy and
 * assignment. Each test starts the stderr capture before the call and reads it once afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "assert/QvkAssert.h"

using namespace qvk::assert;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

// The first test expects this check's exact line number and this function's exact signature, so
// moving the check or changing the signature breaks that test.
int checkedIncrement(int value)
{
    QVK_CHECK(value >= 0);
    return value + 1;
}

int checkedWithMessage(int value)
{
    QVK_CHECK_MSG(value >= 0, "value must not be negative");
    return value + 1;
}

} // namespace

TEST(QvkAssert, FailedCheckWritesThreeLinesAndCarriesOn)
{
    CaptureStderr();
    // A failing Debug-level check only reports, and the function carries on: -5 + 1 gives -4.
    const int result = checkedIncrement(-5);
    const std::string report = GetCapturedStderr();

    EXPECT_EQ(result, -4);
    // The first line names the expression and the level, the second gives the file without
    // directories, and the third gives the function signature as the compiler spells it for the
    // anonymous namespace.
    const std::string expected = "Assertion 'value >= 0' failed (DEBUG)\n"
                                 "  in file QvkAssertTest.cpp, line 16\n"
                                 "  function: int {anonymous}::checkedIncrement(int)\n";
    EXPECT_EQ(report, expected);
}

TEST(QvkAssert, HoldingCheckWritesNothing)
{
    CaptureStderr();
    EXPECT_EQ(checkedIncrement(3), 4);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(QvkAssert, MessageAddsMessageLineAndEmptyLine)
{
    CaptureStderr();
    // The message variant also carries on: -1 + 1 gives 0.
    EXPECT_EQ(checkedWithMessage(-1), 0);
    const std::string report = GetCapturedStderr();
    const std::string tail = "  function: int {anonymous}::checkedWithMessage(int)\n"
                             "  with message: value must not be negative\n\n";
    // The test stops here if the report is shorter than the tail, since the unsigned subtraction
    // below would otherwise wrap.
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
    // rfind with start position 0 can only match at index 0, so this checks that the report begins
    // with the assertion line.
    EXPECT_EQ(report.rfind("Assertion 'value >= 0' failed (DEBUG)\n", 0), 0u);
}

// A path handed to reportAssertion, paired with the file name expected after "in file".
struct PathCase
{
    const char* path;
    const char* printed;
};

class QvkAssertPath : public testing::TestWithParam<PathCase>
{
};

TEST_P(QvkAssertPath, FileIsCutAfterTheLastSeparatorOfEitherKind)
{
    CaptureStderr();
    reportAssertion(GetParam().path, 7, "void f()", "x", Debug);
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find(std::string("  in file ") + GetParam().printed + ", line 7\n"), std::string::npos) << report;
}

// The cut comes after whichever kind of separator is last. A path that ends in a separator prints
// an empty name, and a path with no separator prints whole.
INSTANTIATE_TEST_SUITE_P(Paths, QvkAssertPath,
                         testing::Values(PathCase { "C:\\src\\dsp\\Signals.cpp", "Signals.cpp" },
                                         PathCase { "/home/dev/src/Signals.cpp", "Signals.cpp" },
                                         PathCase { "a\\b/c.cpp", "c.cpp" }, PathCase { "a/b\\c.cpp", "c.cpp" },
                                         PathCase { "ends\\", "" }, PathCase { "ends/", "" },
                                         PathCase { "plain.cpp", "plain.cpp" }));

// The compiler gives a check site the path it was handed, here an absolute one of the build machine: the report
// carries the file's name and none of its directories.
TEST(QvkAssert, CheckSiteReportsItsFileNameWithoutTheBuildPath)
{
    const std::string path = __FILE__;
    // If __FILE__ had no directory, there would be nothing to strip and the check below would
    // prove nothing.
    ASSERT_NE(path.find('/'), std::string::npos) << "this build hands the compiler a path";
    CaptureStderr();
    // The path is not empty, so this check fails and writes a report.
    QVK_CHECK(path.empty());
    const std::string report = GetCapturedStderr();
    EXPECT_NE(report.find("  in file QvkAssertTest.cpp, line "), std::string::npos) << report;
    // The prefix up to the last '/' is the directory part, and it must appear nowhere in the
    // report.
    EXPECT_EQ(report.find(path.substr(0, path.rfind('/'))), std::string::npos) << report;
}

namespace
{

// A numeric level and the first report line expected for it.
struct LevelCase
{
    int level;
    const char* firstLine;
};

class QvkAssertLevel : public testing::TestWithParam<LevelCase>
{
};

} // namespace

TEST_P(QvkAssertLevel, FirstLineNamesTheLevelAndReturns)
{
    CaptureStderr();
    reportAssertion("f.cpp", 1, "void f()", "a == b", GetParam().level);
    const std::string report = GetCapturedStderr();
    EXPECT_EQ(report.substr(0, report.find('\n') + 1), GetParam().firstLine);
}

// Levels 32 and 64 print a name. Any other value, including zero and negatives, prints as "level =
// N".
INSTANTIATE_TEST_SUITE_P(Levels, QvkAssertLevel,
                         testing::Values(LevelCase { 32, "Assertion 'a == b' failed (WARNING)\n" },
                                         LevelCase { 64, "Assertion 'a == b' failed (DEBUG)\n" },
                                         LevelCase { 100, "Assertion 'a == b' failed (level = 100)\n" },
                                         LevelCase { 0, "Assertion 'a == b' failed (level = 0)\n" },
                                         LevelCase { -3, "Assertion 'a == b' failed (level = -3)\n" }));

TEST(QvkAssert, ErrorLevelThrowsWithMessage)
{
    CaptureStderr();
    try
    {
        // The Error level writes its report and then throws. The "%s" format with "broken" becomes
        // what(), and the file, line and expression are carried as fields.
        reportAssertion("f.cpp", 12, "void f()", "ok", Error, "%s", "broken");
        // This only runs if nothing was thrown; it ends the capture before FAIL.
        GetCapturedStderr();
        FAIL() << "expected an AssertionException";
    }
    catch (const AssertionException& e)
    {
        // The capture started before the throw is read here, in the handler.
        const std::string report = GetCapturedStderr();
        EXPECT_STREQ(e.what(), "broken");
        EXPECT_STREQ(e.file, "f.cpp");
        EXPECT_EQ(e.line, 12);
        EXPECT_STREQ(e.expression, "ok");
        EXPECT_NE(report.find("(ERROR)"), std::string::npos);
    }
}

TEST(QvkAssert, ErrorLevelWithoutMessageThrowsEmptyText)
{
    CaptureStderr();
    EXPECT_THROW(
        {
            try
            {
                // Level 200 with no format arguments still throws, and what() is then empty text.
                reportAssertion("f.cpp", 1, "void f()", "ok", 200);
            }
            catch (const AssertionException& e)
            {
                EXPECT_STREQ(e.what(), "");
                // Rethrowing lets EXPECT_THROW check the exception type after the text has been
                // checked.
                throw;
            }
        },
        AssertionException);
    GetCapturedStderr();
}

TEST(QvkAssertDeathTest, FatalLevelAborts)
{
    // EXPECT_DEATH runs the call in a child process and matches the pattern against its stderr.
    // The parentheses are escaped because they would otherwise group in the regular expression.
    EXPECT_DEATH(reportAssertion("f.cpp", 1, "void f()", "ok", Fatal), "failed \\(FATAL\\)");
}

TEST(QvkAssert, ReportCutsMessageTo1023Characters)
{
    const std::string longMessage(2000, 'm');
    CaptureStderr();
    reportAssertion("f.cpp", 1, "void f()", "x", Debug, "%s", longMessage.c_str());
    const std::string report = GetCapturedStderr();
    // Of the 2000 characters, only the first 1023 are printed, followed by the line's newline and
    // an empty line.
    const std::string line = "  with message: " + std::string(1023, 'm') + "\n\n";
    ASSERT_GE(report.size(), line.size());
    EXPECT_EQ(report.substr(report.size() - line.size()), line);
}

struct MessageLengthCase
{
    size_t length;
};

class AssertionExceptionMessage : public testing::TestWithParam<size_t>
{
};

// The lengths around 1023 show that the exception, unlike the printed report, keeps the whole
// message.
TEST_P(AssertionExceptionMessage, KeepsMessageWholeThroughCopies)
{
    const std::string message(GetParam(), 'q');
    AssertionException original("f.cpp", 3, "void f()", "x", message.c_str());
    EXPECT_EQ(std::string(original.what()), message);

    AssertionException copy(original);
    EXPECT_EQ(std::string(copy.what()), message);
    // Distinct pointers show that the copy holds its own text buffer.
    EXPECT_NE(copy.what(), original.what()); // own copy, not shared
    EXPECT_STREQ(copy.function, "void f()");

    AssertionException assigned("g.cpp", 1, "void g()", "y", "short");
    // Assignment replaces the message and every field, so the file becomes "f.cpp" instead of
    // "g.cpp".
    assigned = copy;
    EXPECT_EQ(std::string(assigned.what()), message);
    EXPECT_STREQ(assigned.file, "f.cpp");
}

INSTANTIATE_TEST_SUITE_P(Lengths, AssertionExceptionMessage, testing::Values(0u, 1u, 1022u, 1023u, 1024u, 2000u));

TEST(AssertionException, MissingMessageIsEmptyText)
{
    // A null message gives an empty what(), not a null pointer.
    AssertionException e("f.cpp", 1, "void f()", "x", nullptr);
    EXPECT_STREQ(e.what(), "");
}

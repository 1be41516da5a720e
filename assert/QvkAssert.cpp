/*
 * Formats failed-check reports, writes them to standard error, and then returns, throws or aborts
 * depending on the level. reportAssertion formats the message and trims the path to a file name,
 * then passes the report to defaultAssertionHandler. For Error-level reports the handler throws an
 * AssertionException, which owns a copy of the message in its inline buffer or on the heap. The
 * file, function and expression pointers are stored without copying, so they must outlive the
 * exception.
 */
#include "assert/QvkAssert.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qvk::assert
{

AssertionException::AssertionException(const char* file_, int line_, const char* function_, const char* expression_,
                                       const char* message) noexcept
    : file(file_), line(line_), function(function_), expression(expression_)
{
    setMessage(message);
}

// The message is copied again rather than the heap pointer shared, so each destructor frees only
// its own text.
AssertionException::AssertionException(const AssertionException& other) noexcept
    : std::exception(other), file(other.file), line(other.line), function(other.function), expression(other.expression)
{
    setMessage(other.what());
}

AssertionException& AssertionException::operator=(const AssertionException& other) noexcept
{
    // Without this guard, freeMessage would clear the text that setMessage then reads through
    // other.what().
    if (this != &other)
    {
        freeMessage();
        file = other.file;
        line = other.line;
        function = other.function;
        expression = other.expression;
        setMessage(other.what());
    }
    return *this;
}

AssertionException::~AssertionException()
{
    freeMessage();
}

const char* AssertionException::what() const noexcept
{
    return onHeap ? heapText : inlineText;
}

void AssertionException::setMessage(const char* message) noexcept
{
    if (message == nullptr)
        message = "";

    const size_t length = std::strlen(message);
    // A 1023-character text stays inline; one of 1024 or more goes to the heap and falls back to
    // inline truncation only if malloc fails.
    if (length > static_cast<size_t>(inlineCapacity))
    {
        if (auto* copy = static_cast<char*>(std::malloc(length + 1)))
        {
            std::memcpy(copy, message, length + 1);
            heapText = copy;
            onHeap = 1;
            return;
        }
    }

    // Fits inline, or the heap copy failed: keep at most the first 1023 characters.
    const size_t kept = length < static_cast<size_t>(inlineCapacity) ? length : inlineCapacity;
    std::memcpy(inlineText, message, kept);
    if (kept < static_cast<size_t>(inlineCapacity))
        inlineText[kept] = '\0';
    onHeap = 0; // also terminates a text of exactly 1023 characters
}

void AssertionException::freeMessage() noexcept
{
    // Inline text is never freed; heapText is only valid while onHeap is 1.
    if (onHeap)
        std::free(heapText);
    heapText = nullptr;
    onHeap = 0;
    inlineText[0] = '\0';
}

static const char* levelName(int level)
{
    switch (level)
    {
    case Warning:
        return "WARNING";
    case Debug:
        return "DEBUG";
    case Error:
        return "ERROR";
    case Fatal:
        return "FATAL";
    default:
        // The handler prints an unknown level as a number instead.
        return nullptr;
    }
}

int writeAssertionOutput(std::FILE* stream, int /*level*/, const char* format, ...)
{
    // Linux has no debugger-output channel: standard error is the one output.
    va_list args;
    va_start(args, format);
    const int written = std::vfprintf(stream, format, args);
    va_end(args);
    std::fflush(stream);
    return written;
}

void throwAssertionException(const char* fileName, int line, const char* function, const char* expression,
                             const char* message)
{
    AssertionException exception(fileName, line, function, expression, message);
    // The thrown object is a copy, so the copy constructor duplicates the message once more.
    throw AssertionException(exception);
}

void defaultAssertionHandler(const char* fileName, int line, const char* function, const char* expression, int level,
                             const char* message)
{
    if (const char* name = levelName(level))
        writeAssertionOutput(stderr, level, "Assertion '%s' failed (%s)\n", expression, name);
    else
        writeAssertionOutput(stderr, level, "Assertion '%s' failed (level = %d)\n", expression, level);

    writeAssertionOutput(stderr, level, "  in file %s, line %d\n  function: %s\n", fileName, line, function);

    if (message != nullptr)
        writeAssertionOutput(stderr, level, "  with message: %s\n\n", message);

    // Warning (32) and Debug (64) return, values from Error up to 255 throw, and Fatal (256) or
    // above aborts; abort is reached only then, as the throw never returns.
    if (level < Error)
        return;
    if (level < Fatal)
        throwAssertionException(fileName, line, function, expression, message);
    std::abort();
}

void reportAssertion(const char* file, int line, const char* function, const char* expression, int level,
                     const char* format, ...)
{
    char messageBuffer[1024] = {};
    const char* message = nullptr;
    if (format != nullptr)
    {
        va_list args;
        va_start(args, format);
        // Output is cut to 1023 characters plus the terminator, so a message formatted here always
        // fits inline in AssertionException.
        std::vsnprintf(messageBuffer, sizeof(messageBuffer), format, args);
        va_end(args);
        message = messageBuffer;
    }

    // The report names the file only: a path would carry the build machine's directories into every report.
    // Cut after the last separator of either kind, so Windows and POSIX paths both come out as a name.
    const char* fileName = file != nullptr ? file : "";
    // Example: "src\dsp/Wave.cpp" keeps "Wave.cpp"; a path ending in a separator leaves an empty
    // name.
    for (const char* p = fileName; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/')
            fileName = p + 1;

    defaultAssertionHandler(fileName, line, function != nullptr ? function : "",
                            expression != nullptr ? expression : "", level, message);
}

} // namespace qvk::assert

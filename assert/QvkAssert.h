#pragma once

#include <cstdio>
#include <exception>

namespace qvk::assert
{

/** Severity of a failed check. Every check in the toolkit reports at Debug. */
enum AssertionLevel : int
{
    Warning = 32,
    Debug = 64,
    Error = 128,
    Fatal = 256
};

/** Thrown for Error-level reports. Keeps short messages inline and longer ones on the heap. */
class AssertionException : public std::exception
{
public:
    AssertionException(const char* file, int line, const char* function, const char* expression,
                       const char* message) noexcept;
    AssertionException(const AssertionException& other) noexcept;
    AssertionException& operator=(const AssertionException& other) noexcept;
    ~AssertionException() override;

    /** The message, or the empty text when the report carried none. */
    const char* what() const noexcept override;

    const char* file = nullptr;
    int line = 0;
    const char* function = nullptr;
    const char* expression = nullptr;

private:
    void setMessage(const char* message) noexcept;
    void freeMessage() noexcept;

    static constexpr int inlineCapacity = 1023;
    char* heapText = nullptr;
    char inlineText[inlineCapacity];
    // 0: the message lives in inlineText (and this byte terminates a 1023-character text); 1: heapText.
    char onHeap = 0;
};

/** Reports a failed check; returns to the caller for every level below Error. Any thread, no lock. */
void reportAssertion(const char* file, int line, const char* function, const char* expression, int level,
                     const char* format = nullptr, ...) noexcept(false);

/** Writes the report to standard error and decides the outcome by level. */
void defaultAssertionHandler(const char* fileName, int line, const char* function, const char* expression, int level,
                             const char* message);

/** Writes one formatted piece of a report to the stream and flushes it. */
int writeAssertionOutput(std::FILE* stream, int level, const char* format, ...);

/** Builds an AssertionException from the report and throws it. */
[[noreturn]] void throwAssertionException(const char* fileName, int line, const char* function, const char* expression,
                                          const char* message);

} // namespace qvk::assert

/** Checks a precondition; on failure reports at Debug level and carries on. */
#define QVK_CHECK(condition)                                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
            ::qvk::assert::reportAssertion(__FILE__, __LINE__, __PRETTY_FUNCTION__, #condition, ::qvk::assert::Debug); \
    } while (false)

/** As QVK_CHECK, with a constant message added to the report. */
#define QVK_CHECK_MSG(condition, message)                                                                              \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
            ::qvk::assert::reportAssertion(__FILE__, __LINE__, __PRETTY_FUNCTION__, #condition, ::qvk::assert::Debug,  \
                                           "%s", message);                                                             \
    } while (false)

/** Reports with a given expression text (for sites whose reported text differs from the code). */
#define QVK_REPORT(expressionText, message)                                                                            \
    ::qvk::assert::reportAssertion(__FILE__, __LINE__, __PRETTY_FUNCTION__, expressionText, ::qvk::assert::Debug,      \
                                   "%s", message)

#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace exi {

// The system's text for an errno value ("No space left on device"), safe from any thread.
inline std::string SystemCause(int errnum) {
    return std::error_code(errnum, std::system_category()).message();
}

namespace detail {
inline std::string WithCause(std::string text, const std::string& cause) {
    if (!cause.empty()) text.append(": ").append(cause);
    return text;
}
}  // namespace detail

// A message or results line holding text from a hostile log (a path of megabytes) keeps its
// start and end around a note of what was left out: a window cannot lay out a line that long.
// Nothing shorter than kMessageLimit bytes is touched, nor is a UTF-8 character split.
inline constexpr std::size_t kMessageLimit = 16384;
inline std::string LimitLength(std::string text) {
    if (text.size() <= kMessageLimit) return text;
    std::size_t head = 12000;
    std::size_t tail = text.size() - 2000;
    while (head > 0 && (static_cast<unsigned char>(text[head]) & 0xC0) == 0x80)
        --head;
    while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80)
        ++tail;
    return text.substr(0, head) + "[... " + std::to_string(tail - head) + " bytes left out ...]" +
           text.substr(tail);
}

// Every failure the engine reports derives from this; the front ends catch it and show what().
class ExiError : public std::runtime_error {
  public:
    explicit ExiError(const std::string& what) : std::runtime_error(LimitLength(what)) {}
    explicit ExiError(const char* what) : std::runtime_error(LimitLength(what)) {}
};

// The system's text comes first; the cause, where one is known, follows it:
// "Cannot open file PATH: Permission denied".
class EFOpenError : public ExiError {
  public:
    explicit EFOpenError(const std::string& path, const std::string& cause = {})
        : ExiError(detail::WithCause("Cannot open file " + path, cause)) {}
};

class EFCreateError : public ExiError {
  public:
    explicit EFCreateError(const std::string& path, const std::string& cause = {})
        : ExiError(detail::WithCause("Cannot create file " + path, cause)) {}
};

// "Stream read error: PATH: cause", or the bare text where neither is known.
class EReadError : public ExiError {
  public:
    EReadError() : ExiError("Stream read error") {}
    EReadError(const std::string& path, const std::string& cause)
        : ExiError(detail::WithCause("Stream read error: " + path, cause)) {}
};

class EWriteError : public ExiError {
  public:
    EWriteError() : ExiError("Stream write error") {}
    EWriteError(const std::string& path, const std::string& cause)
        : ExiError(detail::WithCause("Stream write error: " + path, cause)) {}
};

// What a read that found the end of a file too early reports as its cause.
inline constexpr const char* kEndedEarly = "unexpected end of file";

class EStringListError : public ExiError {
  public:
    explicit EStringListError(std::int64_t index)
        : ExiError("List index out of bounds (" + std::to_string(index) + ")") {}
};

class EOutOfMemory : public ExiError {
  public:
    EOutOfMemory() : ExiError("Out of memory while expanding memory stream") {}
};

// A container whose fields contradict the file: refused before anything is written.
class EDamagedContainer : public ExiError {
  public:
    EDamagedContainer(const std::string& path, const std::string& fault)
        : ExiError(path + " is damaged: " + fault) {}
};

// A PAK extracted into its own folder: its archive folder would take the archive's own path.
class EFolderIsArchive : public ExiError {
  public:
    explicit EFolderIsArchive(const std::string& folder)
        : ExiError("Cannot create file " + folder + ": " + folder +
                   " is the archive itself; choose another target folder") {}
};

// A path that a run log line cannot hold.
class ELineBreakInPath : public ExiError {
  public:
    explicit ELineBreakInPath(const std::string& shown)
        : ExiError("The path " + shown +
                   " holds a line break, which result.log cannot hold; rename it first") {}
};

// A second rebuild of one output path in one run: the first stays.
class EOutputTwice : public ExiError {
  public:
    EOutputTwice(const std::string& output, const std::string& first, const std::string& second)
        : ExiError(first == second
                       ? "Cannot create file " + output + " twice in one run: " + first +
                             " was rebuilt already; give each archive's block once"
                       : "Cannot create file " + output +
                             " twice in one run: it was rebuilt from " + first + ", and " + second +
                             " has the same file name; rebuild it into another target folder") {}
};

// A run that failed after finishing some of its work, which it kept.
class ERunFailed : public ExiError {
  public:
    using ExiError::ExiError;
};

// A rebuild whose offsets or sizes would not fit the format's signed 32-bit fields.
class EFormatLimit : public ExiError {
  public:
    EFormatLimit(const std::string& path, const std::string& what)
        : ExiError("Cannot write " + path + ": " + what + " exceeds the format's limit of " +
                   "2147483647 bytes") {}
};

// A TGA file that cannot be read or written as an image.
class ETgaError : public ExiError {
  public:
    using ExiError::ExiError;
};

// A fault of the program itself, such as a job kind that no format has: it ends the run before
// anything is written, so that it cannot pass as a finished one.
class EProgramError : public ExiError {
  public:
    explicit EProgramError(const std::string& what) : ExiError("Internal error: " + what) {}
};

// Not a failure: the user asked the run to stop. Unwinds to the run, which finishes up.
class StopRequested {};

}  // namespace exi

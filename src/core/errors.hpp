#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace exi {

// Every failure the engine reports derives from this; the front ends catch it and show what().
class ExiError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class EFOpenError : public ExiError {
  public:
    explicit EFOpenError(const std::string& path) : ExiError("Cannot open file " + path) {}
};

class EFCreateError : public ExiError {
  public:
    explicit EFCreateError(const std::string& path) : ExiError("Cannot create file " + path) {}
};

class EReadError : public ExiError {
  public:
    EReadError() : ExiError("Stream read error") {}
};

class EWriteError : public ExiError {
  public:
    EWriteError() : ExiError("Stream write error") {}
};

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

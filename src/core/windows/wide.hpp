#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace exi::windows {

// The engine's strings are UTF-8; Windows takes UTF-16. Bytes that are no UTF-8 become U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// The path as the file functions take it: absolute, "\" only, and with the "\\?\" prefix so that
// no length limit applies. Empty for an empty path.
std::wstring WidePath(const std::string& path);

// Whether the error says that nothing is at the path (or that no such path can exist).
bool IsMissing(DWORD error);

// The text for a Windows error code: the C library's where there is one ("Permission denied"),
// else the system's, without its full stop.
std::string Cause(DWORD error);
// The same for the calling thread's last error.
std::string LastCause();

// Closes a HANDLE on scope exit.
class HandleCloser {
  public:
    explicit HandleCloser(HANDLE h) : h_(h) {}
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;
    ~HandleCloser() {
        if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) ::CloseHandle(h_);
    }
    HANDLE Get() const { return h_; }

  private:
    HANDLE h_;
};

}  // namespace exi::windows

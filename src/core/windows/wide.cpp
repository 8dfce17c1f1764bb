/*
 * Converts text between UTF-8 and UTF-16 and prepares paths and error texts for the Windows calls
 * around it. WidePath converts with Wide, lets the system resolve the result and then adds the
 * long-path prefix. Cause answers common codes from a fixed list and asks the system for the rest.
 * LastCause has to run before another call changes the thread's last error.
 */
#include "wide.hpp"

#include <algorithm>
#include <climits>

namespace exi::windows {

// The first call only measures, the second fills the string: the two bytes of "é" become one unit.
// Empty input returns early because the system treats a length of zero as an error.
std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The system takes the length as an int, so the count is capped before the cast.
    const int length = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), n);
    return out;
}

std::string Utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int length = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
    int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring WidePath(const std::string& path) {
    if (path.empty()) return {};
    std::wstring wide = Wide(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;  // the caller's own prefix stays
    // Resolves "/", ".", ".." and relative paths, which the prefixed form would not.
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    // A path that cannot be resolved goes on as it is, and the file function that gets it reports
    // the error.
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    // The first call counts the terminator, the second does not: "C:\a" gives 5, then 4. The
    // resize drops the spare character.
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(n);
    if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device (CON, NUL): never a regular file
    // A network path needs its own form: "\\host\share\f" becomes "\\?\UNC\host\share\f", while
    // "C:\a" becomes "\\?\C:\a".
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Access denied is not among these, since something may well stand at such a path.
bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
}

std::string Cause(DWORD error) {
    // The C library's texts where Windows' errors mean the same, as its own programs print them
    // (and Linux does): messages read alike on both.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME:
            return "No such file or directory";
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return "Permission denied";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "the file is in use by another process";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "File exists";
        case ERROR_INVALID_HANDLE:
            return "Bad file descriptor";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "No space left on device";
        case ERROR_DIR_NOT_EMPTY:
            return "Directory not empty";
        case ERROR_FILENAME_EXCED_RANGE:
            return "File name too long";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "Cannot allocate memory";
        default:
            break;
    }
    // The system allocates the buffer and stores its address here, hence the cast below and the
    // LocalFree. Inserts are ignored because no arguments are passed for them.
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", n);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    // Reached with an empty message when the system has no text for the code; code 9999 would then
    // read "error 9999".
    if (message.empty()) return "error " + std::to_string(error);
    return Utf8(message);
}

std::string LastCause() {
    return Cause(::GetLastError());
}

}  // namespace exi::windows

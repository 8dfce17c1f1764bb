// Host paths and the folders and names on Windows.
#include <array>

#include "paths.hpp"
#include "wide.hpp"

namespace exi {

namespace {

// Expects the part of a name before its first dot. Trailing spaces are dropped first, as Windows
// ignores them: "aux " is still the device.
bool IsDeviceName(std::string_view stem) {
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
    const std::string upper = UpperCaseAscii(stem);
    for (auto device : kPlain) {
        if (upper == device) return true;
    }
    if (upper.size() < 4 || (upper.substr(0, 3) != "COM" && upper.substr(0, 3) != "LPT")) {
        return false;
    }
    // COM0 to COM9 and the superscript digits ¹ ² ³, which Windows counts as well.
    std::string_view digit = std::string_view(upper).substr(3);
    // Exactly one digit may follow: "COM1" matches, "COM10" does not. A superscript digit takes
    // two bytes in UTF-8, hence the comparison with whole strings.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool IsUtf8(std::string_view text) {
    // The conversion only measures; with the strict flag it returns 0 for malformed bytes. It also
    // returns 0 for empty text, which is why the caller tests for that first.
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0) > 0;
}

}  // namespace

std::string HostSafeFileName(std::string_view name) {
    std::string out;
    if (name.empty() || IsUtf8(name)) {
        out = name;
    } else {
        // Bytes that are not UTF-8 are read as code page 1252, where each byte gives one wide
        // character, so name.size() is room enough. A lone E9 becomes é, stored as C3 A9.
        std::wstring wide(name.size(), L'\0');
        int n = ::MultiByteToWideChar(1252, 0, name.data(), static_cast<int>(name.size()),
                                      wide.data(), static_cast<int>(wide.size()));
        wide.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        out = windows::Utf8(wide);
    }
    for (char& c : out) {
        if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') c = '_';
    }
    // Windows drops dots and spaces at the end of a name, which would make different names meet in
    // one file. Each is replaced from the back up to the first other character: "a. ." becomes
    // "a___".
    for (std::size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i)
        out[i - 1] = '_';
    // A device name stays reserved with an extension, so only the part before the first dot is
    // tested: "con.txt" becomes "_con.txt".
    if (IsDeviceName(std::string_view(out).substr(0, out.find('.')))) out.insert(0, 1, '_');
    return out;
}

bool PathExists(const std::string& path) {
    if (path.empty()) return false;
    if (::GetFileAttributesW(windows::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    // Something that cannot be looked at is there all the same.
    return !windows::IsMissing(::GetLastError());
}

bool IsDirectory(const std::string& path) {
    if (path.empty()) return false;
    DWORD attributes = ::GetFileAttributesW(windows::WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void CreateFolderIfMissing(const std::string& path) {
    // The result is dropped, so a caller learns of a failure only by using the folder.
    if (!path.empty()) ::CreateDirectoryW(windows::WidePath(path).c_str(), nullptr);
}

}  // namespace exi

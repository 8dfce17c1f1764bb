/*
 * Takes paths and names apart, builds new ones and, outside Windows, asks the file system about
 * them. Stored names and host paths have separate separator sets, and the functions for one must
 * not be given the other. The functions that return a string_view give a part of their argument,
 * so the argument's text must outlive the result. Those that build text return a string of their
 * own.
 */
#include "paths.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace exi {

bool IsStoredSeparator(char c) {
    return c == '\\' || c == ':' || c == '/';
}

std::string_view StoredFileName(std::string_view name) {
    // Searches from the end, so the last separator decides: "C:\maps/a.txt" gives "a.txt", and a
    // name ending in a separator gives "".
    for (std::size_t i = name.size(); i > 0; --i) {
        if (IsStoredSeparator(name[i - 1])) return name.substr(i);
    }
    return name;
}

namespace {

template <typename IsSeparator>
std::string_view ExtensionOf(std::string_view name, IsSeparator isSeparator) {
    // The last dot wins and a separator ends the search: "a.tar.gz" gives ".gz", "dir.d/file"
    // gives "", and ".profile" is all extension.
    for (std::size_t i = name.size(); i > 0; --i) {
        char c = name[i - 1];
        if (c == '.') return name.substr(i - 1);
        if (isSeparator(c)) break;
    }
    return {};
}

}  // namespace

std::string_view StoredFileExt(std::string_view name) {
    return ExtensionOf(name, IsStoredSeparator);
}

bool IsHostSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

std::string_view HostFileExt(std::string_view path) {
    return ExtensionOf(HostFileName(path), IsHostSeparator);
}

std::string_view HostFileNameBeforeFirstDot(std::string_view path) {
    std::string_view name = HostFileName(path);
    // "a.b.c" gives "a". A name without a dot and one that starts with a dot both give "".
    auto dot = name.find('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(0, dot);
}

std::string_view HostFileName(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsHostSeparator(path[i - 1])) return path.substr(i);
    }
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':') return path.substr(2);  // "C:name"
#endif
    return path;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
#ifdef _WIN32
    char separator = '\\';
#else
    char separator = '/';
#endif
    // The folder's last separator is the one used, so on Windows "C:/out" is continued with "/".
    for (std::size_t i = folder.size(); i > 0; --i) {
        if (IsHostSeparator(folder[i - 1])) {
            separator = folder[i - 1];
            break;
        }
    }
    std::string joined;
    joined.reserve(folder.size() + 1 + name.size());
    joined.append(folder).append(1, separator).append(name);
    return joined;
}

std::string HostFolderOf(const std::string& path) {
    // Works because HostFileName returns the tail of path. For "/a/b" the name has 1 byte, nameAt
    // is 3 and the folder "/a/" becomes "/a".
    const std::size_t nameAt = path.size() - HostFileName(path).size();
    if (nameAt == 0) return ".";
    std::string folder = path.substr(0, nameAt);
    // "/a/b/" and "C:\a\" lose their last separator; "/", "C:\" and "C:" stay.
    if (folder.size() > 1 && IsHostSeparator(folder.back()) &&
        !(folder.size() == 3 && folder[1] == ':')) {
        folder.pop_back();
    }
    return folder;
}

std::string UpperCaseAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // A plain range test does not depend on the locale, and the bytes of UTF-8 sequences lie
        // outside it.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string LowerCaseAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string IntToHex(std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // The body runs at least once, so 0 still gives a digit. 500 with 8 digits collects "1F4" from
    // the low end and is padded to "000001F4"; a longer value is not cut.
    do {
        out.insert(out.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (static_cast<int>(out.size()) < digits) {
        out.insert(0, static_cast<std::size_t>(digits) - out.size(), '0');
    }
    return out;
}

namespace {

std::uint32_t Fnv1a(std::string_view a, std::string_view b) {
    std::uint32_t hash = 2166136261u;
    // Both parts are hashed as one run of bytes, so where one ends and the other begins does not
    // affect the result.
    for (std::string_view part : {a, b}) {
        for (char c : part) {
            // Without the cast a signed char above 0x7F would be sign-extended and flip the upper
            // bits as well.
            hash ^= static_cast<unsigned char>(c);
            hash *= 16777619u;
        }
    }
    return hash;
}

// The first bytes of text, at most n, ending before a UTF-8 continuation byte.
std::string_view CutAt(std::string_view text, std::size_t n) {
    if (n >= text.size()) return text;
    // text[n] is the first byte dropped. While it is a continuation byte the cut lies inside a
    // sequence and moves back: "aé" (3 bytes) cut at 2 gives "a".
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

}  // namespace

std::string FitFileName(std::string_view stem, std::string_view suffix, std::string_view ext) {
    std::string name;
    if (stem.size() + suffix.size() + ext.size() <= kMaxNameBytes) {
        name.append(stem).append(suffix).append(ext);
        return name;
    }
    // The suffix is not hashed, so names that differ only in their counter share a tag.
    const std::string tag = "~" + IntToHex(Fnv1a(stem, ext), 8);
    // The min keeps the unsigned subtraction from wrapping. With suffix "_2" and the 9-byte tag,
    // room is 244; ".txt" leaves 240 bytes for the stem, and the whole is 255.
    const std::size_t room = kMaxNameBytes - std::min(kMaxNameBytes, suffix.size() + tag.size());
    if (ext.size() <= room) {
        name.append(CutAt(stem, room - ext.size())).append(tag).append(suffix).append(ext);
    } else {
        // No byte of the stem is kept here; it counts only through the hash in the tag.
        name.append(tag).append(suffix).append(CutAt(ext, room));
    }
    return name;
}

#ifndef _WIN32  // the file system's side on Windows: windows/host_paths.cpp

std::string HostSafeFileName(std::string_view name) {
    return std::string(name);
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

void CreateFolderIfMissing(const std::string& path) {
    // Makes only the last folder of the path; mkdir fails when a parent is missing.
    if (!PathExists(path)) ::mkdir(path.c_str(), 0777);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    // stat follows symlinks, so a link to a folder counts as a folder, while PathExists looks at
    // the link itself.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

#endif

}  // namespace exi

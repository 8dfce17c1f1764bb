#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace exi {

// Stored member names come from Windows: "\" and ":" separate folders and drives, and so does
// "/", so that no name can climb out of the folder it is extracted into.
bool IsStoredSeparator(char c);
std::string_view StoredFileName(std::string_view name);
// The extension with its dot ("" when the file name has none).
std::string_view StoredFileExt(std::string_view name);

// Host paths use "/"; on Windows "\" and "/" both, after an optional drive ("C:"). A join uses
// the separator the folder already has ("\" on Windows when it has none).
bool IsHostSeparator(char c);
std::string_view HostFileName(std::string_view path);
// The extension of the file name, with its dot ("" when it has none).
std::string_view HostFileExt(std::string_view path);
// The file name before its first "." ("" when it has none: a MIP image's base name).
std::string_view HostFileNameBeforeFirstDot(std::string_view path);
std::string JoinPath(std::string_view folder, std::string_view name);
// The folder part of a path: "." when it has none, a root as it stands ("/", "C:\").
std::string HostFolderOf(const std::string& path);

// A file name made from a stored name, as the host can hold it: unchanged on Linux. On Windows
// the names of devices (CON, aux.txt, com1 ...) get "_" in front; "<", ">", """, "|", "?", "*"
// and trailing dots and blanks become "_"; a name that is no UTF-8 is read as Windows-1252.
std::string HostSafeFileName(std::string_view name);

// Case changes of ASCII letters only; every other byte stays.
std::string UpperCaseAscii(std::string_view text);
std::string LowerCaseAscii(std::string_view text);

// Upper-case hexadecimal, padded with "0" to at least `digits` digits.
std::string IntToHex(std::uint64_t value, int digits);

// The longest name of one folder entry, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;

// stem + suffix + ext as one file name of at most kMaxNameBytes bytes. A name that would be
// longer keeps the suffix (a counter) and the extension, and its stem is cut to fit and followed
// by "~" and 8 hexadecimal digits of a hash of the whole stem and extension (FNV-1a, 32 bits),
// so names that differ only past the cut stay apart and the same name always gives the same
// result. A cut never splits a UTF-8 sequence. An extension too long to keep is cut the same way.
std::string FitFileName(std::string_view stem, std::string_view suffix, std::string_view ext);

// Whether any directory entry exists at path: file, folder, or a symlink even if it dangles.
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// Creates the folder when nothing stands at path; a failure shows when a file is created in it.
void CreateFolderIfMissing(const std::string& path);

}  // namespace exi

#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exi {

using Lines = std::vector<std::string>;

// Lines end at CR LF, CR or LF; a final line end adds no empty line; a NUL byte ends the text.
Lines SplitLines(std::string_view text);
// Reads a whole run log or project list ("Cannot open file %s" when it cannot be opened).
Lines LoadLines(const std::string& path);
// Writes every line with CR LF after it, replacing any file of that name as a whole.
void SaveLines(const std::string& path, const Lines& lines);

enum class LogKeyword { kNone, kFormat, kSource, kTarget };

inline constexpr std::array<std::string_view, 3> LogKeywords = {"#Format:", "#Source:", "#Target"};

// The first run of non-blank characters after leading white space (bytes 32 and 9 to 13).
std::optional<std::string_view> FirstWord(std::string_view line);
LogKeyword KeywordOf(std::string_view line);
// The line without its first L + 1 characters, L being the keyword's length.
std::string_view RestOfKeywordLine(std::string_view line, LogKeyword keyword);

}  // namespace exi

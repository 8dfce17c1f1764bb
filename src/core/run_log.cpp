/*
 * Turns the text of a run log into lines and back, and reads the keyword a line may begin with.
 * LoadLines reads the file in one piece and leaves the splitting to SplitLines; SaveLines builds
 * the whole text in memory before it opens its output. KeywordOf picks the keyword by the first
 * word, and RestOfKeywordLine then cuts by that keyword's length.
 */
#include "run_log.hpp"

#include "errors.hpp"
#include "file_stream.hpp"
#include "replacing_file.hpp"

namespace exi {

namespace {

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

Lines SplitLines(std::string_view text) {
    auto nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    Lines lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\r' && c != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        // CR LF counts as one line end: in "a\r\nb" this moves i to the LF at 2, so start becomes
        // 3. Without it the LF would add an empty line.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

Lines LoadLines(const std::string& path) {
    FileStream file = FileStream::OpenRead(path);
    std::string text(file.Size(), '\0');
    text.resize(file.Read(text.data(), text.size()));
    return SplitLines(text);
}

void SaveLines(const std::string& path, const Lines& lines) {
    std::string text;
    std::size_t total = 0;
    for (const auto& line : lines)
        total += line.size() + 2;
    text.reserve(total);
    for (const auto& line : lines)
        text.append(line).append("\r\n");
    ReplacingFile out(path);
    out.Stream().WriteExact(text.data(), text.size());
    out.Commit();
}

std::optional<std::string_view> FirstWord(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    std::size_t end = start;
    while (end < line.size() && !IsBlank(line[end]))
        ++end;
    if (end == start) return std::nullopt;
    return line.substr(start, end - start);
}

LogKeyword KeywordOf(std::string_view line) {
    auto word = FirstWord(line);
    if (!word) return LogKeyword::kNone;
    // The whole word must match, case included: "#Format:x" without a blank gives kNone.
    if (*word == LogKeywords[0]) return LogKeyword::kFormat;
    if (*word == LogKeywords[1]) return LogKeyword::kSource;
    if (*word == LogKeywords[2]) return LogKeyword::kTarget;
    return LogKeyword::kNone;
}

std::string_view RestOfKeywordLine(std::string_view line, LogKeyword keyword) {
    std::size_t length = 0;
    switch (keyword) {
        case LogKeyword::kFormat:
            length = LogKeywords[0].size();
            break;
        case LogKeyword::kSource:
            length = LogKeywords[1].size();
            break;
        case LogKeyword::kTarget:
            length = LogKeywords[2].size();
            break;
        case LogKeyword::kNone:
            return line;
    }
    // "#Source: a.pak" loses 8 + 1 characters and gives "a.pak". A bare "#Target" has 7
    // characters, and substr(8) would throw out_of_range.
    return length + 1 >= line.size() ? std::string_view{} : line.substr(length + 1);
}

}  // namespace exi

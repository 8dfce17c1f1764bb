/*
 * Drives a log replay: it keeps the format last named, builds a block at each source line and lets
 * the handler's answer decide which line comes next.
 */
#include "log_walk.hpp"

#include "formats.hpp"
#include "paths.hpp"
#include "run_log.hpp"

namespace exi {

void WalkLog(LogLines& lines, LogWalkHandler& handler) {
    JobKind kind = kNoFormat;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string line = lines[i];
        std::size_t next = i + 1;
        const LogKeyword keyword = KeywordOf(line);
        const std::string_view rest = RestOfKeywordLine(line, keyword);
        if (keyword == LogKeyword::kFormat) {
            // A word that names no format gives kNoFormat, so later sources go to NoFormat or
            // MissingSource until another format line.
            kind = KindOfFormatWord(FirstWord(rest).value_or(""));
        } else if (keyword == LogKeyword::kSource) {
            const LogBlock block{kind, std::string(rest), i};
            if (!PathExists(block.source)) {
                handler.MissingSource(block);
            } else if (kind != kNoFormat) {  // a format word names containers only
                next = handler.Block(block);
            } else {
                handler.NoFormat(block);
            }
        }
        i = next;
    }
}

}  // namespace exi

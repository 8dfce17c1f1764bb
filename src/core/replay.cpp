#include "replay.hpp"

#include "formats.hpp"
#include "mip.hpp"
#include "paths.hpp"

#include <optional>

namespace exi {

namespace {

// The old container is closed when its line is done, whatever happened.
struct SourceCloser {
    Session& session;
    ~SourceCloser() { session.SourceStream.reset(); }
};

// A block that is skipped says so in the results, with its line number (from 1) and why.
void SkipBlock(Session& session, const std::string& log, std::size_t line, const std::string& why) {
    ++session.blocksSkipped;
    session.status.AddResultLine(LimitLength("Warning: skipped the block at line " +
                                             std::to_string(line + 1) + " of " + log + ": " + why +
                                             "."));
}

std::string WhyNoFormat(const std::optional<std::string>& formatWord) {
    if (!formatWord) return "no format line comes before it";
    if (formatWord->empty()) return "its format line names no format";
    return "unknown format word '" + *formatWord + "'";
}

// One run never writes one archive twice: the second block would replace the first one's work.
void ClaimOutput(Session& session, const std::string& output, const std::string& source) {
    auto [known, added] = session.rebuiltFrom.emplace(output, source);
    if (!added) throw EOutputTwice(output, known->second, source);
}

}  // namespace

void ReplayLog(Session& session, const std::string& path) {
    StatusSink& status = session.status;
    session.ReplayLines.clear();
    session.ReplayLines.Load(path, session.stop);
    CheckMipLogNames(session.ReplayLines, path, &session);
    status.ShowProcessing(path);
    status.SetTotalProgress(0);
    session.ReplayKind = kNoFormat;
    std::optional<std::string> formatWord;  // of the format line in force

    bool namesAContainer = false;
    std::size_t i = 0;
    while (i < session.ReplayLines.size()) {
        session.CheckStop();
        const std::size_t lineCount = session.ReplayLines.size();
        status.ShowProcessing(path);
        status.SetTotalProgress(lineCount > 1 ? static_cast<int>(i * 100 / (lineCount - 1)) : 0);

        const std::string line = session.ReplayLines[i];
        std::size_t next = i + 1;
        {
            SourceCloser closer{session};
            LogKeyword keyword = KeywordOf(line);
            std::string_view rest = RestOfKeywordLine(line, keyword);
            if (keyword == LogKeyword::kFormat) {
                formatWord = std::string(FirstWord(rest).value_or(""));
                session.ReplayKind = KindOfFormatWord(*formatWord);
            } else if (keyword == LogKeyword::kSource) {
                namesAContainer = true;
                std::string source(rest);
                session.SourceStream.reset();
                if (!PathExists(source)) {
                    SkipBlock(session, path, i, "the source '" + source + "' does not exist");
                } else {
                    session.SourceStream = FileStream::OpenReadWrite(source);
                    status.ShowProcessing(source);
                    std::string output = JoinPath(session.TargetDir, HostFileName(source));
                    if (session.ReplayKind != kNoFormat) {
                        // A MIP set is patched in place; archives are written to the output.
                        if (session.ReplayKind != kMipKind) ClaimOutput(session, output, source);
                        next = InserterOf(session.ReplayKind)(session, output, i + 1);
                        ++session.blocksInserted;
                    } else {
                        SkipBlock(session, path, i, WhyNoFormat(formatWord));
                    }
                }
            }
        }
        status.StepProgressByOne();
        status.PumpMessages();
        i = next;
    }
    // Most likely not a run log at all: said, and counted as a skipped block.
    if (!namesAContainer) {
        ++session.blocksSkipped;
        status.AddResultLine(LimitLength("Warning: " + path +
                                         " names no container (no #Source: line); nothing in it "
                                         "was inserted."));
    }
}

}  // namespace exi

#include "replay.hpp"

#include "formats.hpp"
#include "mip.hpp"
#include "paths.hpp"

namespace exi {

namespace {

// The old container is closed when its line is done, whatever happened.
struct SourceCloser {
    Session& session;
    ~SourceCloser() { session.SourceStream.reset(); }
};

}  // namespace

void ReplayLog(Session& session, const std::string& path) {
    StatusSink& status = session.status;
    session.ReplayLines.clear();
    session.ReplayLines.Load(path);
    CheckMipLogNames(session.ReplayLines, path);
    status.ShowProcessing(path);
    status.SetTotalProgress(0);
    session.ReplayKind = kNoFormat;

    std::size_t i = 0;
    while (i < session.ReplayLines.size()) {
        session.CheckStop();
        const std::size_t lineCount = session.ReplayLines.size();
        status.ShowProcessing(path);
        status.SetTotalProgress(lineCount > 1 ? static_cast<int>(i * 100 / (lineCount - 1)) : 0);

        const std::string line = session.ReplayLines[i];
        bool inserted = false;
        std::size_t next = i + 1;
        {
            SourceCloser closer{session};
            LogKeyword keyword = KeywordOf(line);
            std::string_view rest = RestOfKeywordLine(line, keyword);
            if (keyword == LogKeyword::kFormat) {
                session.ReplayKind = KindOfFormatWord(FirstWord(rest).value_or(""));
            } else if (keyword == LogKeyword::kSource) {
                std::string source(rest);
                session.SourceStream.reset();
                if (PathExists(source)) {
                    session.SourceStream = FileStream::OpenReadWrite(source);
                    status.ShowProcessing(source);
                    std::string output = JoinPath(session.TargetDir, HostFileName(source));
                    if (session.ReplayKind != kNoFormat) {
                        next = InserterOf(session.ReplayKind)(session, output, i + 1);
                        inserted = true;
                    }
                }
            }
        }
        status.StepProgressByOne();
        status.PumpMessages();
        i = inserted ? next : i + 1;
    }
}

}  // namespace exi

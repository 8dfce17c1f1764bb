#include "replay.hpp"

#include "dat.hpp"
#include "mip.hpp"
#include "pak.hpp"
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
                    switch (session.ReplayKind) {
                        case kDatKind:
                            next = InsertDat(session, output, i + 1);
                            inserted = true;
                            break;
                        case kPakKind:
                            next = InsertPak(session, output, i + 1);
                            inserted = true;
                            break;
                        case kMipKind:
                            next = InsertMip(session, output, i + 1);
                            inserted = true;
                            break;
                        default:
                            break;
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

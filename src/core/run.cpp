#include "run.hpp"

#include "dat.hpp"
#include "mip.hpp"
#include "pak.hpp"
#include "paths.hpp"
#include "replay.hpp"

namespace exi {

void ProcessFile(Session& session, JobKind kind, const std::string& path) {
    session.status.EntryStarted();
    switch (kind) {
        case kDatKind:
            ExtractDat(session, path);
            break;
        case kPakKind:
            ExtractPak(session, path);
            break;
        case kMipKind:
            ExtractMip(session, path);
            break;
        case kLogKind:
        case kProjectListKind:
            ReplayLog(session, path);
            break;
        default:
            break;
    }
    session.status.EntryFinished();
}

std::string ResultLogPath(const std::string& targetDir) {
    return JoinPath(targetDir, "result.log");
}

RunOutcome RunJobs(Session& session, JobKind kind, int filterIndex, std::vector<std::string> jobs) {
    StatusSink& status = session.status;
    std::string formatName;
    if (filterIndex >= 1 && filterIndex <= static_cast<int>(FormatNames.size())) {
        formatName = FormatNames[static_cast<std::size_t>(filterIndex - 1)];
    }
    session.RunLog.clear();
    session.TotalBytes = 0;
    status.SetTotalProgress(0);

    RunOutcome outcome = RunOutcome::kCompleted;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const RunLogLines::Mark blockStart = session.RunLog.Here();
        try {
            session.CheckStop();
            session.RunLog.push_back("#Format: " + formatName);
            session.RunLog.push_back("#Source: " + jobs[i]);
            ProcessFile(session, kind, jobs[i]);
        } catch (const StopRequested&) {
            // Keep every block of the log complete: the unfinished one goes.
            session.RunLog.Rewind(blockStart);
            session.status.EntryFinished();
            outcome = RunOutcome::kStopped;
            break;
        }
        status.SetTotalProgress(static_cast<int>(i * 100 / jobs.size()));
        status.PumpMessages();
    }

    status.SetCurrentMessage("");
    status.SetExtractedCaption("");
    status.SetFileProgress(0);
    status.SetTotalProgress(0);
    if (session.TotalBytes != 0) {
        status.AddResultLine("Total " + std::to_string(session.TotalBytes) + " bytes extracted.");
    }
    if (!session.RunLog.empty() && kind != kLogKind && kind != kProjectListKind) {
        session.RunLog.SaveTo(ResultLogPath(session.TargetDir));
    }
    return outcome;
}

}  // namespace exi

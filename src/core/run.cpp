/*
 * Runs a list of jobs of one kind in order and keeps the run log made of whole blocks. Each job's
 * block begins with a format line and a source line, the format's process function does the work,
 * and a stop rewinds the block. So does an error in a container after the first. For container
 * formats the log is saved as result.log in the target folder, at the end or before a later
 * container's error is raised.
 */
#include "run.hpp"

#include "errors.hpp"
#include "paths.hpp"

namespace exi {

namespace {

// Every path the run log will hold must fit on one line.
void CheckLoggable(const std::string& path) {
    if (path.find_first_of("\r\n") == std::string::npos) return;
    // The breaks are spelled out as a backslash and a letter, so the error message itself stays on
    // one line.
    std::string shown;
    for (char c : path) {
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else {
            shown += c;
        }
    }
    throw ELineBreakInPath(shown);
}

// The run failed in container `failed` (from 1 on): the containers before it go into
// result.log, and the message says so after the original one.
[[noreturn]] void SaveFinishedBlocks(Session& session, std::size_t failed, const char* message) {
    // Call it after the failed block is rewound, or the saved log would hold part of it. RunJobs
    // passes the index from 0, which equals the number of finished containers: when the third
    // fails, failed is 2.
    try {
        session.RunLog.SaveTo(ResultLogPath(session.TargetDir));
    } catch (const std::exception& error) {
        // The original error stays in front, so a failed save does not hide why the run ended.
        throw ERunFailed(std::string(message) + "; result.log could not be saved: " + error.what());
    }
    throw ERunFailed(std::string(message) + "; result.log holds the " + std::to_string(failed) +
                     (failed == 1 ? " container" : " containers") + " finished before the error");
}

}  // namespace

void ProcessFile(Session& session, JobKind kind, const std::string& path) {
    const Format& format = FormatOfKind(kind);
    session.status.EntryStarted();
    format.process(session, path);
    // Not reached when process throws; RunJobs makes up for it when the run is stopped.
    session.status.EntryFinished();
}

std::string ResultLogPath(const std::string& targetDir) {
    return JoinPath(targetDir, "result.log");
}

RunOutcome RunJobs(Session& session, JobKind kind, int filterIndex, std::vector<std::string> jobs) {
    StatusSink& status = session.status;
    // Both are settled before anything is touched: a bad one is the program's fault.
    const Format& format = FormatOfKind(kind);
    const std::string formatName(FormatNames(filterIndex));
    if (KindByFilter(filterIndex) != kind) {
        throw EProgramError("add filter " + std::to_string(filterIndex) + " is not job kind " +
                            std::to_string(kind));
    }
    // Checked before the target folder is opened, so a bad path ends the run with nothing created.
    // Other formats save no result.log and need no check.
    if (format.IsContainer()) {
        CheckLoggable(session.TargetDir);
        for (const auto& job : jobs)
            CheckLoggable(job);
    }
    // The session may carry these over from an earlier run, whose lines and taken names must not
    // count in this one.
    session.RunLog.clear();
    session.mipNamesTaken.clear();
    session.mipUndoFilesWritten.clear();
    session.namer.PredictNames(session.jobs > 1);
    session.OpenTargetFolder();
    // Needs the folder opened on the line before.
    session.RunLog.SpillInto(session.TargetFolder(), ResultLogPath(session.TargetDir));
    session.TotalBytes = 0;
    status.SetTotalProgress(0);

    RunOutcome outcome = RunOutcome::kCompleted;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // Marked before the two header lines, so a rewind removes them along with the rest of the
        // block.
        const RunLogLines::Mark blockStart = session.RunLog.Here();
        try {
            // Inside the try, so that a stop noticed between two jobs ends the run the same way as
            // one during a job.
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
        } catch (const std::exception& error) {
            // With i == 0 there is no finished block to save, so the error goes on unchanged, type
            // included.
            if (!format.IsContainer() || i == 0) throw;
            session.RunLog.Rewind(blockStart);
            SaveFinishedBlocks(session, i, error.what());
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
    // Reached after a stop too, which saves the blocks finished until then. A stop in the first
    // job has left the log empty, and nothing is saved.
    if (!session.RunLog.empty() && format.IsContainer()) {
        session.RunLog.SaveTo(ResultLogPath(session.TargetDir));
    }
    return outcome;
}

}  // namespace exi

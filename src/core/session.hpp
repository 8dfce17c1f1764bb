#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "errors.hpp"
#include "file_stream.hpp"
#include "folder.hpp"
#include "insert_options.hpp"
#include "job_kind.hpp"
#include "log_storage.hpp"
#include "member_state.hpp"
#include "naming.hpp"
#include "run_log.hpp"
#include "status.hpp"
#include "stream_copy.hpp"
#include "worker_pool.hpp"

namespace exi {

// The state of one processing run, handed to every handler.
struct Session {
    explicit Session(StatusSink& sink, const std::atomic<bool>* stopFlag = nullptr)
        : status(sink), stop(stopFlag) {}

    std::string TargetDir;
    RunLogLines RunLog;
    LogLines ReplayLines;
    std::optional<FileStream> SourceStream;
    JobKind ReplayKind = kNoFormat;
    std::int64_t TotalBytes = 0;
    // What the replays of this run did with their blocks, and every archive rebuilt so far
    // with the container it came from.
    std::size_t blocksInserted = 0;
    std::size_t blocksSkipped = 0;
    std::map<std::string, std::string> rebuiltFrom;
    InsertOptions insertOptions;

    StatusSink& status;
    const std::atomic<bool>* stop;
    MemberNamer namer;
    // The TGA files this run has written so far: no two sets share one.
    std::unordered_set<std::string> mipNamesTaken;
    // The undo files this run has written: a set patched again in the run keeps their blocks.
    std::unordered_set<std::string> mipUndoFilesWritten;
    StreamCopier copier;
    ContentComparer comparer;

    // The target folder, opened once for the TargetDir in force; everything a run writes
    // below it is reached from this handle.
    const std::shared_ptr<const Folder>& TargetFolder() {
        if (!targetFolder_ || targetFolder_->Path() != TargetDir) OpenTargetFolder();
        return targetFolder_;
    }
    // Worker threads for member work: the usable cores, at most 8; 1 is the serial path.
    static constexpr unsigned kMaxJobs = 8;
    unsigned jobs = UsableCores(kMaxJobs);
    // Threads that pack members under --pack: that is work for the processor alone, so every
    // usable core, up to 16, unless the user chose a number (ChooseJobs).
    static constexpr unsigned kMaxPackJobs = 16;
    unsigned packJobs = UsableCores(kMaxPackJobs);
    void ChooseJobs(unsigned n) { jobs = packJobs = n; }
    // The workers, made at first use; none for one job.
    WorkerPool* Pool() {
        if (jobs <= 1) return nullptr;
        if (!pool_ || pool_->Threads() != jobs) pool_ = std::make_unique<WorkerPool>(jobs);
        return pool_.get();
    }
    // What the serial path works with.
    WorkerScratch& InlineScratch() { return inlineScratch_; }

    // At the start of a run: the folder that stands at TargetDir now.
    void OpenTargetFolder() { targetFolder_ = Folder::Open(TargetDir); }

    bool StopRequestedNow() const { return stop != nullptr && stop->load(); }
    // Called at member boundaries.
    void CheckStop() const {
        if (StopRequestedNow()) throw StopRequested{};
    }

  private:
    std::shared_ptr<const Folder> targetFolder_;
    WorkerScratch inlineScratch_;
    std::unique_ptr<WorkerPool> pool_;
};

}  // namespace exi

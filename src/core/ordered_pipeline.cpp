#include "ordered_pipeline.hpp"

#include "errors.hpp"
#include "session.hpp"

namespace exi {

OrderedPipeline::OrderedPipeline(Session& session, unsigned minJobs)
    : session_(session),
      pool_(session.jobs >= minJobs ? session.Pool() : nullptr),
      maxTasks_(pool_ == nullptr ? 1 : std::size_t{16} * pool_->Threads()) {}

OrderedPipeline::~OrderedPipeline() {
    Cancel();
}

void OrderedPipeline::Stop() {
    session_.namer.DropUnfinished(false);
    Cancel();
    session_.namer.DropUnfinished(true);
    throw StopRequested{};
}

void OrderedPipeline::Cancel() {
    cancelled_.store(true);
    Flush();
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    changed_.wait(lock, [this] { return working_ == 0; });
    waiting_ = false;
    lock.unlock();
    // Newest first: a later member's leftovers go before an earlier one's.
    while (!tasks_.empty())
        tasks_.pop_back();
}

void OrderedPipeline::SettleMadeFolders(bool completed) {
    if (completed) {
        session_.namer.KeepMadeFolders();
    } else {
        session_.namer.RemoveEmptyFolders();
    }
}

void OrderedPipeline::Submit(std::unique_ptr<Task> task) {
    if (pool_ == nullptr) {
        task->Work(session_.InlineScratch());
        task->Retire();
        return;
    }
    RetireDone(false);
    Task& added = *task;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const bool roomForTask = tasks_.size() < maxTasks_;
            const bool roomForBytes =
                working_ == 0 || bytesWorking_ + added.bytes <= kMaxBytesInFlight;
            if (roomForTask && roomForBytes) break;
            // The front task is the one to wait for when the window is full of tasks; when
            // bytes are short, any finishing task may make room.
            if (!tasks_.empty() && tasks_.front()->done) {
                lock.unlock();
                RetireDone(false);
                lock.lock();
                continue;
            }
            Flush();
            waiting_ = true;
            changed_.wait(lock);
            waiting_ = false;
        }
        tasks_.push_back(std::move(task));
        ++working_;
        bytesWorking_ += added.bytes;
    }
    batch_.push_back(&added);
    batchBytes_ += added.bytes;
    if (batch_.size() >= kBatchTasks || batchBytes_ >= kBatchBytes) Flush();
}

void OrderedPipeline::Flush() {
    if (batch_.empty()) return;
    pool_->Post(
        [this, batch = std::move(batch_)](WorkerScratch& scratch) { RunOnWorker(batch, scratch); });
    batch_.clear();
    batchBytes_ = 0;
}

bool OrderedPipeline::Refuses(const Task& task) {
    if (cancelled_.load()) return true;
    if (!session_.StopRequestedNow()) return false;
    // The earliest member not yet retired is the one a single thread would be writing when
    // Stop came: it is still finished.
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.empty() || tasks_.front().get() != &task;
}

void OrderedPipeline::RunOnWorker(const std::vector<Task*>& batch, WorkerScratch& scratch) {
    std::uint64_t bytes = 0;
    for (Task* task : batch) {
        if (Refuses(*task)) {
            task->error = std::make_exception_ptr(StopRequested{});
        } else {
            try {
                task->Work(scratch);
            } catch (...) {
                task->error = std::current_exception();
            }
        }
        bytes += task->bytes;
    }
    // Notified under the lock: once it is released, the pipeline may be gone.
    std::lock_guard<std::mutex> lock(mutex_);
    for (Task* task : batch)
        task->done = true;
    working_ -= batch.size();
    bytesWorking_ -= bytes;
    if (waiting_) changed_.notify_one();
}

void OrderedPipeline::RetireDone(bool wait) {
    for (;;) {
        std::unique_ptr<Task> front;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (tasks_.empty()) return;
            if (!tasks_.front()->done) {
                if (!wait) return;
                Flush();
                waiting_ = true;
                changed_.wait(lock, [this] { return tasks_.front()->done; });
                waiting_ = false;
            }
            front = std::move(tasks_.front());
            tasks_.pop_front();
        }
        if (front->error) {
            try {
                std::rethrow_exception(front->error);
            } catch (const StopRequested&) {
                Stop();
            } catch (...) {
                Cancel();
                throw;
            }
        }
        // As on one thread, the member being written when Stop came is finished, then the
        // run stops: the ones done beside it are dropped.
        try {
            front->Retire();
        } catch (...) {
            Cancel();
            throw;
        }
        if (session_.StopRequestedNow()) Stop();
        if (wait) return;
    }
}

void OrderedPipeline::Finish() {
    if (pool_ == nullptr) return;
    Flush();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty()) return;
        }
        RetireDone(true);
    }
}

void OrderedPipeline::FailAfterPending(std::exception_ptr error) {
    try {
        Finish();
    } catch (...) {
        Cancel();
        throw;
    }
    std::rethrow_exception(error);
}

}  // namespace exi

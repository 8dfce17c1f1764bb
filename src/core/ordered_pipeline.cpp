#include "ordered_pipeline.hpp"

#include "errors.hpp"
#include "session.hpp"

namespace exi {

OrderedPipeline::OrderedPipeline(Session& session)
    : session_(session),
      pool_(session.Pool()),
      maxTasks_(pool_ == nullptr ? 1 : std::size_t{4} * pool_->Threads()) {}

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
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return working_ == 0; });
    lock.unlock();
    // Newest first: a later member's leftovers go before an earlier one's.
    while (!tasks_.empty())
        tasks_.pop_back();
}

void OrderedPipeline::RemoveEmptyFolders(bool keep) {
    if (keep) {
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
            changed_.wait(lock);
        }
        tasks_.push_back(std::move(task));
        ++working_;
        bytesWorking_ += added.bytes;
    }
    pool_->Post([this, &added](WorkerScratch& scratch) { RunOnWorker(added, scratch); });
}

bool OrderedPipeline::Refuses(const Task& task) {
    if (cancelled_.load()) return true;
    if (!session_.StopRequestedNow()) return false;
    // The earliest member not yet retired is the one a single thread would be writing when
    // Stop came: it is still finished.
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.empty() || tasks_.front().get() != &task;
}

void OrderedPipeline::RunOnWorker(Task& task, WorkerScratch& scratch) {
    if (Refuses(task)) {
        task.error = std::make_exception_ptr(StopRequested{});
    } else {
        try {
            task.Work(scratch);
        } catch (...) {
            task.error = std::current_exception();
        }
    }
    // Notified under the lock: once it is released, the pipeline may be gone.
    std::lock_guard<std::mutex> lock(mutex_);
    task.done = true;
    --working_;
    bytesWorking_ -= task.bytes;
    changed_.notify_all();
}

void OrderedPipeline::RetireDone(bool wait) {
    for (;;) {
        std::unique_ptr<Task> front;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (tasks_.empty()) return;
            if (!tasks_.front()->done) {
                if (!wait) return;
                changed_.wait(lock, [this] { return tasks_.front()->done; });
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

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "worker_pool.hpp"

namespace exi {

struct Session;

// Work in parallel, results in order. The calling thread adds one task per member, in member
// order; each task's work (copying, unpacking, converting: nothing that touches the run's
// state) runs on the session's workers, and its retire step (naming, the run log, the status)
// runs on the calling thread in the order of the adds. So whatever the timing, the run log,
// the status and the names come out as from one thread.
//
// A failure is reported as the earliest failing task's: the tasks after it are never retired,
// and their results are destroyed without a trace (a member file never linked leaves none).
// Once Stop is seen, workers start no new task but the earliest one not yet retired (the one a
// single thread would be writing), which is retired; then the run stops. What is in flight is
// bounded in tasks (16 per worker) and in the bytes the tasks say they hold (32 MiB), so memory
// stays flat whatever the container; a task larger than the byte bound runs alone. Tasks go to
// the workers in small batches: handing over costs more than a small member's work.
//
// With one job the work runs at once on the calling thread: the serial path.
class OrderedPipeline {
  public:
    static constexpr std::uint64_t kMaxBytesInFlight = 32 << 20;
    static constexpr std::size_t kBatchTasks = 4;
    static constexpr std::uint64_t kBatchBytes = 256 << 10;

    // Workers take the tasks when the session has at least `minJobs` of them; with fewer the
    // serial path is the faster one (a calling thread with much work of its own counts as one).
    explicit OrderedPipeline(Session& session, unsigned minJobs = 2);
    // Waits for the work in flight; results not retired are dropped.
    ~OrderedPipeline();
    OrderedPipeline(const OrderedPipeline&) = delete;
    OrderedPipeline& operator=(const OrderedPipeline&) = delete;

    // work(WorkerScratch&) returns the result that retire(Result&) then takes. `bytes` is the
    // memory the work holds while it runs. Retires what is done; waits while the window is full.
    template <typename Work, typename Retire>
    void Add(std::uint64_t bytes, Work&& work, Retire&& retire) {
        using Result = decltype(work(std::declval<WorkerScratch&>()));
        Submit(std::make_unique<TaskOf<Result, std::decay_t<Work>, std::decay_t<Retire>>>(
            bytes, std::forward<Work>(work), std::forward<Retire>(retire)));
    }

    // Retires every task; raises the earliest failure.
    void Finish();

    // produce() adds the tasks; then Finish. A failure of produce itself counts after the tasks
    // it added before failing: an earlier task's failure is the one raised. After a failure or
    // a stop, extension folders the run made and left empty go again.
    template <typename Produce>
    void Run(Produce&& produce) {
        try {
            try {
                produce();
            } catch (...) {
                FailAfterPending(std::current_exception());
            }
            Finish();
        } catch (...) {
            Cancel();
            SettleMadeFolders(false);
            throw;
        }
        SettleMadeFolders(true);
    }

  private:
    struct Task {
        explicit Task(std::uint64_t n) : bytes(n) {}
        virtual ~Task() = default;
        virtual void Work(WorkerScratch& scratch) = 0;
        virtual void Retire() = 0;
        std::uint64_t bytes;
        bool done = false;
        std::exception_ptr error;
    };

    template <typename Result, typename WorkFn, typename RetireFn>
    struct TaskOf final : Task {
        TaskOf(std::uint64_t n, WorkFn w, RetireFn r)
            : Task(n), work(std::move(w)), retire(std::move(r)) {}
        void Work(WorkerScratch& scratch) override { result.emplace(work(scratch)); }
        void Retire() override { retire(*result); }
        WorkFn work;
        RetireFn retire;
        std::optional<Result> result;
    };

    void Submit(std::unique_ptr<Task> task);
    // Hands the tasks added since the last call to a worker, as one job: small tasks cost
    // less in batches than one by one.
    void Flush();
    void RunOnWorker(const std::vector<Task*>& batch, WorkerScratch& scratch);
    bool Refuses(const Task& task);
    // Retires finished tasks from the front; with `wait`, waits for the front one first.
    void RetireDone(bool wait);
    [[noreturn]] void FailAfterPending(std::exception_ptr error);
    void Cancel();
    // Cancels, keeping what already stands under its name, and raises StopRequested.
    [[noreturn]] void Stop();
    // After a failure or a stop, the folders the run made and left empty go again.
    void SettleMadeFolders(bool completed);

    Session& session_;
    WorkerPool* pool_;
    std::size_t maxTasks_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Task>> tasks_;  // not yet retired, in order
    std::size_t working_ = 0;                  // posted and not done
    std::uint64_t bytesWorking_ = 0;
    bool waiting_ = false;      // the calling thread waits for a task to finish
    std::vector<Task*> batch_;  // added, not yet handed to a worker
    std::uint64_t batchBytes_ = 0;
    std::atomic<bool> cancelled_{false};
};

}  // namespace exi

/*
 * Runs posted jobs on a fixed set of threads that share one queue under mutex_. Post appends a job
 * and wakes a worker if one is waiting; each worker takes the front job, runs it outside the lock
 * with its own scratch, and looks again.
 */
#include "worker_pool.hpp"

#include <algorithm>

#if defined(__linux__)
#include <sched.h>
#endif

namespace exi {

namespace {

constexpr std::size_t kKeptBufferBytes = 1 << 20;

}  // namespace

void WorkerScratch::Trim() {
    // A buffer of exactly 1 MiB stays; one byte more and it is replaced by an empty one.
    if (input.Size() > kKeptBufferBytes) input = MemoryBuffer();
    if (output.Size() > kKeptBufferBytes) output = MemoryBuffer();
}

unsigned UsableCores(unsigned limit) {
    unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        cores = static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    // The count may be 0 where the system cannot tell, so at least 1 is returned. `limit` must not
    // be 0, or the bounds would cross.
    return std::clamp(cores, 1u, limit);
}

WorkerPool::WorkerPool(unsigned threads) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Loop(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so that a worker about to wait cannot miss it.
        stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear();  // joins
}

void WorkerPool::Post(std::function<void(WorkerScratch&)> job) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        // A busy worker takes it when done: waking one costs more than the job.
        wake = idle_ > 0;
    }
    if (wake) wake_.notify_one();
}

void WorkerPool::Loop() {
    WorkerScratch scratch;
    for (;;) {
        std::function<void(WorkerScratch&)> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;  // stopping, nothing left
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // An exception leaving the job would end the process, so jobs have to catch their own.
        job(scratch);
        scratch.Trim();
    }
}

}  // namespace exi

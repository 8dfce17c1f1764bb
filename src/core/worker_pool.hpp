#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "member_state.hpp"
#include "memory_buffer.hpp"
#include "stream_copy.hpp"

namespace exi {

// What one worker reuses from member to member: its own copier, comparer and two buffers
// (packed and unpacked bytes, rows of an image).
struct WorkerScratch {
    StreamCopier copier;
    ContentComparer comparer;
    MemoryBuffer input;
    MemoryBuffer output;

    // A buffer grown for one large member is not kept for the rest of the run.
    void Trim();
};

// The cores this process may run on (its affinity), at most `limit`.
unsigned UsableCores(unsigned limit);

// A fixed set of threads that run posted jobs in the order posted.
class WorkerPool {
  public:
    explicit WorkerPool(unsigned threads);
    // Runs what is queued to its end, then joins.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }
    void Post(std::function<void(WorkerScratch&)> job);

  private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<std::function<void(WorkerScratch&)>> jobs_;
    unsigned idle_ = 0;  // workers waiting for a job
    std::vector<std::jthread> threads_;
};

}  // namespace exi

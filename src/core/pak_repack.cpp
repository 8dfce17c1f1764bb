/*
 * Packs replacement content again, either one member per call or on worker threads that feed a
 * single taker. Each worker claims the next job index under the mutex, packs outside it and leaves
 * the outcome in a ring of slots. Next hands the slots out in job order, and each take opens room
 * for another claim. The rule for the lead bytes must have seen its members first, because the
 * repackers hold copies of it.
 */
#include "pak_repack.hpp"

#include <cstring>
#include <optional>

namespace exi {

// Both flags only ever fall from true to false. After (100, 100) and (100, 250) allSame_ still
// holds and allOwnSize_ does not, so For answers 100.
void LeadBytesRule::Observe(std::uint32_t leadBytes, std::uint32_t packedSize) {
    if (seen_++ == 0) first_ = leadBytes;
    allSame_ = allSame_ && leadBytes == first_;
    allOwnSize_ = allOwnSize_ && leadBytes == packedSize;
}

std::uint32_t LeadBytesRule::For(std::uint32_t originalLeadBytes, std::uint32_t packedSize) const {
    // The flags start true, so without the seen_ test a rule that has observed nothing would
    // answer packedSize.
    if (seen_ > 0 && allOwnSize_) return packedSize;
    if (seen_ > 0 && allSame_) return first_;
    return originalLeadBytes;
}

bool MemberRepacker::Pack(FileStream& file, std::uint64_t size, std::uint32_t originalLeadBytes) {
    content_.SetSize(static_cast<std::size_t>(size));
    if (size > 0) file.ReadExact(content_.Data(), content_.Size());
    encoder_.Compress(content_.Data(), content_.Size(), 0, packed_);
    // Equal size is no gain either. Empty content always ends here, as no size is below 0.
    if (packed_.Size() >= content_.Size()) return false;
    StoreU32(packed_.Data(),
             rule_.For(originalLeadBytes, static_cast<std::uint32_t>(packed_.Size())));
    // Runs after the lead bytes are stored, so the form checked is the very one handed out.
    CheckPackedForm(packed_.Data(), packed_.Size(), content_.Data(), content_.Size(), scratch_);
    return true;
}

// threads must be at least 1, since slot numbers are taken modulo the slot count.
RepackPipeline::RepackPipeline(std::vector<Job> jobs, LeadBytesRule rule,
                               const ReplacementOpener& opener, unsigned threads)
    : jobs_(std::move(jobs)), rule_(rule), opener_(opener), slots_(2 * std::size_t{threads}) {
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // ends the program, so threads already started are joined here.
    try {
        for (unsigned t = 0; t < threads; ++t)
            workers_.emplace_back([this] { Work(); });
    } catch (...) {
        Stop();
        throw;
    }
}

RepackPipeline::~RepackPipeline() {
    Stop();
}

void RepackPipeline::Stop() {
    {
        // Set under the mutex so that a worker between its test and its sleep cannot miss the
        // wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    claimable_.notify_all();
    finished_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

void RepackPipeline::Work() {
    std::optional<MemberRepacker> repacker;  // made in the first job, where a failure is caught
    for (;;) {
        std::size_t k;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With 8 slots and nothing taken, jobs 0 to 6 can be claimed. Job 8 shares slot 0 with
            // job 0 and has to wait until two jobs are taken.
            claimable_.wait(lock, [&] {
                // The slot of the job last taken is still being read.
                return stopping_ || claimed_ == jobs_.size() ||
                       claimed_ + 1 < taken_ + slots_.size();
            });
            if (stopping_ || claimed_ == jobs_.size()) return;
            k = claimed_++;
        }
        // Used without the lock: k belongs to this worker alone, and Next reads the slot only
        // after done is set.
        Slot& slot = slots_[k % slots_.size()];
        try {
            if (!repacker) repacker.emplace(rule_);
            std::optional<FileStream> file = opener_.Open(jobs_[k].line);
            slot.result = Result{};
            if (file) {
                const std::uint64_t size = file->OpenSize();
                slot.result.found = true;
                slot.result.contentSize = size;
            }
            if (file && slot.result.contentSize <= kLargestAhead) {
                const std::uint64_t size = slot.result.contentSize;
                slot.result.packed = repacker->Pack(*file, size, jobs_[k].originalLeadBytes);
                const MemoryBuffer& made =
                    slot.result.packed ? repacker->Packed() : repacker->Content();
                // Copied out because the repacker's buffers are overwritten by this worker's next
                // job while the slot still waits to be taken.
                slot.bytes.SetSize(made.Size());
                if (made.Size() > 0) std::memcpy(slot.bytes.Data(), made.Data(), made.Size());
                slot.result.bytes = &slot.bytes;
            }
        } catch (...) {
            // An exception leaving a thread function would end the program, so it is kept for Next
            // to raise.
            slot.failure = std::current_exception();
        }
        bool awaited;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot.done = true;
            awaited = k == taken_;
        }
        if (awaited) finished_.notify_one();
    }
}

// Call it at most once per job, from one thread: past the last job no worker sets done and the
// wait would not end.
RepackPipeline::Result RepackPipeline::Next() {
    Slot* slot = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The slot of the job before is free again: a worker may fill it.
        if (taken_ > 0) {
            // A done left true would make the later job that shares this slot look finished before
            // it ran.
            slots_[(taken_ - 1) % slots_.size()].done = false;
            slots_[(taken_ - 1) % slots_.size()].failure = nullptr;
        }
        slot = &slots_[taken_ % slots_.size()];
        finished_.wait(lock, [&] { return slot->done; });
        ++taken_;
    }
    // Taking a job lets one more be claimed.
    claimable_.notify_one();
    if (slot->failure) std::rethrow_exception(slot->failure);
    return slot->result;
}

}  // namespace exi

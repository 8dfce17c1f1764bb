#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file_stream.hpp"
#include "memory_buffer.hpp"
#include "pak_encoder.hpp"
#include "rebuild.hpp"

namespace exi {

// Bytes 0 to 3 of a packed member are not read by the decoder and their meaning is unknown.
// A repacked member follows what the old archive's packed members show: the same four bytes in
// all of them, or each its own PackedSize; otherwise it keeps its original member's bytes.
// When both hold (one packed member, or all of one PackedSize), PackedSize is taken: a size
// equal to the bytes is the more particular likeness.
class LeadBytesRule {
  public:
    void Observe(std::uint32_t leadBytes, std::uint32_t packedSize);
    std::uint32_t For(std::uint32_t originalLeadBytes, std::uint32_t packedSize) const;

  private:
    std::uint64_t seen_ = 0;
    std::uint32_t first_ = 0;
    bool allSame_ = true;
    bool allOwnSize_ = true;
};

// Packs replaced members again (`exi insert --pack`): the content is packed when that is smaller
// than plain, and the packed form is unpacked and compared with the content before it is used.
class MemberRepacker {
  public:
    explicit MemberRepacker(LeadBytesRule rule) : rule_(rule) {}

    // Reads size bytes of file into Content(). True when the packed form is smaller; it is then
    // in Packed(). Raises EPackingError if the packed form does not give the content back.
    bool Pack(FileStream& file, std::uint64_t size, std::uint32_t originalLeadBytes);
    const MemoryBuffer& Content() const { return content_; }
    const MemoryBuffer& Packed() const { return packed_; }

  private:
    LeadBytesRule rule_;
    PakEncoder encoder_;
    MemoryBuffer content_;
    MemoryBuffer packed_;
    MemoryBuffer scratch_;
};

// Packs the replacements of packed members on worker threads ahead of a rebuild, which takes
// the results one by one in member order. Workers run at most a few members ahead, so memory
// stays bounded whatever the archive. A worker's failure is raised when its member is taken.
class RepackPipeline {
  public:
    struct Job {
        std::string line;  // the log line of a packed member
        std::uint32_t originalLeadBytes;
    };
    struct Result {
        bool found = false;                   // a file stood at the line
        bool packed = false;                  // bytes hold the packed form, else the content
        const MemoryBuffer* bytes = nullptr;  // none for a file left to the rebuild
        std::uint64_t contentSize = 0;
    };
    // Larger files are left to the rebuild, which packs them one at a time: each worker holds
    // some six times its member in memory.
    static constexpr std::uint64_t kLargestAhead = 4u << 20;

    RepackPipeline(std::vector<Job> jobs, LeadBytesRule rule, const ReplacementOpener& opener,
                   unsigned threads);
    RepackPipeline(const RepackPipeline&) = delete;
    RepackPipeline& operator=(const RepackPipeline&) = delete;
    ~RepackPipeline();

    // The next job's result; its bytes stay valid until the next call.
    Result Next();

  private:
    struct Slot {
        bool done = false;
        Result result;
        MemoryBuffer bytes;
        std::exception_ptr failure;
    };
    void Work();
    void Stop();

    std::vector<Job> jobs_;
    LeadBytesRule rule_;
    const ReplacementOpener& opener_;
    std::vector<Slot> slots_;  // job k in slot k % size
    std::mutex mutex_;
    // Workers wait for a job they may claim, the rebuild for the job it takes next: each is
    // woken only for what it waits for.
    std::condition_variable claimable_;
    std::condition_variable finished_;
    std::size_t claimed_ = 0;
    std::size_t taken_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace exi

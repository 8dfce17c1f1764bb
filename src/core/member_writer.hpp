#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "file_stream.hpp"
#include "member_state.hpp"
#include "ordered_pipeline.hpp"
#include "rebuild.hpp"
#include "session.hpp"
#include "stored_member.hpp"

namespace exi {

// The members of a rebuild, taken in parallel. Each member's file is opened (and under
// --only-changed compared) on a worker, and a small one read whole there; in member order, on
// the calling thread, its size, and with it its offset in the new archive, is settled and its
// bytes written. Writes into one file take turns whatever the threads, reads of many files do
// not. The tally and the progress advance in member order; the failure raised is the earliest
// member's.
class MemberWriter {
  public:
    // Gets the member's new size (its file's, or its old stored length when it keeps its bytes)
    // and whether a file supplies it; records it and returns the offset where its bytes go.
    // Runs on the calling thread, in member order.
    using Place = std::function<std::uint64_t(std::uint64_t size, bool fromFile)>;

    MemberWriter(Session& session, FileStream& old, FileStream& out,
                 const ReplacementOpener& replacements, std::uint32_t count);

    // Member `member` (its name is copied), whose file the log line names.
    void Add(const StoredMember& member, const std::string& line, Place place);
    // Every member added has been placed and written.
    void Finish();

    const BlockTally& Tally() const { return tally_; }

  private:
    // A file up to this size is read whole on the worker that opens it.
    static constexpr std::uint64_t kReadWhole = 1 << 20;
    // The calling thread writes every byte: on two cores, workers beside it only get in its way.
    static constexpr unsigned kMinJobs = 3;

    struct Opened {
        std::optional<FileStream> file;
        Settled settled;
        BlockTally tally;
        std::optional<MemoryBuffer> content;  // the file's bytes, read whole
    };

    Session& session_;
    FileStream& old_;
    FileStream& out_;
    const ReplacementOpener& replacements_;
    std::uint32_t count_;
    BlockTally tally_;
    // Small members lie back to back: they go out in large writes.
    static constexpr std::size_t kWriteBehind = 1 << 20;
    void WriteBehind(std::uint64_t at, const MemoryBuffer& bytes);
    void FlushWrites();
    MemoryBuffer pending_;
    std::size_t pendingSize_ = 0;
    std::uint64_t pendingAt_ = 0;
    // Declared last: destroyed first, while what its tasks refer to still stands.
    OrderedPipeline openings_;
};

}  // namespace exi

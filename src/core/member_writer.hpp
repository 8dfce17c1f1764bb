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

// The members of a rebuild, written in parallel. Each member's file is opened (and under
// --only-changed compared) on a worker; its size, and with it its offset in the new archive,
// is settled on the calling thread in member order; then its bytes are copied into their range
// of the new archive on a worker, while later members are being opened. The tally and the
// progress advance in member order; the failure raised is the earliest member's.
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
    // Every member added has been placed.
    void PlaceAll();
    // Every member added has been placed and written.
    void Finish();

    const BlockTally& Tally() const { return tally_; }

  private:
    struct Opened {
        std::optional<FileStream> file;
        Settled settled;
        BlockTally tally;
    };
    [[noreturn]] void FailAfterEarlierCopies();

    Session& session_;
    FileStream& old_;
    FileStream& out_;
    const ReplacementOpener& replacements_;
    std::uint32_t count_;
    BlockTally tally_;
    // Declared last: destroyed first, while what their tasks refer to still stands.
    OrderedPipeline copies_;
    OrderedPipeline openings_;
};

}  // namespace exi

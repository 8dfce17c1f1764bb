#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "file_stream.hpp"
#include "log_storage.hpp"
#include "replacing_file.hpp"
#include "run_log.hpp"
#include "session.hpp"
#include "stored_member.hpp"

namespace exi {

// Checks shared by the archive rebuilds, made before anything is written.

// The new archive may be neither a folder nor the old archive itself.
void CheckRebuildTarget(const std::string& outputPath, const FileStream& oldArchive);

// The log must hold a line for every member: "List index out of bounds (%d)" names the first
// missing line.
void CheckLineCount(const LogLines& lines, std::size_t firstLine, std::uint64_t memberCount);

// The largest offset or size the formats' signed 32-bit fields hold.
inline constexpr std::uint64_t kMaxFieldValue = 0x7FFFFFFF;
void CheckFieldLimit(std::uint64_t value, const std::string& outputPath, const std::string& what);

// Opens members' new content. Neither the old archive nor the archive being written (nor the
// file it will replace) may serve as a member's content.
class ReplacementOpener {
  public:
    ReplacementOpener(const FileStream& oldArchive, const ReplacingFile& output);
    // The file at the line's path, if anything exists there.
    std::optional<FileStream> Open(const std::string& line) const;

  private:
    FileIdentity old_;
    FileIdentity temporary_;
    std::optional<FileIdentity> target_;
};

// Decides whether a member takes its file: none there keeps the old member; under
// --only-changed a file holding a packed member's content is dropped too, so the old stored
// bytes stay packed. A file kept for the member stands at its start.
//
// A plain member's bytes come out the same whichever source they are copied from, so its file
// of the same length is compared while CopyMember copies it (one read of each side), and
// counted there.
struct Settled {
    StoredMember member;
    bool compareWhileCopying = false;
};
Settled SettleReplacement(Session& session, std::optional<FileStream>& file, FileStream& old,
                          const StoredMember& member, BlockTally& tally);
// The same with the options, and a comparer of the caller's own (a worker's).
Settled SettleReplacement(const InsertOptions& options, ContentComparer& comparer,
                          std::optional<FileStream>& file, FileStream& old,
                          const StoredMember& member, BlockTally& tally);

// Copies the member's n bytes into `out` at its position: from its file if it has one (from
// its start), else from the old archive at its position.
void CopyMember(Session& session, const Settled& settled, std::optional<FileStream>& file,
                FileStream& old, FileStream& out, std::uint64_t n, BlockTally& tally);
// The same with a comparer and copier of the caller's own; the state a comparison while
// copying found, if one was made.
std::optional<MemberState> CopyMember(ContentComparer& comparer, StreamCopier& copier,
                                      const Settled& settled, std::optional<FileStream>& file,
                                      FileStream& old, FileStream& out, std::uint64_t n);

// The block's summary line for the results pane.
void ReportBlock(Session& session, const std::string& outputPath, const BlockTally& tally);

}  // namespace exi

/*
 * Holds the checks made before an archive is rebuilt and the steps that give each member its
 * bytes. ReplacementOpener supplies an optional file, SettleReplacement may empty it, and
 * CopyMember reads from the file if there still is one, else from the old archive. Each member is
 * to be counted once in the tally: while settling, or while copying when the comparison was put
 * off until then.
 */
#include "rebuild.hpp"

#include "errors.hpp"
#include "pak_decoder.hpp"
#include "paths.hpp"

namespace exi {

void CheckRebuildTarget(const std::string& outputPath, const FileStream& oldArchive) {
    if (IsDirectory(outputPath)) throw EFCreateError(outputPath);
    // Compared by file identity, not by path text. An output that does not exist yet has no
    // identity and passes.
    auto existing = IdentityOf(outputPath);
    if (existing && *existing == oldArchive.Identity()) throw EFCreateError(outputPath);
}

void CheckLineCount(const LogLines& lines, std::size_t firstLine, std::uint64_t memberCount) {
    if (firstLine + memberCount > lines.size()) {
        // With 10 lines, firstLine 8 and 5 members the index is 10, the first one missing. If
        // firstLine itself lies past the end, it is the one named.
        throw EStringListError(static_cast<std::int64_t>(std::max(lines.size(), firstLine)));
    }
}

void CheckFieldLimit(std::uint64_t value, const std::string& outputPath, const std::string& what) {
    // The limit itself still fits: 0x7FFFFFFF passes and 0x80000000 raises.
    if (value > kMaxFieldValue) throw EFormatLimit(outputPath, what);
}

// The identities are taken once, here. target_ stays empty when nothing stands at the target yet,
// and an empty one equals no file.
ReplacementOpener::ReplacementOpener(const FileStream& oldArchive, const ReplacingFile& output)
    : old_(oldArchive.Identity()),
      temporary_(output.Identity()),
      target_(IdentityOf(output.Target())) {}

std::optional<FileStream> ReplacementOpener::Open(const std::string& line) const {
#ifdef _WIN32
    // The old archive is held without sharing, so an opening would fail for another reason
    // than the one to give; the identity is had without opening.
    if (auto id = IdentityOf(line); id && (*id == old_ || *id == temporary_ || *id == target_)) {
        throw EFOpenError(line);
    }
#endif
    auto file = FileStream::TryOpenRead(line);
    if (!file) return std::nullopt;
    // Taken from the opened stream, so the file checked is the one that will be read.
    FileIdentity id = file->Identity();
    if (id == old_ || id == temporary_ || id == target_) throw EFOpenError(line);
    return file;
}

Settled SettleReplacement(Session& session, std::optional<FileStream>& file, FileStream& old,
                          const StoredMember& member, BlockTally& tally) {
    return SettleReplacement(session.insertOptions, session.comparer, file, old, member, tally);
}

Settled SettleReplacement(const InsertOptions& options, ContentComparer& comparer,
                          std::optional<FileStream>& file, FileStream& old,
                          const StoredMember& member, BlockTally& tally) {
    if (!file) {
        tally.Count(MemberState::kKept);
        return {member, false};
    }
    // Returns without counting, so CopyMember has to follow with the file still set. An empty
    // member or a file of another length is settled below instead.
    if (options.onlyChanged && !member.packed && member.storedLength > 0 &&
        file->OpenSize() == member.storedLength) {
        return {member, true};
    }
    if (options.onlyChanged) {
        bool same = false;
        try {
            same = comparer.SameContent(*file, old, member);
        } catch (const EPackedDataError&) {
            // Old data that cannot be unpacked is no content to keep: the file replaces it.
        }
        if (same) {
            // Dropping the file is what makes CopyMember fall back to the old bytes.
            file.reset();
            tally.Count(MemberState::kUnchanged);
            return {member, false};
        }
        // The comparison has moved the file's position, and copying must begin at its start.
        file->Seek(0);
    }
    // Without onlyChanged nothing is compared: a member with a file counts as changed even if the
    // bytes are equal.
    tally.Count(MemberState::kChanged);
    return {member, false};
}

void CopyMember(Session& session, const Settled& settled, std::optional<FileStream>& file,
                FileStream& old, FileStream& out, std::uint64_t n, BlockTally& tally) {
    // A state comes back only when the comparison was put off; otherwise SettleReplacement has
    // already counted the member.
    if (auto state = CopyMember(session.comparer, session.copier, settled, file, old, out, n)) {
        tally.Count(*state);
    }
}

std::optional<MemberState> CopyMember(ContentComparer& comparer, StreamCopier& copier,
                                      const Settled& settled, std::optional<FileStream>& file,
                                      FileStream& old, FileStream& out, std::uint64_t n) {
    if (settled.compareWhileCopying && file) {
        // The length is storedLength and n is not used: settling let only a file of just that
        // length come this way.
        const bool same = comparer.CopyComparing(*file, old, settled.member.offset,
                                                 settled.member.storedLength, out);
        return same ? MemberState::kUnchanged : MemberState::kChanged;
    }
    // No offset is passed on, so the caller must have placed old at the member's bytes when there
    // is no file.
    copier.Copy(file ? *file : old, out, n);
    return std::nullopt;
}

void ReportBlock(Session& session, const std::string& outputPath, const BlockTally& tally) {
    session.status.AddSummaryLine(
        SummaryLine(HostFileName(outputPath), tally, session.insertOptions.onlyChanged));
}

}  // namespace exi

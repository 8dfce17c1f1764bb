/*
 * Feeds a rebuild's members through an ordered pipeline: a worker opens and settles a member's
 * replacement, then the consumer step asks place for an offset and writes the bytes. Small
 * contents gather in a pending buffer as long as they are contiguous, while others are copied
 * straight to the output after that buffer is flushed. Finish must be called, since it drains the
 * pipeline and writes what is still pending.
 */
#include "member_writer.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace exi {

MemberWriter::MemberWriter(Session& session, FileStream& old, FileStream& out,
                           const ReplacementOpener& replacements, std::uint32_t count)
    : session_(session),
      old_(old),
      out_(out),
      replacements_(replacements),
      count_(count),
      openings_(session, kMinJobs) {}

void MemberWriter::Add(const StoredMember& member, const std::string& line, Place place) {
    const std::uint32_t index = member.index;
    const std::uint64_t offset = member.offset;
    const std::uint64_t storedLength = member.storedLength;
    const bool packed = member.packed;
    openings_.Add(
        std::min(storedLength, kReadWhole),
        [this, line, name = std::string(member.name), index, offset, storedLength,
         packed](WorkerScratch& scratch) {
            Opened opened;
            opened.file = replacements_.Open(line);
            // Only a comparison reads the old archive here.
            std::optional<FileStream> old;
            // The worker reads through its own duplicate, because the consumer step may seek old_
            // at the same time.
            if (opened.file && session_.insertOptions.onlyChanged) old = old_.Duplicate();
            opened.settled = SettleReplacement(
                session_.insertOptions, scratch.comparer, opened.file, old ? *old : old_,
                {index, name, offset, storedLength, packed}, opened.tally);
            opened.settled.member.name = {};  // its text stays with this task
            if (opened.file && !opened.settled.compareWhileCopying &&
                opened.file->OpenSize() <= kReadWhole) {
                opened.content.emplace(static_cast<std::size_t>(opened.file->OpenSize()));
                opened.file->ReadExact(opened.content->Data(), opened.content->Size());
            }
            return opened;
        },
        [this, place = std::move(place), index, offset, storedLength](Opened& opened) {
            tally_.Add(opened.tally);
            const std::uint64_t size = opened.file ? opened.file->OpenSize() : storedLength;
            const std::uint64_t at = place(size, opened.file.has_value());
            if (opened.content) {
                WriteBehind(at, *opened.content);
            } else if (size > 0) {
                // The copy writes to out_ directly, so pending bytes go out before the seek;
                // flushing after it would move the position again.
                FlushWrites();
                out_.Seek(at);
                if (!opened.file) old_.Seek(offset);
                CopyMember(session_, opened.settled, opened.file, old_, out_, size, tally_);
            }
            session_.status.StepFileProgress(index, count_);
        });
}

void MemberWriter::WriteBehind(std::uint64_t at, const MemoryBuffer& bytes) {
    if (bytes.Size() == 0) return;
    // Pending bytes form one run: with 50 held for offset 100, bytes for 150 join them and bytes
    // for 152 force a flush, as does a total above kWriteBehind.
    if (pendingSize_ > 0 &&
        (at != pendingAt_ + pendingSize_ || pendingSize_ + bytes.Size() > kWriteBehind)) {
        FlushWrites();
    }
    if (bytes.Size() > kWriteBehind) {
        out_.Seek(at);
        out_.WriteExact(bytes.Data(), bytes.Size());
        return;
    }
    if (pendingSize_ == 0) {
        pendingAt_ = at;
        if (pending_.Size() < kWriteBehind) pending_.SetSize(kWriteBehind);
    }
    std::memcpy(pending_.Data() + pendingSize_, bytes.Data(), bytes.Size());
    pendingSize_ += bytes.Size();
}

void MemberWriter::FlushWrites() {
    if (pendingSize_ == 0) return;
    out_.Seek(pendingAt_);
    out_.WriteExact(pending_.Data(), pendingSize_);
    pendingSize_ = 0;
}

void MemberWriter::Finish() {
    // The order matters: draining the pipeline can still add to the pending bytes, which the flush
    // then writes.
    openings_.Finish();
    FlushWrites();
}

}  // namespace exi

#include "member_writer.hpp"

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
      copies_(session),
      openings_(session) {}

void MemberWriter::FailAfterEarlierCopies() {
    const std::exception_ptr failure = std::current_exception();
    // A copy of an earlier member that fails is the earlier failure.
    copies_.Finish();
    std::rethrow_exception(failure);
}

void MemberWriter::Add(const StoredMember& member, const std::string& line, Place place) {
    const std::uint32_t index = member.index;
    const std::uint64_t offset = member.offset;
    const std::uint64_t storedLength = member.storedLength;
    const bool packed = member.packed;
    try {
        openings_.Add(
            0,
            [this, line, name = std::string(member.name), index, offset, storedLength,
             packed](WorkerScratch& scratch) {
                Opened opened;
                opened.file = replacements_.Open(line);
                FileStream old = old_.Duplicate();
                opened.settled =
                    SettleReplacement(session_.insertOptions, scratch.comparer, opened.file, old,
                                      {index, name, offset, storedLength, packed}, opened.tally);
                opened.settled.member.name = {};  // its text stays with this task
                return opened;
            },
            [this, place = std::move(place), index, offset, storedLength](Opened& opened) {
                tally_.Add(opened.tally);
                const std::uint64_t size = opened.file ? opened.file->OpenSize() : storedLength;
                const std::uint64_t at = place(size, opened.file.has_value());
                copies_.Add(
                    size,
                    [this, file = std::move(opened.file), settled = opened.settled, at, offset,
                     size](WorkerScratch& scratch) mutable -> std::optional<MemberState> {
                        if (size == 0) return std::nullopt;
                        FileStream out = out_.Duplicate();
                        out.Seek(at);
                        FileStream old = old_.Duplicate();
                        if (!file) old.Seek(offset);
                        return CopyMember(scratch.comparer, scratch.copier, settled, file, old, out,
                                          size);
                    },
                    [this, index](std::optional<MemberState>& state) {
                        if (state) tally_.Count(*state);
                        session_.status.StepFileProgress(index, count_);
                    });
            });
    } catch (...) {
        FailAfterEarlierCopies();
    }
}

void MemberWriter::PlaceAll() {
    try {
        openings_.Finish();
    } catch (...) {
        FailAfterEarlierCopies();
    }
}

void MemberWriter::Finish() {
    PlaceAll();
    copies_.Finish();
}

}  // namespace exi

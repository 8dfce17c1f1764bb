/*
 * Compares member content with replacement files and turns the resulting states into counts and
 * text. A plain member is compared straight from the container in fixed blocks; a packed one is
 * loaded, its stated size checked against the file's length, and unpacked just when the two agree.
 * The buffers belong to the comparer and are reused between calls, so one object must not serve
 * two comparisons at once.
 */
#include "member_state.hpp"

#include <algorithm>
#include <cstring>

#include "pak_decoder.hpp"

namespace exi {

std::string_view StateName(MemberState state) {
    switch (state) {
        case MemberState::kChanged:
            return "changed";
        case MemberState::kUnchanged:
            return "unchanged";
        case MemberState::kKept:
            return "kept";
        case MemberState::kMismatch:
            return "mismatch";
        case MemberState::kUnreadable:
            return "unreadable";
    }
    return "?";
}

void BlockTally::Add(const BlockTally& other) {
    changed += other.changed;
    unchanged += other.unchanged;
    kept += other.kept;
    mismatch += other.mismatch;
    unreadable += other.unreadable;
}

void BlockTally::Count(MemberState state) {
    switch (state) {
        case MemberState::kChanged:
            ++changed;
            break;
        case MemberState::kUnchanged:
            ++unchanged;
            break;
        case MemberState::kKept:
            ++kept;
            break;
        case MemberState::kMismatch:
            ++mismatch;
            break;
        case MemberState::kUnreadable:
            ++unreadable;
            break;
    }
}

std::string GroupedNumber(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: in 9997, three are left at i =
        // 1, giving 9,997. The test i > 0 keeps 100 from becoming ,100.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string SummaryLine(std::string_view containerName, const BlockTally& tally, bool compared) {
    std::string line(containerName);
    line += ": ";
    if (compared) {
        line += GroupedNumber(tally.changed) + " changed, " + GroupedNumber(tally.unchanged) +
                " unchanged, ";
    } else {
        // Without a comparison the two states are not told apart, so they are added: counts of 3
        // and 4 read as 7 replaced.
        line += GroupedNumber(tally.changed + tally.unchanged) + " replaced, ";
    }
    line += GroupedNumber(tally.kept) + " kept";
    if (tally.mismatch != 0) line += ", " + GroupedNumber(tally.mismatch) + " mismatch";
    if (tally.unreadable != 0) line += ", " + GroupedNumber(tally.unreadable) + " unreadable";
    return line;
}

void ContentComparer::LoadPacked(FileStream& container, const StoredMember& member) {
    packed_.SetSize(static_cast<std::size_t>(member.storedLength));
    container.Seek(member.offset);
    container.ReadExact(packed_.Data(), packed_.Size());
}

std::optional<std::uint64_t> ContentComparer::ContentSize(FileStream& container,
                                                          const StoredMember& member) {
    if (!member.packed) return member.storedLength;
    // Too short to hold the header, so reading it would run into bytes after the member.
    if (member.storedLength < kPackedHeaderSize) return std::nullopt;
    std::uint8_t header[kPackedHeaderSize];
    container.Seek(member.offset);
    container.ReadExact(header, sizeof header);
    // The unpacked size is the 32-bit value at byte 4, read as signed: 0x80000000 comes out
    // negative and counts as damage.
    const auto size = static_cast<std::int32_t>(LoadU32(header + 4));
    if (size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

bool ContentComparer::SameContent(FileStream& file, FileStream& container,
                                  const StoredMember& member) {
    if (!member.packed) return SameAsStored(file, container, member.offset, member.storedLength);
    LoadPacked(container, member);
    // A file of another length differs, whatever the packed bytes hold.
    if (PackedMemberSize(packed_.Data(), packed_.Size()) != file.OpenSize()) return false;
    // Unpacking waits for the length check, so a file of another length costs no decompression;
    // SameAsBytes then reads the file from its start.
    DecompressPak(packed_.Data(), packed_.Size(), unpacked_);
    return SameAsBytes(file, unpacked_.Data(), unpacked_.Size());
}

bool ContentComparer::SameAsStored(FileStream& file, FileStream& container, std::uint64_t offset,
                                   std::uint64_t n) {
    if (file.OpenSize() != n) return false;
    mine_.SetSize(kBlockSize);
    theirs_.SetSize(kBlockSize);
    file.Seek(0);
    container.Seek(offset);
    while (n > 0) {
        // The last chunk is what remains: 300,000 bytes go as 131,072, 131,072 and 37,856.
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBlockSize));
        // A file that shrank since it was opened differs.
        if (file.Read(mine_.Data(), chunk) != chunk) return false;
        container.ReadExact(theirs_.Data(), chunk);
        if (std::memcmp(mine_.Data(), theirs_.Data(), chunk) != 0) return false;
        n -= chunk;
    }
    return true;
}

bool ContentComparer::CopyComparing(FileStream& file, FileStream& container, std::uint64_t offset,
                                    std::uint64_t n, FileStream& out) {
    mine_.SetSize(kBlockSize);
    theirs_.SetSize(kBlockSize);
    std::uint64_t left = file.OpenSize();
    // Different lengths rule out equality at once, and the container is then not read; the file is
    // still copied whole.
    bool same = left == n;
    file.Seek(0);
    container.Seek(offset);
    while (left > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockSize));
        file.ReadExact(mine_.Data(), chunk);
        // After the first difference the container is no longer read, so its position afterwards
        // depends on where the contents parted.
        if (same) {
            container.ReadExact(theirs_.Data(), chunk);
            same = std::memcmp(mine_.Data(), theirs_.Data(), chunk) == 0;
        }
        out.WriteExact(mine_.Data(), chunk);
        left -= chunk;
    }
    return same;
}

bool ContentComparer::SameAsBytes(FileStream& file, const std::uint8_t* data, std::size_t n) {
    // An empty file equals n = 0: the loop is skipped and the answer is true.
    if (file.OpenSize() != n) return false;
    mine_.SetSize(kBlockSize);
    file.Seek(0);
    for (std::size_t done = 0; done < n;) {
        const std::size_t chunk = std::min(n - done, kBlockSize);
        if (file.Read(mine_.Data(), chunk) != chunk) return false;
        if (std::memcmp(mine_.Data(), data + done, chunk) != 0) return false;
        done += chunk;
    }
    return true;
}

}  // namespace exi

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "file_stream.hpp"
#include "memory_buffer.hpp"
#include "stored_member.hpp"

namespace exi {

// What a replay would do with one member or image, given the file its log line names.
enum class MemberState {
    kChanged,     // the file's content differs from the member's
    kUnchanged,   // the file holds exactly the member's content (or, for an image, its pixels)
    kKept,        // no file: the old member stays
    kMismatch,    // an image file of another size than the image
    kUnreadable,  // the file cannot be opened or read as what it should be
};

std::string_view StateName(MemberState state);

// One block's members counted by state.
struct BlockTally {
    std::uint64_t changed = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t kept = 0;
    std::uint64_t mismatch = 0;
    std::uint64_t unreadable = 0;
    void Count(MemberState state);
    void Add(const BlockTally& other);
};

// "9,997": digits in groups of three.
std::string GroupedNumber(std::uint64_t n);

// "data.pak: 3 changed, 9,997 unchanged, 0 kept", with ", 1 mismatch" and ", 2 unreadable" when
// there are any. A replay that compares nothing calls the files it took "replaced".
std::string SummaryLine(std::string_view containerName, const BlockTally& tally, bool compared);

// Compares a member's file with the member's content, both read in blocks, so that memory does
// not grow with the member; only a packed member is unpacked whole, as extraction does.
class ContentComparer {
  public:
    static constexpr std::size_t kBlockSize = 128 << 10;

    // The length of the member's content: its stored length, or for a packed member the
    // unpacked size its header gives; empty when that header is damaged.
    std::optional<std::uint64_t> ContentSize(FileStream& container, const StoredMember& member);

    // Whether `file`, from its start, holds exactly the member's content. Moves the positions
    // of both streams. A packed member whose data cannot be unpacked raises EPackedDataError.
    bool SameContent(FileStream& file, FileStream& container, const StoredMember& member);

    // Copies all of `file`, from its start, to `out` at its position, and tells whether it
    // equals the n bytes at `offset` of `container`. "Stream read error" when the file ends
    // early.
    bool CopyComparing(FileStream& file, FileStream& container, std::uint64_t offset,
                       std::uint64_t n, FileStream& out);

    // Whether `file` from its start equals the n bytes at `offset` of `container`.
    bool SameAsStored(FileStream& file, FileStream& container, std::uint64_t offset,
                      std::uint64_t n);

  private:
    bool SameAsBytes(FileStream& file, const std::uint8_t* data, std::size_t n);
    void LoadPacked(FileStream& container, const StoredMember& member);

    MemoryBuffer mine_;
    MemoryBuffer theirs_;
    MemoryBuffer packed_;
    MemoryBuffer unpacked_;
};

}  // namespace exi

#pragma once

#include <cstdint>

#include "file_stream.hpp"
#include "memory_buffer.hpp"
#include "pak_encoder.hpp"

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

}  // namespace exi

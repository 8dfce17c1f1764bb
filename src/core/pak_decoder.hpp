#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "errors.hpp"
#include "memory_buffer.hpp"

namespace exi {

// A packed member that cannot be expanded without reading outside its bytes or its output.
class EPackedDataError : public ExiError {
  public:
    using ExiError::ExiError;
};

inline constexpr std::size_t kPackedHeaderSize = 10;  // 4 unread bytes, UnpackedSize, flag word

// UnpackedSize of a packed member, refused when negative or when the stored bytes could not
// possibly expand to it (each item byte yields at most nine bytes).
std::size_t PackedMemberSize(const std::uint8_t* source, std::size_t sourceSize);

// Expands the stored bytes of a packed member into destination, which gets exactly
// UnpackedSize bytes. Raises EPackedDataError for damaged data; nothing outside either buffer
// is ever read or written.
void DecompressPak(const std::uint8_t* source, std::size_t sourceSize, MemoryBuffer& destination);

}  // namespace exi

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "listing.hpp"
#include "session.hpp"

namespace exi {

// "MIP Images" set: 8 lead bytes, ImageCount, then ImageCount records of 12 bytes (Width,
// Height, Offset); image i's pixels are Height rows of Width x 4 bytes (red, green, blue,
// fourth byte) at its Offset.
inline constexpr std::uint64_t kMipHeaderSize = 12;
inline constexpr std::uint64_t kMipRecordSize = 12;

// Exchanges bytes 0 and 2 of every whole 4-byte group; the rest stays.
void SwapRedBlue(std::uint8_t* row, std::size_t n);

void ExtractMip(Session& session, const std::string& path);
std::size_t InsertMip(Session& session, const std::string& outputPath, std::size_t firstLine);
Listing ListMip(const std::string& path);

// The TGA file of image `index` of the set at `setPath`, in targetDir.
std::string MipImagePath(const std::string& targetDir, const std::string& setPath,
                         std::uint32_t index);

}  // namespace exi

#pragma once

#include <cstdint>
#include <string>

#include "file_stream.hpp"
#include "memory_buffer.hpp"
#include "mip.hpp"

namespace exi {

// What InsertMip would write for an image, seen from outside it: for `exi status`, `exi verify`
// and `--only-changed`.

// Whether writing the file `tga`, of the image's own size, would leave the set as it is: every
// pixel it would write (those inside a file of fileSize bytes) equals the stored one. Decodes
// the file once, up to the first difference; moves the set's position.
bool PixelsUnchanged(FileStream& set, const MipRecord& image, std::uint64_t fileSize,
                     MipTgaReader& tga, MemoryBuffer& buffer);

// The warning InsertMip gives for a file of another size than image `index`.
std::string MipSizeWarning(const std::string& file, const MipTgaReader& tga,
                           const std::string& setPath, std::uint32_t index, const MipRecord& image);

}  // namespace exi

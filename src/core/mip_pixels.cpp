/*
 * Compares a replacement TGA with the stored image row by row, reading each stored row into the
 * caller's buffer, and words the warning for differing sizes.
 */
#include "mip_pixels.hpp"

#include <algorithm>
#include <cstring>

namespace exi {

namespace {

std::string SizeText(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Ends the decoding at the first row that differs.
struct RowDiffers {};

}  // namespace

bool PixelsUnchanged(FileStream& set, const MipRecord& image, std::uint64_t fileSize,
                     MipTgaReader& tga, MemoryBuffer& buffer) {
    // Equal widths make the rows from ReadRows exactly rowBytes long, so the memcmp below stays
    // inside them.
    if (tga.FileWidth() != image.width || tga.FileHeight() != image.height) return false;
    const auto rowBytes = static_cast<std::size_t>(image.RowBytes());
    buffer.SetSize(rowBytes);
    try {
        tga.ReadRows([&](std::uint32_t y, const std::uint8_t* pixels) {
            const std::uint64_t position = image.offset + image.RowBytes() * y;
            if (position >= fileSize) return;  // the insert writes nothing there
            // A cut image is compared only up to the file's end: a 400-byte row at 1000 in a
            // 1300-byte file gives 300.
            const auto inside =
                static_cast<std::size_t>(std::min<std::uint64_t>(rowBytes, fileSize - position));
            // Rows can arrive bottom first, so each one needs its own seek.
            set.Seek(position);
            set.ReadExact(buffer.Data(), inside);
            // ReadRows catches only TgaError, so this passes through it to the catch below.
            if (std::memcmp(buffer.Data(), pixels, inside) != 0) throw RowDiffers{};
        });
    } catch (const RowDiffers&) {
        return false;
    }
    return true;
}

std::string MipSizeWarning(const std::string& file, const MipTgaReader& tga,
                           const std::string& setPath, std::uint32_t index,
                           const MipRecord& image) {
    return "Warning: " + file + " is " + SizeText(tga.FileWidth(), tga.FileHeight()) +
           " pixels, image " + std::to_string(index) + " of " + setPath + " is " +
           SizeText(image.width, image.height) + "; only the top-left " +
           SizeText(tga.Columns(), tga.Rows()) + " pixels were replaced.";
}

}  // namespace exi

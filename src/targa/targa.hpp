#pragma once

// The TGA component: writes 32-bit bitmaps as TGA files and reads TGA files, as image editors
// write them, back into 32-bit bitmaps. Depends on nothing but the standard library.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace targa {

// A 32-bit bitmap: rows from the top, each Width x 4 bytes, pixels blue, green, red and a
// fourth byte, from the lowest address.
class Bitmap {
  public:
    void SetSize(std::uint32_t width, std::uint32_t height);
    std::uint32_t Width() const { return width_; }
    std::uint32_t Height() const { return height_; }
    std::size_t RowBytes() const { return std::size_t{width_} * 4; }
    std::uint8_t* ScanLine(std::uint32_t row) { return pixels_.data() + row * RowBytes(); }
    const std::uint8_t* ScanLine(std::uint32_t row) const {
        return pixels_.data() + row * RowBytes();
    }
    std::uint8_t* Data() { return pixels_.data(); }
    const std::uint8_t* Data() const { return pixels_.data(); }
    std::size_t ByteSize() const { return pixels_.size(); }

  private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::vector<std::uint8_t> pixels_;
};

class TgaError : public std::runtime_error {
  public:
    enum class Kind { kCannotOpen, kCannotCreate, kRead, kWrite, kFormat };
    TgaError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// The largest side a TGA file can hold.
inline constexpr std::uint32_t kMaxSide = 65535;

// Writes the bitmap as an uncompressed 32-bit true-colour TGA with top-left origin, 8 alpha
// bits and the TGA 2.0 footer; the fourth byte is the alpha. A file at path is replaced only
// once the new one is complete. `mode` must be 1. Returns the number of bytes written.
std::uint64_t WriteTGA(const std::string& path, const Bitmap& bitmap, int mode);

// Reads a TGA file of type 1, 2, 3, 9, 10 or 11 (8, 15, 16, 24 or 32 bits per pixel, any
// origin) into the bitmap, resized to the file's image.
void ReadTGA(const std::string& path, Bitmap& bitmap);

// The same on bytes in memory; `name` appears in error messages.
void DecodeTGA(const std::uint8_t* data, std::size_t size, const std::string& name, Bitmap& bitmap);

}  // namespace targa

/*
 * Sends an image to the sink in three steps that must keep their order: the constructor writes the
 * header, WriteRows passes pixel bytes on unconverted, and Finish adds the footer once
 * rowsWritten_ equals the height. Nothing is held back, so the sink already has the earlier parts
 * when a later step throws.
 */
#include <cstring>

#include "targa.hpp"

namespace targa {

namespace {

constexpr std::size_t kHeaderSize = 18;
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // with its zero byte: 18 bytes
// 8 + 18 = 26 bytes. The first 8 stay zero, which in TGA 2.0 means no extension area and no
// developer directory.
constexpr std::size_t kFooterSize = 8 + sizeof kSignature;

// Low byte first on any host: 300 (0x012C) becomes 2C 01.
void Put16(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

TgaEncoder::TgaEncoder(ByteSink& sink, std::uint32_t width, std::uint32_t height, int mode)
    : sink_(sink), width_(width), height_(height) {
    if (mode != 1) throw TgaError("Unsupported TGA write mode");
    if (width > kMaxSide || height > kMaxSide) {
        throw TgaError("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels is larger than a TGA file can hold");
    }
    std::uint8_t header[kHeaderSize] = {};
    header[2] = 2;  // uncompressed true-colour
    Put16(header + 12, width);
    Put16(header + 14, height);
    header[16] = 32;
    header[17] = 0x20 | 8;  // top-left origin, 8 alpha bits
    sink_.Write(header, sizeof header);
}

void TgaEncoder::WriteRows(const std::uint8_t* pixels, std::uint32_t rows) {
    // Subtracting cannot wrap, since rowsWritten_ stays at or below height_; adding rows to
    // rowsWritten_ could.
    if (rows > height_ - rowsWritten_) throw TgaError("more rows than the image has");
    rowsWritten_ += rows;
    const std::size_t bytes = std::size_t{width_} * 4 * rows;
    if (bytes != 0) sink_.Write(pixels, bytes);
}

std::uint64_t TgaEncoder::Finish() {
    if (rowsWritten_ != height_) throw TgaError("the image's rows are incomplete");
    std::uint8_t footer[kFooterSize] = {};
    std::memcpy(footer + 8, kSignature, sizeof kSignature);
    sink_.Write(footer, sizeof footer);
    // Widened before multiplying: 65535 x 65535 x 4 exceeds 32 bits.
    return kHeaderSize + std::uint64_t{width_} * height_ * 4 + kFooterSize;
}

std::uint64_t WriteTGA(ByteSink& sink, const Bitmap& bitmap, int mode) {
    TgaEncoder encoder(sink, bitmap.Width(), bitmap.Height(), mode);
    encoder.WriteRows(bitmap.Data(), bitmap.Height());
    return encoder.Finish();
}

}  // namespace targa

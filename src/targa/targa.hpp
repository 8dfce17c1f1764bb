#pragma once

// The TGA component: encodes 32-bit images as TGA files and decodes TGA files, as image editors
// write them, into 32-bit pixels. Depends on nothing but the standard library and touches no
// file: bytes go to a sink and come from a source that the caller provides, so the caller
// decides how a file is created, replaced and read. Images travel row by row, so memory stays
// bounded whatever the image size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// A file that is no TGA this component can read, or an image it cannot write. Failures of a
// sink or a source pass through unchanged.
class TgaError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Takes the bytes of an encoded file, in order.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
};

// Gives the bytes of a file to decode, at any position.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() = 0;
    // Up to n bytes at position; fewer only at the end.
    virtual std::size_t ReadAt(std::uint64_t position, std::uint8_t* data, std::size_t n) = 0;
};

// Bytes in memory as a source.
class MemorySource : public ByteSource {
  public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t Size() override { return size_; }
    std::size_t ReadAt(std::uint64_t position, std::uint8_t* data, std::size_t n) override;

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// The largest side a TGA file can hold.
inline constexpr std::uint32_t kMaxSide = 65535;

// Writes an uncompressed 32-bit true-colour TGA with top-left origin, 8 alpha bits and the
// TGA 2.0 footer; the fourth byte is the alpha. The header goes out at construction, then the
// rows from the top, then the footer at Finish. `mode` must be 1.
class TgaEncoder {
  public:
    TgaEncoder(ByteSink& sink, std::uint32_t width, std::uint32_t height, int mode);
    // `rows` whole rows of Width x 4 bytes, blue first, back to back.
    void WriteRows(const std::uint8_t* pixels, std::uint32_t rows);
    // Returns the number of bytes of the whole file.
    std::uint64_t Finish();

  private:
    ByteSink& sink_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::uint32_t rowsWritten_ = 0;
};

// The same for a whole bitmap.
std::uint64_t WriteTGA(ByteSink& sink, const Bitmap& bitmap, int mode);

// Reads a TGA file of type 1, 2, 3, 9, 10 or 11 (8, 15, 16, 24 or 32 bits per pixel, any
// origin). Construction reads the header and colour map and checks all the pixel data, in one
// pass that allocates no image, so a bad file is refused before any pixel is handed out.
class TgaDecoder {
  public:
    using RowFn = std::function<void(std::uint32_t row, const std::uint8_t* pixels)>;

    TgaDecoder(ByteSource& source, std::string name);
    TgaDecoder(const TgaDecoder&) = delete;
    TgaDecoder& operator=(const TgaDecoder&) = delete;
    ~TgaDecoder();

    std::uint32_t Width() const;
    std::uint32_t Height() const;
    // What was taken as it stands although it bends the format (a run-length packet that runs
    // past the last pixel), one sentence each, naming the file.
    const std::vector<std::string>& Warnings() const;
    // Hands every row once, in the file's order: its index counted from the top and its
    // Width x 4 bytes, left first, blue, green, red, alpha.
    void DecodeRows(const RowFn& onRow);

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// The whole image into a bitmap; returns the decoder's warnings.
std::vector<std::string> ReadTGA(ByteSource& source, const std::string& name, Bitmap& bitmap);
// The same on bytes in memory; `name` appears in error messages.
std::vector<std::string> DecodeTGA(const std::uint8_t* data, std::size_t size,
                                   const std::string& name, Bitmap& bitmap);

}  // namespace targa

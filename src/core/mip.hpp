#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_stream.hpp"
#include "listing.hpp"
#include "log_storage.hpp"
#include "session.hpp"

namespace targa {
class TgaDecoder;
}

namespace exi {

class StreamSource;

// "MIP Images" set: 8 lead bytes, ImageCount, then ImageCount records of 12 bytes (Width,
// Height, Offset); image i's pixels are Height rows of Width x 4 bytes (red, green, blue,
// fourth byte) at its Offset.
inline constexpr std::uint64_t kMipHeaderSize = 12;
inline constexpr std::uint64_t kMipRecordSize = 12;

struct MipRecord {
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t offset;
    std::uint64_t RowBytes() const { return std::uint64_t{width} * 4; }
    std::uint64_t BlockSize() const { return RowBytes() * height; }
    // How many of the block's bytes lie inside a file of fileSize bytes (a cut block has fewer).
    std::uint64_t BytesInside(std::uint64_t fileSize) const;
};

// Exchanges bytes 0 and 2 of every whole 4-byte group; the rest stays.
void SwapRedBlue(std::uint8_t* row, std::size_t n);

// The directory, checked against the file before any pixel is touched: a block that starts
// past the end or overlaps the header or directory is damage. A block that starts inside the
// file and ends past its end was cut, which is no damage, unless its size overflows the
// format's signed 32 bits. Stops when `session` asks to.
std::vector<MipRecord> ReadMipDirectory(FileStream& set, const std::string& path,
                                        const Session* session = nullptr);

void ExtractMip(Session& session, const std::string& path);
std::size_t InsertMip(Session& session, const std::string& outputPath, std::size_t firstLine);
Listing ListMip(const std::string& path);

// The TGA file of image `index` of the set at `setPath`, in targetDir.
std::string MipImagePath(const std::string& targetDir, const std::string& setPath,
                         std::uint32_t index);

// A log in which two MIP blocks name one TGA file for two different sets would write one set's
// pixels into the other: refused before anything is patched. Stops when `session` asks to.
void CheckMipLogNames(LogLines& lines, const std::string& logPath,
                      const Session* session = nullptr);

// A replacement TGA as InsertMip writes it over an image of the stored size. Construction opens
// the file and checks all of it, allocating no image; a file that is no readable TGA is
// refused then, before any pixel is handed out.
class MipTgaReader {
  public:
    MipTgaReader(const std::string& path, std::uint32_t storedWidth, std::uint32_t storedHeight);
    ~MipTgaReader();

    std::uint32_t FileWidth() const;
    std::uint32_t FileHeight() const;
    // The top-left part of the stored image that the file covers.
    std::uint32_t Columns() const { return std::min(FileWidth(), storedWidth_); }
    std::uint32_t Rows() const { return std::min(FileHeight(), storedHeight_); }
    // Lines for the results pane about what was taken though it bends the TGA format.
    const std::vector<std::string>& Warnings() const;
    // Each covered row once, in the file's order (not always from the top): its stored row
    // index and Columns() x 4 bytes in the set's byte order (red first).
    void ReadRows(const std::function<void(std::uint32_t row, const std::uint8_t* pixels)>& onRow);

  private:
    FileStream file_;
    std::unique_ptr<StreamSource> source_;
    std::unique_ptr<targa::TgaDecoder> decoder_;
    std::uint32_t storedWidth_;
    std::uint32_t storedHeight_;
};

}  // namespace exi

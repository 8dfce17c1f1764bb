#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "targa.hpp"

namespace targa {

namespace {

[[noreturn]] void Refuse(const std::string& name, const std::string& fault) {
    throw TgaError(TgaError::Kind::kFormat, name + " is not a readable TGA file: " + fault);
}

std::uint32_t Get16(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0] | at[1] << 8);
}

std::uint8_t Expand5(std::uint32_t v) {
    return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}

// Turns one stored pixel into blue, green, red, alpha.
struct PixelFormat {
    int imageKind = 0;  // 1 colour-mapped, 2 true-colour, 3 grey
    unsigned bytes = 0;
    bool sixteenBitAlpha = false;
    const std::vector<std::uint8_t>* palette = nullptr;  // 4 bytes per entry
    std::uint32_t paletteFirst = 0;

    void Convert(const std::uint8_t* in, std::uint8_t* out, const std::string& name) const {
        switch (imageKind) {
            case 1: {
                std::uint32_t index = bytes == 1 ? in[0] : Get16(in);
                std::size_t entries = palette->size() / 4;
                if (index < paletteFirst || index - paletteFirst >= entries) {
                    Refuse(name, "colour index " + std::to_string(index) +
                                     " lies outside the colour map");
                }
                std::memcpy(out, palette->data() + (index - paletteFirst) * 4, 4);
                return;
            }
            case 3:
                out[0] = out[1] = out[2] = in[0];
                out[3] = bytes == 2 ? in[1] : 255;
                return;
            default:
                ConvertColour(in, bytes, sixteenBitAlpha, out);
        }
    }

    static void ConvertColour(const std::uint8_t* in, unsigned bytes, bool alphaBit,
                              std::uint8_t* out) {
        if (bytes == 4) {
            std::memcpy(out, in, 4);  // the fourth byte as stored, whatever the descriptor says
        } else if (bytes == 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
        } else {
            std::uint32_t v = Get16(in);
            out[0] = Expand5(v & 31);
            out[1] = Expand5((v >> 5) & 31);
            out[2] = Expand5((v >> 10) & 31);
            out[3] = alphaBit ? ((v & 0x8000) ? 255 : 0) : 255;
        }
    }
};

void DecodePixels(const std::uint8_t* data, std::size_t size, std::size_t pos, bool rle,
                  const PixelFormat& format, std::uint64_t pixels, std::uint8_t* out,
                  const std::string& name) {
    const unsigned bytes = format.bytes;
    if (pixels == 0) return;
    if (!rle) {
        if (pixels * bytes > size - pos) Refuse(name, "the pixel data is truncated");
        if (format.imageKind == 2 && bytes == 4) {
            std::memcpy(out, data + pos, static_cast<std::size_t>(pixels * 4));
            return;
        }
        for (std::uint64_t p = 0; p < pixels; ++p, pos += bytes) {
            format.Convert(data + pos, out + p * 4, name);
        }
        return;
    }
    std::uint64_t p = 0;
    while (p < pixels) {
        if (pos >= size) Refuse(name, "the pixel data is truncated");
        const std::uint8_t packet = data[pos++];
        const std::uint64_t count = (packet & 0x7F) + 1u;
        if (count > pixels - p) Refuse(name, "a run-length packet runs past the end of the image");
        if (packet & 0x80) {
            if (bytes > size - pos) Refuse(name, "the pixel data is truncated");
            std::uint8_t pixel[4];
            format.Convert(data + pos, pixel, name);
            pos += bytes;
            for (std::uint64_t k = 0; k < count; ++k)
                std::memcpy(out + (p + k) * 4, pixel, 4);
        } else {
            if (count * bytes > size - pos) Refuse(name, "the pixel data is truncated");
            for (std::uint64_t k = 0; k < count; ++k, pos += bytes) {
                format.Convert(data + pos, out + (p + k) * 4, name);
            }
        }
        p += count;
    }
}

// The pixels were decoded in the file's order; the bitmap wants rows from the top, left first.
void Reorient(Bitmap& bitmap, bool topOrigin, bool rightToLeft) {
    const std::uint32_t w = bitmap.Width();
    const std::uint32_t h = bitmap.Height();
    if (!topOrigin) {
        for (std::uint32_t r = 0; r < h / 2; ++r) {
            std::swap_ranges(bitmap.ScanLine(r), bitmap.ScanLine(r) + bitmap.RowBytes(),
                             bitmap.ScanLine(h - 1 - r));
        }
    }
    if (rightToLeft) {
        for (std::uint32_t r = 0; r < h; ++r) {
            auto* row = reinterpret_cast<std::uint8_t(*)[4]>(bitmap.ScanLine(r));
            for (std::uint32_t c = 0; c < w / 2; ++c) {
                std::swap_ranges(row[c], row[c] + 4, row[w - 1 - c]);
            }
        }
    }
}

}  // namespace

void DecodeTGA(const std::uint8_t* data, std::size_t size, const std::string& name,
               Bitmap& bitmap) {
    constexpr std::size_t kHeaderSize = 18;
    if (size < kHeaderSize) Refuse(name, "the file is shorter than the 18-byte header");
    const unsigned idLength = data[0];
    const unsigned mapType = data[1];
    const unsigned imageType = data[2];
    const std::uint32_t mapFirst = Get16(data + 3);
    const std::uint32_t mapLength = Get16(data + 5);
    const unsigned mapBits = data[7];
    const std::uint32_t width = Get16(data + 12);
    const std::uint32_t height = Get16(data + 14);
    const unsigned bits = data[16];
    const unsigned descriptor = data[17];

    const int kind = static_cast<int>(imageType & 7);
    const bool rle = (imageType & 8) != 0;
    if ((imageType & ~8u) < 1 || (imageType & ~8u) > 3) {
        Refuse(name, "image type " + std::to_string(imageType) + " is not supported");
    }
    if (mapType > 1) Refuse(name, "colour map type " + std::to_string(mapType) + " is unknown");
    if (kind == 1 && mapType != 1) Refuse(name, "a colour-mapped image has no colour map");

    const bool validDepth = (kind == 1 && (bits == 8 || bits == 16)) ||
                            (kind == 2 && (bits == 15 || bits == 16 || bits == 24 || bits == 32)) ||
                            (kind == 3 && (bits == 8 || bits == 16));
    if (!validDepth) {
        Refuse(name, std::to_string(bits) + " bits per pixel are not supported for image type " +
                         std::to_string(imageType));
    }

    std::size_t pos = kHeaderSize + idLength;
    if (pos > size) Refuse(name, "the image ID field is truncated");

    std::vector<std::uint8_t> palette;
    if (mapType == 1) {
        if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) {
            Refuse(name,
                   "colour map entries of " + std::to_string(mapBits) + " bits are not supported");
        }
        const unsigned entryBytes = (mapBits + 7) / 8;
        const std::size_t mapSize = std::size_t{mapLength} * entryBytes;
        if (mapSize > size - pos) Refuse(name, "the colour map is truncated");
        if (kind == 1) {
            palette.resize(std::size_t{mapLength} * 4);
            const bool alphaBit = mapBits == 16 && (descriptor & 0x0F) == 1;
            for (std::uint32_t e = 0; e < mapLength; ++e) {
                PixelFormat::ConvertColour(data + pos + e * entryBytes, entryBytes, alphaBit,
                                           palette.data() + e * 4);
            }
        }
        pos += mapSize;
    }

    PixelFormat format;
    format.imageKind = kind;
    format.bytes = (bits + 7) / 8;
    format.sixteenBitAlpha = bits == 16 && (descriptor & 0x0F) == 1;
    format.palette = &palette;
    format.paletteFirst = mapFirst;

    const std::uint64_t pixels = std::uint64_t{width} * height;
    const std::uint64_t available = size - pos;
    // Refuse before allocating what the file cannot possibly fill.
    if (rle ? pixels > available * 128 : pixels * format.bytes > available) {
        Refuse(name, "the pixel data is truncated");
    }
    bitmap.SetSize(width, height);
    DecodePixels(data, size, pos, rle, format, pixels, bitmap.Data(), name);
    Reorient(bitmap, (descriptor & 0x20) != 0, (descriptor & 0x10) != 0);
}

void ReadTGA(const std::string& path, Bitmap& bitmap) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw TgaError(TgaError::Kind::kCannotOpen, path);
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        throw TgaError(TgaError::Kind::kCannotOpen, path);
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t got = ::read(fd, data.data() + done, data.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw TgaError(TgaError::Kind::kRead, path);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    data.resize(done);
    DecodeTGA(data.data(), data.size(), path, bitmap);
}

}  // namespace targa

/*
 * Decodes TGA images into rows of blue, green, red, alpha bytes. The TgaDecoder constructor checks
 * the header and loads the colour map; for run-length or colour-mapped images it also walks the
 * pixel data once, so that damage is reported before a row is delivered. DecodeRows then starts a
 * second walk from the same offset and passes on each row with its number counted from the top.
 * Both passes read the source by position, so it must outlive the decoder and keep its content.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "targa.hpp"

namespace targa {

namespace {

[[noreturn]] void Refuse(const std::string& name, const std::string& fault) {
    throw TgaError(name + " is not a readable TGA file: " + fault);
}

// Low byte first, whatever the host's byte order: 0x34 0x12 gives 0x1234.
std::uint32_t Get16(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0] | at[1] << 8);
}

// The top three bits are repeated at the bottom so that the full range is reached: 31 becomes 248
// | 7 = 255, 16 becomes 128 | 4 = 132, and 0 stays 0.
std::uint8_t Expand5(std::uint32_t v) {
    return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}

void ConvertColour(const std::uint8_t* in, unsigned bytes, bool alphaBit, std::uint8_t* out) {
    if (bytes == 4) {
        std::memcpy(out, in, 4);  // the fourth byte as stored, whatever the descriptor says
    } else if (bytes == 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
    } else {
        // Five bits each from the bottom up: blue, green, red. The top bit counts as alpha only
        // with alphaBit, so 0x7C00 is pure red, with alpha 0 if alphaBit is set and 255 otherwise.
        std::uint32_t v = Get16(in);
        out[0] = Expand5(v & 31);
        out[1] = Expand5((v >> 5) & 31);
        out[2] = Expand5((v >> 10) & 31);
        out[3] = alphaBit ? ((v & 0x8000) ? 255 : 0) : 255;
    }
}

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

// Filled by the constructor and only read afterwards, which lets several walks use it one after
// another. The source is referenced, not owned.
struct TgaDecoder::State {
    ByteSource& source;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int imageKind = 0;  // 1 colour-mapped, 2 true-colour, 3 grey
    // Stored bytes per pixel, rounded up from the bit depth (15 bits take 2). In a colour-mapped
    // image this is the size of an index, not of a colour.
    unsigned bytes = 0;
    bool sixteenBitAlpha = false;
    bool rle = false;
    bool topOrigin = false;
    bool rightToLeft = false;
    std::vector<std::uint8_t> palette;  // 4 bytes per entry
    // The index that the first palette entry answers to; smaller indices have no colour.
    std::uint32_t paletteFirst = 0;
    std::uint64_t dataStart = 0;
    std::vector<std::string> warnings;

    State(ByteSource& s, std::string n) : source(s), name(std::move(n)) {}

    // n stored pixels into blue, green, red, alpha.
    void Convert(const std::uint8_t* in, std::size_t n, std::uint8_t* out) const {
        // The stored layout is already the output layout, so the whole block is copied at once.
        if (imageKind == 2 && bytes == 4) {
            std::memcpy(out, in, n * 4);
            return;
        }
        for (std::size_t p = 0; p < n; ++p, in += bytes, out += 4) {
            switch (imageKind) {
                case 1: {
                    std::uint32_t index = bytes == 1 ? in[0] : Get16(in);
                    std::size_t entries = palette.size() / 4;
                    // The first test keeps the unsigned subtraction from wrapping. With
                    // paletteFirst 10 and 4 entries, indices 10 to 13 pass and 14 is refused. An
                    // empty palette refuses every index.
                    if (index < paletteFirst || index - paletteFirst >= entries) {
                        Refuse(name, "colour index " + std::to_string(index) +
                                         " lies outside the colour map");
                    }
                    std::memcpy(out, palette.data() + (index - paletteFirst) * 4, 4);
                    break;
                }
                case 3:
                    out[0] = out[1] = out[2] = in[0];
                    // Two-byte grey carries its alpha in the second byte.
                    out[3] = bytes == 2 ? in[1] : 255;
                    break;
                default:
                    ConvertColour(in, bytes, sixteenBitAlpha, out);
            }
        }
    }
};

namespace {

// One walk through the pixel data, row by row in the file's order, through one small buffer.
class PixelWalk {
  public:
    explicit PixelWalk(const TgaDecoder::State& s)
        : s_(s), buffer_(kBufferSize), next_(s.dataStart) {}

    // The next row as stored (left to right unless the file says otherwise).
    void Row(std::uint8_t* out) {
        // A packet may run past the end of a row, so left_, run_ and runPixel_ persist between
        // calls. At width 10, a packet of 16 fills this row and leaves 6 pixels for the next one.
        // Rows must therefore be read in sequence, without skipping.
        std::uint64_t done = 0;
        const std::uint32_t w = s_.width;
        if (!s_.rle) {
            TakePixels(w, out);
            return;
        }
        while (done < w) {
            if (left_ == 0) StartPacket();
            const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(left_, w - done));
            if (run_) {
                for (std::uint32_t k = 0; k < take; ++k)
                    std::memcpy(out + (done + k) * 4, runPixel_, 4);
            } else {
                TakePixels(take, out + done * 4);
            }
            left_ -= take;
            done += take;
        }
    }

    // After the last row: what is left of the last packet. Its stored pixels must be there
    // (a packet that ends early is damage); they are not used.
    std::uint64_t Surplus() {
        // Saved first, because the loop below counts left_ down to zero.
        const std::uint64_t surplus = left_;
        // A run has no further bytes to check: StartPacket already read its single pixel.
        if (!run_) {
            while (left_ > 0) {
                const std::size_t n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(left_, kBufferSize / s_.bytes));
                Take(n * s_.bytes);
                left_ -= n;
            }
        }
        left_ = 0;
        return surplus;
    }

  private:
    void StartPacket() {
        const std::uint8_t packet = *Take(1);
        // The low seven bits hold the count less one, so 0x83 is a run of 4 pixels and 0x03 is 4
        // stored pixels. A packet holds 1 to 128 pixels and is never empty, so the loop in Row
        // always advances.
        left_ = (packet & 0x7Fu) + 1u;
        run_ = (packet & 0x80) != 0;
        if (run_) s_.Convert(Take(s_.bytes), 1, runPixel_);
    }

    void TakePixels(std::uint32_t n, std::uint8_t* out) {
        // Whole pixels that fit the buffer, 21845 at 3 bytes each. Wider rows are converted in
        // several pieces, which keeps each request within the limit of Take.
        const std::size_t piece = kBufferSize / s_.bytes;
        while (n > 0) {
            const std::size_t k = std::min<std::size_t>(n, piece);
            s_.Convert(Take(k * s_.bytes), k, out);
            out += k * 4;
            n -= static_cast<std::uint32_t>(k);
        }
    }

    // n bytes (at most the buffer's size) in a row, or "truncated".
    const std::uint8_t* Take(std::size_t n) {
        // The returned pointer holds only until the next call, since a refill moves the unread
        // bytes to the front and overwrites the rest.
        if (end_ - at_ < n) {
            std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
            end_ -= at_;
            at_ = 0;
            // The source may deliver less than asked for, so reading goes on until n bytes are
            // there. As n is at most the buffer's size, there is always room here and a result of
            // 0 means no more data.
            while (end_ < n) {
                const std::size_t got =
                    s_.source.ReadAt(next_, buffer_.data() + end_, buffer_.size() - end_);
                if (got == 0) Refuse(s_.name, "the pixel data is truncated");
                end_ += got;
                next_ += got;
            }
        }
        const std::uint8_t* at = buffer_.data() + at_;
        at_ += n;
        return at;
    }

    const TgaDecoder::State& s_;
    std::vector<std::uint8_t> buffer_;
    // Unread bytes lie from at_ up to end_; next_ is the source position just after them.
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    std::uint64_t next_;
    std::uint64_t left_ = 0;
    bool run_ = false;
    std::uint8_t runPixel_[4] = {};
};

}  // namespace

std::size_t MemorySource::ReadAt(std::uint64_t position, std::uint8_t* data, std::size_t n) {
    // Testing the position first keeps the subtraction below from wrapping. Near the end the count
    // is short: 4 bytes asked at position 8 of 10 give 2.
    if (n == 0 || position >= size_) return 0;
    const std::size_t k = std::min<std::size_t>(n, size_ - static_cast<std::size_t>(position));
    std::memcpy(data, data_ + position, k);
    return k;
}

TgaDecoder::TgaDecoder(ByteSource& source, std::string name)
    : state_(std::make_unique<State>(source, std::move(name))) {
    State& s = *state_;
    const std::string& n = s.name;
    constexpr std::size_t kHeaderSize = 18;
    const std::uint64_t size = source.Size();
    std::uint8_t header[kHeaderSize];
    if (size < kHeaderSize || source.ReadAt(0, header, kHeaderSize) != kHeaderSize) {
        Refuse(n, "the file is shorter than the 18-byte header");
    }
    const unsigned idLength = header[0];
    const unsigned mapType = header[1];
    const unsigned imageType = header[2];
    const std::uint32_t mapFirst = Get16(header + 3);
    const std::uint32_t mapLength = Get16(header + 5);
    const unsigned mapBits = header[7];
    s.width = Get16(header + 12);
    s.height = Get16(header + 14);
    const unsigned bits = header[16];
    const unsigned descriptor = header[17];

    const int kind = static_cast<int>(imageType & 7);
    s.rle = (imageType & 8) != 0;
    // Only the run-length bit is masked out here, so higher bits still cause a refusal: type 10 is
    // run-length true-colour, while type 18 is refused although its low three bits are 2.
    if ((imageType & ~8u) < 1 || (imageType & ~8u) > 3) {
        Refuse(n, "image type " + std::to_string(imageType) + " is not supported");
    }
    if (mapType > 1) Refuse(n, "colour map type " + std::to_string(mapType) + " is unknown");
    if (kind == 1 && mapType != 1) Refuse(n, "a colour-mapped image has no colour map");

    const bool validDepth = (kind == 1 && (bits == 8 || bits == 16)) ||
                            (kind == 2 && (bits == 15 || bits == 16 || bits == 24 || bits == 32)) ||
                            (kind == 3 && (bits == 8 || bits == 16));
    if (!validDepth) {
        Refuse(n, std::to_string(bits) + " bits per pixel are not supported for image type " +
                      std::to_string(imageType));
    }

    std::uint64_t pos = kHeaderSize + idLength;
    if (pos > size) Refuse(n, "the image ID field is truncated");

    // A true-colour or grey image may carry a colour map too. It is checked and stepped over, but
    // not loaded.
    if (mapType == 1) {
        if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) {
            Refuse(n,
                   "colour map entries of " + std::to_string(mapBits) + " bits are not supported");
        }
        const unsigned entryBytes = (mapBits + 7) / 8;
        const std::size_t mapSize = std::size_t{mapLength} * entryBytes;
        // pos is known not to exceed size, so the difference cannot wrap.
        if (mapSize > size - pos) Refuse(n, "the colour map is truncated");
        if (kind == 1) {
            std::vector<std::uint8_t> raw(mapSize);
            if (source.ReadAt(pos, raw.data(), mapSize) != mapSize) {
                Refuse(n, "the colour map is truncated");
            }
            s.palette.resize(std::size_t{mapLength} * 4);
            // The top bit of a 16-bit entry is alpha only if the descriptor's low four bits are
            // exactly 1.
            const bool alphaBit = mapBits == 16 && (descriptor & 0x0F) == 1;
            for (std::uint32_t e = 0; e < mapLength; ++e) {
                ConvertColour(raw.data() + e * entryBytes, entryBytes, alphaBit,
                              s.palette.data() + e * 4);
            }
        }
        pos += mapSize;
    }

    s.imageKind = kind;
    s.bytes = (bits + 7) / 8;
    s.sixteenBitAlpha = bits == 16 && (descriptor & 0x0F) == 1;
    s.paletteFirst = mapFirst;
    s.topOrigin = (descriptor & 0x20) != 0;
    s.rightToLeft = (descriptor & 0x10) != 0;
    s.dataStart = pos;

    const std::uint64_t pixels = std::uint64_t{s.width} * s.height;
    const std::uint64_t available = size - pos;
    // A cheap bound that stops oversized dimensions before the walk. A packet yields at most 128
    // pixels, so 100 bytes can never give more than 12800. For run-length data this is only a
    // rough limit; the walk finds the exact shortage.
    if (s.rle ? pixels > available * 128 : pixels * s.bytes > available) {
        Refuse(n, "the pixel data is truncated");
    }
    // Every byte value of plain true-colour or grey pixels is a pixel: the size says it all.
    if (!s.rle && kind != 1) return;
    if (pixels == 0) return;
    std::vector<std::uint8_t> row(std::size_t{s.width} * 4);
    // The converted rows are thrown away. The walk is made for its refusals, on truncated data or
    // an index outside the map, and for the surplus.
    PixelWalk walk(s);
    for (std::uint32_t r = 0; r < s.height; ++r)
        walk.Row(row.data());
    if (const std::uint64_t surplus = walk.Surplus(); surplus > 0) {
        s.warnings.push_back(n + ": its last run-length packet holds " + std::to_string(surplus) +
                             " pixels more than the image; they were ignored.");
    }
}

// Defined here, where State is complete, as the owning pointer needs that to delete it.
TgaDecoder::~TgaDecoder() = default;

std::uint32_t TgaDecoder::Width() const {
    return state_->width;
}

std::uint32_t TgaDecoder::Height() const {
    return state_->height;
}

const std::vector<std::string>& TgaDecoder::Warnings() const {
    return state_->warnings;
}

// Each call starts a new walk from the first pixel. The row buffer is reused, so onRow has to copy
// what it wants to keep.
void TgaDecoder::DecodeRows(const RowFn& onRow) {
    const State& s = *state_;
    if (s.width == 0 || s.height == 0) return;
    std::vector<std::uint8_t> row(std::size_t{s.width} * 4);
    PixelWalk walk(s);
    auto* pixels = reinterpret_cast<std::uint8_t(*)[4]>(row.data());
    for (std::uint32_t r = 0; r < s.height; ++r) {
        walk.Row(row.data());
        if (s.rightToLeft) {
            // Swapping stops at the middle: at width 5, pixels 0 and 4 then 1 and 3 change places,
            // and pixel 2 stays.
            for (std::uint32_t c = 0; c < s.width / 2; ++c)
                std::swap_ranges(pixels[c], pixels[c] + 4, pixels[s.width - 1 - c]);
        }
        // Rows arrive in the file's order, so a bottom-origin image of height 3 delivers 2, 1, 0.
        onRow(s.topOrigin ? r : s.height - 1 - r, row.data());
    }
}

std::vector<std::string> ReadTGA(ByteSource& source, const std::string& name, Bitmap& bitmap) {
    TgaDecoder decoder(source, name);
    // Reached only once the constructor has accepted the file, so a refusal there leaves the
    // bitmap untouched.
    bitmap.SetSize(decoder.Width(), decoder.Height());
    decoder.DecodeRows([&](std::uint32_t row, const std::uint8_t* pixels) {
        std::memcpy(bitmap.ScanLine(row), pixels, bitmap.RowBytes());
    });
    return decoder.Warnings();
}

std::vector<std::string> DecodeTGA(const std::uint8_t* data, std::size_t size,
                                   const std::string& name, Bitmap& bitmap) {
    MemorySource source(data, size);
    return ReadTGA(source, name, bitmap);
}

}  // namespace targa

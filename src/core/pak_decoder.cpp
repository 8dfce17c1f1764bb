#include "pak_decoder.hpp"

#include "file_stream.hpp"

#include <cstring>
#include <string>

namespace exi {

namespace {

// The decoder's position in both buffers and its flag bits.
struct Decoder {
    const std::uint8_t* in;
    const std::uint8_t* inEnd;
    std::uint8_t* outStart;
    std::uint8_t* out;
    std::uint8_t* outEnd;
    std::uint32_t flags;  // the current flag word; the next bit is bit 15
    int bitsLeft;

    [[noreturn]] static void RanOut() {
        throw EPackedDataError("the packed data ends before the member is complete");
    }

    void ReadFlagWord() {
        if (inEnd - in < 2) RanOut();
        flags = static_cast<std::uint32_t>(in[0] | in[1] << 8);
        in += 2;
        bitsLeft = 16;
    }

    // The next flag word is read the moment the 16th bit is taken.
    std::uint32_t TakeBit() {
        std::uint32_t bit = (flags >> 15) & 1;
        flags = (flags << 1) & 0xFFFF;
        if (--bitsLeft == 0) ReadFlagWord();
        return bit;
    }

    std::uint8_t* CopySource(std::uint8_t distanceByte) const {
        std::size_t distance = 256 - std::size_t{distanceByte};
        if (distance > static_cast<std::size_t>(out - outStart)) {
            throw EPackedDataError("a back reference reaches before the start of the output");
        }
        return out - distance;
    }

    // Every step checked; used near the ends of both buffers.
    void DecodeCarefully() {
        while (out < outEnd) {
            if (TakeBit() == 0) {
                if (in == inEnd) RanOut();
                *out++ = *in++;
                continue;
            }
            std::uint32_t code = TakeBit() << 2;
            code |= TakeBit() << 1;
            code |= TakeBit();
            if (in == inEnd) RanOut();
            const std::uint8_t* from = CopySource(*in++);
            std::size_t count = code + 2;
            while (count-- > 0 && out < outEnd)
                *out++ = *from++;
        }
    }

    // While at least 16 output bytes and 20 input bytes remain, no item can run out of either
    // buffer: literal runs go in one copy, references without a per-bit count check.
    void DecodeFast() {
        while (outEnd - out >= 16 && inEnd - in >= 20) {
            if ((flags & 0x8000) == 0) {
                int zeros = flags == 0 ? 16 : __builtin_clz(flags) - 16;
                int run = zeros < bitsLeft ? zeros : bitsLeft;
                if (run < bitsLeft) {
                    std::memcpy(out, in, 16);  // only `run` bytes count; the rest is rewritten
                    out += run;
                    in += run;
                    flags = (flags << run) & 0xFFFF;
                    bitsLeft -= run;
                } else {
                    // The run's last flag is the word's 16th bit: the next flag word stands
                    // before that last literal.
                    std::memcpy(out, in, 16);
                    out += run - 1;
                    in += run - 1;
                    flags = static_cast<std::uint32_t>(in[0] | in[1] << 8);
                    in += 2;
                    bitsLeft = 16;
                    *out++ = *in++;
                }
                continue;
            }
            std::uint32_t code;
            if (bitsLeft > 4) {
                code = (flags >> 12) & 7;
                flags = (flags << 4) & 0xFFFF;
                bitsLeft -= 4;
            } else if (bitsLeft == 4) {
                code = (flags >> 12) & 7;
                flags = static_cast<std::uint32_t>(in[0] | in[1] << 8);
                in += 2;
                bitsLeft = 16;
            } else {
                TakeBit();
                code = TakeBit() << 2;
                code |= TakeBit() << 1;
                code |= TakeBit();
            }
            const std::uint8_t* from = CopySource(*in++);
            std::size_t count = code + 2;
            std::size_t distance = static_cast<std::size_t>(out - from);
            if (distance >= 8) {
                // Two 8-byte moves cover the longest count; neither overlaps what it writes.
                std::uint64_t a;
                std::uint64_t b;
                std::memcpy(&a, from, 8);
                std::memcpy(out, &a, 8);
                std::memcpy(&b, from + 8, 8);
                std::memcpy(out + 8, &b, 8);
            } else {
                for (std::size_t k = 0; k < count; ++k)
                    out[k] = from[k];
            }
            out += count;
        }
    }
};

}  // namespace

std::size_t PackedMemberSize(const std::uint8_t* source, std::size_t sourceSize) {
    if (sourceSize < kPackedHeaderSize) {
        throw EPackedDataError("the packed data is shorter than its 10-byte header");
    }
    auto unpacked = static_cast<std::int32_t>(LoadU32(source + 4));
    if (unpacked < 0) throw EPackedDataError("the unpacked size is negative");
    auto size = static_cast<std::size_t>(unpacked);
    if (size / 9 > sourceSize - kPackedHeaderSize) {
        throw EPackedDataError("the unpacked size of " + std::to_string(size) +
                               " bytes is more than the packed data can hold");
    }
    return size;
}

void DecompressPak(const std::uint8_t* source, std::size_t sourceSize, MemoryBuffer& destination) {
    std::size_t size = PackedMemberSize(source, sourceSize);
    destination.SetSize(size);
    Decoder d{source + 8,
              source + sourceSize,
              destination.Data(),
              destination.Data(),
              destination.Data() + size,
              0,
              0};
    d.ReadFlagWord();
    d.DecodeFast();
    d.DecodeCarefully();
}

}  // namespace exi

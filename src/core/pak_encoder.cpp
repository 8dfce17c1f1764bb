#include "pak_encoder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "file_stream.hpp"
#include "pak_decoder.hpp"

namespace exi {

namespace {

constexpr std::uint32_t kWindow = 256;
constexpr unsigned kMaxCount = 9;
constexpr unsigned kHash3Bits = 12;
constexpr std::uint64_t kUnreached = std::numeric_limits<std::uint64_t>::max();

std::uint32_t Pair(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}

std::uint32_t Hash3(const std::uint8_t* p) {
    std::uint32_t v = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    return (v * 2654435761u) >> (32 - kHash3Bits);
}

// Bytes from 0 up to cap (at most 9) in which a and b agree; a lies before b, and the
// comparison reads b as the decoder writes it, so an overlapping pair repeats a pattern.
unsigned MatchLength(const std::uint8_t* a, const std::uint8_t* b, unsigned cap) {
    if (cap == kMaxCount) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (std::uint64_t diff = x ^ y) return static_cast<unsigned>(__builtin_ctzll(diff)) / 8;
        return a[8] == b[8] ? 9 : 8;
    }
    unsigned n = 0;
    while (n < cap && a[n] == b[n])
        ++n;
    return n;
}

// A state of the parse: cost so far (bytes of items and of flag words after the first), the
// flag bits used in the current word, and the length of the item that reached it, in one key
// whose order is that of cost, then bits.
std::uint64_t Key(std::uint64_t cost, unsigned bits, unsigned length) {
    return cost << 8 | bits << 4 | length;
}
std::uint64_t CostOf(std::uint64_t key) {
    return key >> 8;
}
unsigned BitsOf(std::uint64_t key) {
    return static_cast<unsigned>(key >> 4) & 15;
}

}  // namespace

PakEncoder::PakEncoder()
    : head2_(new std::uint32_t[1u << 16]()),
      head3_(new std::uint32_t[1u << kHash3Bits]()),
      prev3_(new std::uint32_t[kWindow]()),
      base_(kWindow + 1) {}

// For every position the longest match within the window, found exactly: a match of 3 or more
// bytes starts with the same three bytes, so walking the whole chain of that hash within the
// window finds it; a match of exactly 2 needs only the last position of the same pair.
void PakEncoder::FindMatches(const std::uint8_t* content, std::uint32_t size) {
    if (base_ > std::numeric_limits<std::uint32_t>::max() - size - 2 * kWindow) {
        std::fill_n(head2_.get(), 1u << 16, 0u);
        std::fill_n(head3_.get(), 1u << kHash3Bits, 0u);
        base_ = kWindow + 1;
    }
    const std::uint32_t base = base_;
    std::uint32_t* head2 = head2_.get();
    std::uint32_t* head3 = head3_.get();
    std::uint32_t* prev3 = prev3_.get();
    std::uint8_t* longest = longest_.data();
    std::uint8_t* distanceByte = distanceByte_.data();

    unsigned previous = 0;
    std::uint32_t previousDistance = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint32_t here = base + i;
        const std::uint32_t oldest = here - std::min(i, kWindow);
        const unsigned cap = std::min<std::uint32_t>(kMaxCount, size - i);
        const std::uint8_t* p = content + i;
        unsigned best = 0;
        std::uint32_t bestDistance = 0;
        if (previous >= 3) {
            // The previous position's match, one byte on, at the same distance.
            best = previous - 1;
            bestDistance = previousDistance;
        }
        if (cap >= 3 && best < cap) {
            for (std::uint32_t j = head3[Hash3(p)]; j >= oldest; j = prev3[j % kWindow]) {
                const std::uint32_t distance = here - j;
                if (p[best] != (p - distance)[best]) continue;  // cannot be longer than best
                unsigned length = MatchLength(p - distance, p, cap);
                if (length > best) {
                    best = length;
                    bestDistance = distance;
                    if (best == cap) break;
                }
            }
        }
        if (cap >= 2 && best < 2) {
            std::uint32_t j = head2[Pair(p)];
            if (j >= oldest) {
                best = 2;
                bestDistance = here - j;
            }
        }
        longest[i] = static_cast<std::uint8_t>(best);
        distanceByte[i] = static_cast<std::uint8_t>(kWindow - bestDistance);
        if (cap >= 2) head2[Pair(p)] = here;
        if (cap >= 3) {
            std::uint32_t h = Hash3(p);
            prev3[here % kWindow] = head3[h];
            head3[h] = here;
        }
        previous = best;
        previousDistance = bestDistance;
    }
    base_ += size + 2 * kWindow;
}

// Forward dynamic programming over (position, flag bits used in the current word). The size
// of a parse depends on the items only through their count and the flag bits, so the state is
// exact. At each position only two states can still matter: the cheapest one with the fewest
// bits used, and one costing a byte more with still fewer bits (any other state is matched or
// beaten by one of these whatever follows, since bits used can cost at most one more flag
// word). The cost of each is kept in a ring of the next 16 positions; for each position the
// two states and the item lengths that reached them are recorded, 4 bits each.
// Returns the cost of the best parse, and leaves its item lengths in step_.
std::size_t PakEncoder::Parse(std::uint32_t size) {
    std::uint64_t ring[16][16];
    for (auto& row : ring)
        std::fill_n(row, 16, kUnreached);
    ring[0][0] = Key(0, 0, 0);
    const std::uint8_t* longest = longest_.data();
    std::uint16_t* kept = kept_.data();

    for (std::uint32_t i = 0;; ++i) {
        std::uint64_t* row = ring[i % 16];
        std::uint64_t first = kUnreached;
        for (unsigned b = 0; b < 16; ++b)
            first = std::min(first, row[b]);
        std::uint64_t second = kUnreached;
        for (unsigned b = 0; b < BitsOf(first); ++b)
            second = std::min(second, row[b]);
        if (CostOf(second) != CostOf(first) + 1) second = kUnreached;
        kept[i] = static_cast<std::uint16_t>(first & 0xFF);
        if (second != kUnreached) kept[i] |= static_cast<std::uint16_t>((second & 0xFF) << 8);
        if (i == size) break;
        std::fill_n(row, 16, kUnreached);

        const unsigned longestHere = longest[i];
        auto relax = [&](std::uint64_t from) {
            const std::uint64_t cost = CostOf(from);
            const unsigned bits = BitsOf(from);
            // A literal: one flag bit; a flag word ends at the 16th bit and the next costs 2.
            std::uint64_t& next = ring[(i + 1) % 16][(bits + 1) % 16];
            next = std::min(next, Key(cost + 1 + (bits == 15 ? 2 : 0), (bits + 1) % 16, 1));
            if (longestHere < 2) return;
            const unsigned refBits = (bits + 4) % 16;
            const std::uint64_t refKey = Key(cost + 1 + (bits >= 12 ? 2 : 0), refBits, 0);
            for (unsigned length = 2; length <= longestHere; ++length) {
                std::uint64_t& at = ring[(i + length) % 16][refBits];
                at = std::min(at, refKey | length);
            }
        };
        relax(first);
        if (second != kUnreached) relax(second);
    }

    const std::uint64_t best = [&] {
        std::uint64_t* row = ring[size % 16];
        std::uint64_t first = kUnreached;
        for (unsigned b = 0; b < 16; ++b)
            first = std::min(first, row[b]);
        return first;
    }();

    // Back from the end: at each position the state reached is one of the two recorded there.
    unsigned bits = BitsOf(best);
    std::uint32_t pos = size;
    std::size_t literals = 0;
    std::size_t references = 0;
    while (pos > 0) {
        const std::uint16_t k = kept[pos];
        unsigned length = 0;
        if (((k >> 4) & 15) == bits) {
            length = k & 15;
        } else if ((k >> 12) == bits) {
            length = (k >> 8) & 15;  // 0 when there is no second state
        }
        if (length == 0 || length > pos) throw EPackingError("the parse lost its way back");
        pos -= length;
        step_[pos] = static_cast<std::uint8_t>(length);
        if (length == 1) {
            ++literals;
            bits = (bits + 15) % 16;
        } else {
            ++references;
            bits = (bits + 12) % 16;
        }
    }
    const std::size_t cost = literals + references + 2 * ((literals + 4 * references) / 16);
    if (bits != 0 || cost != CostOf(best)) {
        throw EPackingError("the parse does not add up to its cost");
    }
    return cost;
}

// Flag words stand where the decoder reads them: the next word is reserved the moment the
// 16th bit of the current one is taken, before the byte of the item that took it.
void PakEncoder::Emit(const std::uint8_t* content, std::uint32_t size, std::uint32_t leadBytes,
                      std::size_t packedSize, MemoryBuffer& packed) {
    packed.SetSize(packedSize);
    std::uint8_t* out = packed.Data();
    StoreU32(out, leadBytes);
    StoreU32(out + 4, size);
    std::size_t wordAt = 8;
    std::size_t at = kPackedHeaderSize;
    std::uint32_t word = 0;
    unsigned used = 0;
    auto bit = [&](std::uint32_t b) {
        word |= b << (15 - used);
        if (++used == 16) {
            out[wordAt] = static_cast<std::uint8_t>(word);
            out[wordAt + 1] = static_cast<std::uint8_t>(word >> 8);
            wordAt = at;
            at += 2;
            word = 0;
            used = 0;
        }
    };
    for (std::uint32_t pos = 0; pos < size;) {
        const unsigned length = step_[pos];
        if (length == 1) {
            bit(0);
            out[at++] = content[pos];
        } else {
            const unsigned code = length - 2;
            bit(1);
            bit((code >> 2) & 1);
            bit((code >> 1) & 1);
            bit(code & 1);
            out[at++] = distanceByte_[pos];
        }
        pos += length;
    }
    out[wordAt] = static_cast<std::uint8_t>(word);
    out[wordAt + 1] = static_cast<std::uint8_t>(word >> 8);
}

void PakEncoder::Compress(const std::uint8_t* content, std::size_t size, std::uint32_t leadBytes,
                          MemoryBuffer& packed) {
    if (size > 0x7FFFFFFF) throw EPackingError("a member of more than 2^31 - 1 bytes");
    const auto n = static_cast<std::uint32_t>(size);
    if (longest_.size() < size) {
        longest_.resize(size);
        distanceByte_.resize(size);
        step_.resize(size);
    }
    if (kept_.size() < size + 1) kept_.resize(size + 1);
    FindMatches(content, n);
    std::size_t cost = Parse(n);
    Emit(content, n, leadBytes, kPackedHeaderSize + cost, packed);
}

void CheckPackedForm(const std::uint8_t* packed, std::size_t packedSize,
                     const std::uint8_t* content, std::size_t size, MemoryBuffer& scratch) {
    try {
        DecompressPak(packed, packedSize, scratch);
    } catch (const EPackedDataError& fault) {
        throw EPackingError(std::string("the packed form cannot be unpacked: ") + fault.what());
    }
    if (scratch.Size() != size || (size > 0 && std::memcmp(scratch.Data(), content, size) != 0)) {
        throw EPackingError("the packed form does not unpack to the member's content");
    }
}

}  // namespace exi

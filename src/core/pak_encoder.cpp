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

// The parse works on profiles: for a position p, lane t holds the least cost (item bytes and
// flag words after the first) of reaching p, where a state that has used b bits of its flag word
// counts 2 more if b + t >= 16. So lane t is the cost of p's states as seen by a rest of the
// member that takes t flag bits modulo 16, and lane 0 is the true least cost. Merging states is
// the lane-wise minimum, and an item taking k flag bits maps a profile to
//   lane t <- 1 + lane (t + k) % 16, plus 2 if t + k >= 16,
// a lane rotation and an add. Lanes hold costs less a running offset, in bytes.
using Profile = std::uint8_t __attribute__((vector_size(16)));
using ProfileHalves = std::uint64_t __attribute__((vector_size(16)));
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "lane rotation assumes little-endian");

constexpr std::uint8_t kFar = 200;  // a lane not reached yet: above every live cost
constexpr std::uint32_t kRing = 32;
constexpr std::uint32_t kBack = 9;  // farthest an item reaches
constexpr std::uint32_t kRebaseEvery = 16;
constexpr std::uint8_t kRebaseTo = 32;
constexpr std::uint32_t kBlock = 4096;  // positions between checkpoints of the forward pass

// Lane t takes lane (t + k) % 16.
template <unsigned k>
Profile Rotate(Profile p) {
    ProfileHalves halves = reinterpret_cast<ProfileHalves>(p);
#if defined(__clang__)
    ProfileHalves swapped = __builtin_shufflevector(halves, halves, 1, 0);
#else
    ProfileHalves swapped = __builtin_shuffle(halves, ProfileHalves{1, 0});
#endif
    return reinterpret_cast<Profile>((halves >> (8 * k)) | (swapped << (64 - 8 * k)));
}

Profile Min(Profile a, Profile b) {
    return a < b ? a : b;
}

constexpr Profile kLiteralCost = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3};
constexpr Profile kReferenceCost = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3};

// The profiles of the positions around the current one. Row p is complete once every item
// that can end at p has been offered, that is at step p; rows up to p + 9 are being filled;
// rows back to p - 9 are kept for the way back.
struct ProfileRing {
    Profile rows[kRing];
    std::uint64_t offset = 0;

    Profile& operator[](std::uint32_t p) { return rows[p % kRing]; }

    // Start of step p: row p + 9 is cleared for the items that start at p..p + 7, and every
    // 16 positions the live rows are moved down so that the least cost at p is kRebaseTo. Live
    // costs lie within 27 below (nine literals cost at most 27) and 30 above it, so nothing
    // wraps and kFar stays above every live cost.
    // Returns what was subtracted.
    std::uint8_t Prepare(std::uint32_t p) {
        (*this)[p + kBack] = Profile{} + kFar;
        if (p % kRebaseEvery != 0) return 0;
        const std::uint8_t least = (*this)[p][0];
        if (least <= kRebaseTo) return 0;
        const std::uint8_t by = static_cast<std::uint8_t>(least - kRebaseTo);
        for (std::uint32_t q = p - kBack; q != p + kBack + 1; ++q)
            (*this)[q] -= by;
        offset += by;
        return by;
    }

    // Offers the items that start at p, whose profile is `here`: a literal, and references of
    // 2 to `longest` bytes. Returns the profile of p + 1, now complete: carried in a register,
    // it keeps the chain from one position to the next out of memory.
    Profile Offer(std::uint32_t p, Profile here, unsigned longest) {
        Profile& next = (*this)[p + 1];
        const Profile nextHere = Min(next, Rotate<1>(here) + kLiteralCost);
        next = nextHere;
        if (longest >= 2) {
            const Profile reference = Rotate<4>(here) + kReferenceCost;
            for (unsigned length = 2; length <= longest; ++length) {
                Profile& at = (*this)[p + length];
                at = Min(at, reference);
            }
        }
        return nextHere;
    }
};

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
            if (best < cap) best = MatchLength(p - bestDistance, p, cap);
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

// Forward over every position, keeping the ring at every kBlock-th position; then back from the
// end block by block: each block's profiles are made again from its checkpoint, and at each
// position the item that reaches the state being followed is one whose predecessor profile
// gives exactly its cost. Returns the cost of the best parse and leaves its item lengths in
// step_.
std::size_t PakEncoder::Parse(std::uint32_t size) {
    const std::uint8_t* longest = longest_.data();
    const std::size_t blocks = (std::size_t{size} + kBlock - 1) / kBlock;
    checkpoints_.resize(blocks * sizeof(ProfileRing));

    ProfileRing ring;
    for (auto& row : ring.rows)
        row = Profile{} + kFar;
    ring[0] = Profile{};
    Profile here = ring[0];
    for (std::uint32_t p = 0; p < size; ++p) {
        if (p % kBlock == 0) {
            std::memcpy(checkpoints_.data() + p / kBlock * sizeof(ProfileRing), &ring, sizeof ring);
        }
        here -= ring.Prepare(p);
        here = ring.Offer(p, here, longest[p]);
    }
    const std::uint64_t best = ring.offset + ring[size][0];

    // finals_[p - start + kBack] and finalOffsets_ likewise: the complete profiles of one block
    // and of the kBack positions before it.
    finals_.resize((kBlock + kBack + 1) * sizeof(Profile));
    finalOffsets_.resize(kBlock + kBack + 1);
    auto costAt = [&](std::uint32_t start, std::uint32_t p, unsigned lane) -> std::uint64_t {
        const std::size_t k = p + kBack - start;
        return finalOffsets_[k] + finals_[k * sizeof(Profile) + lane];
    };

    std::uint32_t pos = size;
    unsigned lane = 0;
    std::uint64_t cost = best;
    std::size_t literals = 0;
    std::size_t references = 0;
    for (std::size_t block = blocks; block-- > 0;) {
        const auto start = static_cast<std::uint32_t>(block * kBlock);
        const std::uint32_t end = std::min(start + kBlock, size);
        std::memcpy(&ring, checkpoints_.data() + block * sizeof(ProfileRing), sizeof ring);
        auto keep = [&](std::uint32_t p) {
            const std::size_t k = p + kBack - start;
            std::memcpy(finals_.data() + k * sizeof(Profile), &ring[p], sizeof(Profile));
            finalOffsets_[k] = ring.offset;
        };
        for (std::uint32_t p = start - kBack; p != start; ++p)
            keep(p);
        here = ring[start];
        for (std::uint32_t p = start; p < end; ++p) {
            here -= ring.Prepare(p);
            keep(p);
            here = ring.Offer(p, here, longest[p]);
        }
        if (end == size) keep(size);

        while (pos >= start && pos > 0) {
            unsigned length = 0;
            const std::uint64_t afterReference = cost - kReferenceCost[lane];
            for (unsigned l = kBack; l >= 2; --l) {
                if (l <= pos && longest[pos - l] >= l &&
                    costAt(start, pos - l, (lane + 4) % 16) == afterReference) {
                    length = l;
                    break;
                }
            }
            if (length != 0) {
                cost = afterReference;
                lane = (lane + 4) % 16;
                ++references;
            } else if (costAt(start, pos - 1, (lane + 1) % 16) == cost - kLiteralCost[lane]) {
                length = 1;
                cost -= kLiteralCost[lane];
                lane = (lane + 1) % 16;
                ++literals;
            } else {
                throw EPackingError("the parse lost its way back");
            }
            pos -= length;
            step_[pos] = static_cast<std::uint8_t>(length);
        }
    }
    const std::size_t total = literals + references + 2 * ((literals + 4 * references) / 16);
    if (cost != 0 || total != best) throw EPackingError("the parse does not add up to its cost");
    return total;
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

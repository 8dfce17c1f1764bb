#include "pak_encoder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "file_stream.hpp"
#include "pak_decoder.hpp"
#include "pak_match_wide.hpp"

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

constexpr std::uint8_t kFar = 200;    // a lane not reached yet: above every live cost
constexpr std::uint32_t kBack = 9;    // farthest an item reaches
constexpr std::uint32_t kGroup = 16;  // positions between rebases; finals are kept in groups
constexpr std::uint8_t kRebaseTo = 32;

// Lane t takes lane (t + k) % 16: two byte shifts, or one dword shuffle for k = 4.
template <unsigned k>
Profile Rotate(Profile p) {
#if defined(__SSE2__)
    const __m128i x = reinterpret_cast<__m128i>(p);
    if constexpr (k == 4) return reinterpret_cast<Profile>(_mm_shuffle_epi32(x, 0x39));
    return reinterpret_cast<Profile>(_mm_or_si128(_mm_srli_si128(x, k), _mm_slli_si128(x, 16 - k)));
#else
    Profile r;
    for (unsigned t = 0; t < 16; ++t)
        r[t] = p[(t + k) % 16];
    return r;
#endif
}

Profile Min(Profile a, Profile b) {
    return a < b ? a : b;
}

constexpr Profile kLiteralCost = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3};
constexpr Profile kReferenceCost = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3};

// kNoReference[m][l - 2]: all ones when no reference of l bytes starts where the longest match
// is m bytes, so that or-ing it in takes the offer back; zero otherwise.
struct ReferenceMasks {
    Profile of[kBack + 1][kBack - 1];
    ReferenceMasks() {
        for (unsigned m = 0; m <= kBack; ++m) {
            for (unsigned l = 2; l <= kBack; ++l)
                of[m][l - 2] = l <= m ? Profile{} : ~Profile{};
        }
    }
};
const ReferenceMasks kNoReference;

// The forward pass: the complete profile of the current position and the profiles of the next
// nine, which items starting here or before reach, held in registers; the running offset; and
// the last 16 complete profiles, for a checkpoint. Every 16 positions the live costs are moved
// down so that the least cost here is kRebaseTo: live costs lie within 27 below it (nine
// literals cost at most 27) and 30 above, so nothing wraps and kFar stays above them all.
struct ParseState {
    Profile row[kBack + 1];
    Profile recent[kGroup];
    std::uint64_t offset = 0;

    static ParseState Start() {
        ParseState s;
        s.row[0] = Profile{};
        for (unsigned k = 1; k <= kBack; ++k)
            s.row[k] = Profile{} + kFar;
        for (auto& r : s.recent)
            r = Profile{} + kFar;
        return s;
    }

    // Step p: keep(p, profile, offset) sees p's complete profile, and recent keeps it where a
    // checkpoint will need it; then the items starting at p are offered: a literal, and
    // references of 2 to `longest` bytes.
    template <bool kRecent, typename Keep>
    void Step(std::uint32_t p, unsigned longest, Keep&& keep) {
        if (p % kGroup == 0 && row[0][0] > kRebaseTo) {
            const std::uint8_t by = static_cast<std::uint8_t>(row[0][0] - kRebaseTo);
            for (auto& r : row)
                r -= by;
            if constexpr (kRecent) {
                for (auto& r : recent)
                    r -= by;
            }
            offset += by;
        }
        const Profile here = row[0];
        if constexpr (kRecent) recent[p % kGroup] = here;
        keep(p, here, offset);
        const Profile reference = Rotate<4>(here) + kReferenceCost;
        const Profile* no = kNoReference.of[longest];
        row[0] = Min(row[1], Rotate<1>(here) + kLiteralCost);
        for (unsigned l = 2; l <= kBack; ++l)
            row[l - 1] = Min(row[l], reference | no[l - 2]);
        row[kBack] = Profile{} + kFar;
    }
};

}  // namespace

PakEncoder::PakEncoder(std::uint32_t blockSize, MatchFinder finder)
    : wide_(finder == MatchFinder::kFastest && wide_match::Available()),
      blockSize_((std::max<std::uint32_t>(blockSize, 1) + kGroup - 1) / kGroup * kGroup),
      head2_(std::make_unique<std::uint32_t[]>(1u << 16)),
      head3_(std::make_unique<std::uint32_t[]>(1u << kHash3Bits)),
      prev3_(std::make_unique<std::uint32_t[]>(kWindow)),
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
    // Where nine bytes remain, each match is measured with one 8-byte compare and a byte.
    const std::uint32_t fastEnd = size >= kMaxCount ? size - kMaxCount + 1 : 0;
    for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint32_t here = base + i;
        const std::uint32_t oldest = here - std::min(i, kWindow);
        const std::uint8_t* p = content + i;
        const bool fast = i < fastEnd;
        const unsigned cap = fast ? kMaxCount : size - i;
        std::uint64_t bytes = 0;
        if (fast) std::memcpy(&bytes, p, 8);
        auto lengthAt = [&](std::uint32_t distance) -> unsigned {
            const std::uint8_t* q = p - distance;
            if (!fast) return MatchLength(q, p, cap);
            std::uint64_t other;
            std::memcpy(&other, q, 8);
            const std::uint64_t diff = other ^ bytes;
            const unsigned ninth = q[8] == p[8] ? 9 : 8;
            // A set top bit stands for the ninth byte, so that the count needs no branch.
            const unsigned first = static_cast<unsigned>(__builtin_ctzll(diff | (1ull << 63))) / 8;
            return diff == 0 ? ninth : first;
        };
        const std::uint32_t pair = cap >= 2 ? Pair(p) : 0;
        const std::uint32_t hash = cap >= 3 ? Hash3(p) : 0;
        unsigned best = 0;
        std::uint32_t bestDistance = 0;
        if (previous >= 3) {
            // The previous position's match, one byte on, at the same distance.
            bestDistance = previousDistance;
            best = lengthAt(bestDistance);
        }
        if (cap >= 3 && best < cap) {
            for (std::uint32_t j = head3[hash]; j >= oldest; j = prev3[j % kWindow]) {
                const std::uint32_t distance = here - j;
                const unsigned length = lengthAt(distance);
                if (length > best) {
                    best = length;
                    bestDistance = distance;
                    if (best == cap) break;
                }
            }
        }
        if (cap >= 2 && best < 2) {
            std::uint32_t j = head2[pair];
            if (j >= oldest) {
                best = 2;
                bestDistance = here - j;
            }
        }
        longest[i] = static_cast<std::uint8_t>(best);
        distanceByte[i] = static_cast<std::uint8_t>(kWindow - bestDistance);
        if (cap >= 2) head2[pair] = here;
        if (cap >= 3) {
            prev3[here % kWindow] = head3[hash];
            head3[hash] = here;
        }
        previous = best;
        previousDistance = bestDistance;
    }
    base_ += size + 2 * kWindow;
}

// The least cost is found forward; the parse is then walked back from the end, taking at each
// position an item whose predecessor's complete profile gives exactly the cost being followed.
// Up to blockSize_ positions the complete profiles of the forward pass are kept; a longer member
// keeps a checkpoint every blockSize_ positions and makes each block's profiles again on the
// way back. Returns the cost of the best parse and leaves its item lengths in step_.
inline __attribute__((always_inline)) std::size_t PakEncoder::ParseHere(std::uint32_t size) {
    const std::uint8_t* longest = longest_.data();
    const std::uint32_t block = blockSize_;
    // finals_[p + kGroup - start]: complete profiles of the block from start, and of the kGroup
    // positions before it; groupOffsets_ one offset for each kGroup of them.
    // Tables only grow: shrinking them for a small member would zero the space again for the
    // next large one.
    auto atLeast = [](auto& table, std::size_t n) {
        if (table.size() < n) table.resize(n);
    };
    atLeast(finals_, (std::size_t{std::min(block, size)} + kGroup + 1) * sizeof(Profile));
    atLeast(groupOffsets_, std::size_t{std::min(block, size)} / kGroup + 2);
    std::uint32_t start = 0;
    std::uint8_t* const finals = finals_.data();
    std::uint64_t* const offsets = groupOffsets_.data();
    // The offset changes only at a group's first position, so it is kept there.
    auto keep = [&start, finals, offsets](std::uint32_t p, Profile profile, std::uint64_t offset) {
        const std::size_t k = p + kGroup - start;
        std::memcpy(finals + k * sizeof(Profile), &profile, sizeof profile);
        if (k % kGroup == 0) offsets[k / kGroup] = offset;
    };
    auto keepNothing = [](std::uint32_t, Profile, std::uint64_t) {};

    ParseState state = ParseState::Start();
    std::uint64_t best = 0;
    const std::size_t blocks = size <= block ? 1 : (std::size_t{size} + block - 1) / block;
    if (blocks == 1) {
        for (std::uint32_t p = 0; p < size; ++p)
            state.Step<false>(p, longest[p], keep);
        keep(size, state.row[0], state.offset);
    } else {
        atLeast(checkpoints_, blocks * sizeof(ParseState));
        for (std::uint32_t p = 0; p < size; ++p) {
            if (p % block == 0) {
                std::memcpy(checkpoints_.data() + p / block * sizeof(ParseState), &state,
                            sizeof state);
            }
            state.Step<true>(p, longest[p], keepNothing);
        }
    }
    best = state.offset + state.row[0][0];

    auto costAt = [&](std::uint32_t p, unsigned lane) -> std::uint64_t {
        const std::size_t k = p + kGroup - start;
        return groupOffsets_[k / kGroup] + finals_[k * sizeof(Profile) + lane];
    };
    std::uint32_t pos = size;
    unsigned lane = 0;
    std::uint64_t cost = best;
    std::size_t literals = 0;
    std::size_t references = 0;
    for (std::size_t b = blocks; b-- > 0;) {
        start = static_cast<std::uint32_t>(b * block);
        if (blocks > 1) {
            // This block's profiles again, and the kGroup before it from the checkpoint.
            std::memcpy(&state, checkpoints_.data() + b * sizeof(ParseState), sizeof state);
            for (std::uint32_t i = 0; i < kGroup; ++i)
                keep(start - kGroup + i, state.recent[i], state.offset);
            const std::uint32_t end = std::min(start + block, size);
            for (std::uint32_t p = start; p < end; ++p)
                state.Step<false>(p, longest[p], keep);
            if (end == size) keep(size, state.row[0], state.offset);
        }
        while (pos >= start && pos > 0) {
            unsigned length = 0;
            if (costAt(pos - 1, (lane + 1) % 16) == cost - kLiteralCost[lane]) {
                length = 1;
                cost -= kLiteralCost[lane];
                lane = (lane + 1) % 16;
                ++literals;
            } else {
                const std::uint64_t afterReference = cost - kReferenceCost[lane];
                for (unsigned l = kBack; l >= 2; --l) {
                    if (l <= pos && longest[pos - l] >= l &&
                        costAt(pos - l, (lane + 4) % 16) == afterReference) {
                        length = l;
                        break;
                    }
                }
                if (length == 0) throw EPackingError("the parse lost its way back");
                cost = afterReference;
                lane = (lane + 4) % 16;
                ++references;
            }
            pos -= length;
            step_[pos] = static_cast<std::uint8_t>(length);
        }
    }
    const std::size_t total = literals + references + 2 * ((literals + 4 * references) / 16);
    if (cost != 0 || total != best) throw EPackingError("the parse does not add up to its cost");
    return total;
}

std::size_t PakEncoder::Parse(std::uint32_t size) {
    return ParseHere(size);
}

#if defined(__x86_64__) || defined(_M_X64)
// The same parse in the instruction forms that come with AVX2 (three operands, one-instruction
// byte rotation): a few percent faster where the wide match finder runs anyway.
__attribute__((target("avx2"))) std::size_t PakEncoder::ParseWide(std::uint32_t size) {
    return ParseHere(size);
}
#else
std::size_t PakEncoder::ParseWide(std::uint32_t size) {
    return ParseHere(size);
}
#endif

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
    // n flag bits, the first in the highest; a word they fill is stored and the next reserved.
    auto bits = [&](std::uint32_t b, unsigned n) {
        if (used + n < 16) {
            word |= b << (16 - used - n);
            used += n;
            return;
        }
        const unsigned rest = used + n - 16;
        word |= b >> rest;
        out[wordAt] = static_cast<std::uint8_t>(word);
        out[wordAt + 1] = static_cast<std::uint8_t>(word >> 8);
        wordAt = at;
        at += 2;
        word = (b << (16 - rest)) & 0xFFFF;
        used = rest;
    };
    for (std::uint32_t pos = 0; pos < size;) {
        const unsigned length = step_[pos];
        if (length == 1) {
            bits(0, 1);
            out[at++] = content[pos];
        } else {
            bits(8 | (length - 2), 4);
            if (wide_) {
                const std::uint32_t distance =
                    wide_match::DistanceInLane(content, size, pos, length, distanceByte_[pos]);
                if (distance == 0) throw EPackingError("a reference without its match");
                out[at++] = static_cast<std::uint8_t>(kWindow - distance);
            } else {
                out[at++] = distanceByte_[pos];
            }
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
    try {
        if (longest_.size() < size) {
            longest_.resize(size);
            distanceByte_.resize(size);
            step_.resize(size);
        }
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    if (wide_) {
        wide_match::LongestMatches(content, n, longest_.data(), distanceByte_.data());
    } else {
        FindMatches(content, n);
    }
    std::size_t cost = 0;
    try {
        cost = wide_ ? ParseWide(n) : Parse(n);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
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

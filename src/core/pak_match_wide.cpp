#include "pak_match_wide.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define EXI_WIDE_MATCH 1
#endif

namespace exi::wide_match {

namespace {

constexpr std::uint32_t kWindow = 256;
constexpr unsigned kLanes = kWindow / 32;

}  // namespace

#ifdef EXI_WIDE_MATCH

namespace {

// Lane t of a window stands for distance 256 - t: the window of position i is the 256 bytes
// before it, in memory order, so one distance keeps its lane from one position to the next.
// kValid + i marks the lanes of distances up to i, where i < 256.
struct ValidLanes {
    alignas(32) std::uint8_t bytes[2 * kWindow];
    constexpr ValidLanes() : bytes() {
        for (std::uint32_t k = kWindow; k < 2 * kWindow; ++k)
            bytes[k] = 0xFF;
    }
};
constexpr ValidLanes kValid;

// The first 256 bytes of a member behind 256 of padding, so that the windows of its first
// positions can be loaded like all others; their padding lanes are masked off.
struct Head {
    alignas(32) std::uint8_t bytes[2 * kWindow] = {};
    Head(const std::uint8_t* content, std::uint32_t size) {
        if (size > 0) std::memcpy(bytes + kWindow, content, std::min(size, kWindow));
    }
    const std::uint8_t* WindowOf(const std::uint8_t* content, std::uint32_t i) const {
        return i >= kWindow ? content + i - kWindow : bytes + i;
    }
};

__attribute__((target("avx2"))) inline __m256i Load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

bool Available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// Backwards through the member: run[t] is how many bytes from the position on match at lane t's
// distance (counting on to 255, capped at 9 once the lanes are merged), so each position costs
// one compare with its window and an add.
__attribute__((target("avx2"))) void LongestMatches(const std::uint8_t* content, std::uint32_t size,
                                                    std::uint8_t* longest, std::uint8_t* lanes) {
    const Head head(content, size);
    const __m256i one = _mm256_set1_epi8(1);
    __m256i run[kLanes];
    for (__m256i& r : run)
        r = _mm256_setzero_si256();
    for (std::uint32_t i = size; i-- > 0;) {
        const std::uint8_t* window = head.WindowOf(content, i);
        const __m256i byte = _mm256_set1_epi8(static_cast<char>(content[i]));
        for (unsigned k = 0; k < kLanes; ++k) {
            __m256i same = _mm256_cmpeq_epi8(Load(window + 32 * k), byte);
            if (i < kWindow) same = _mm256_and_si256(same, Load(kValid.bytes + i + 32 * k));
            run[k] = _mm256_and_si256(_mm256_adds_epu8(run[k], one), same);
        }
        const __m256i m = _mm256_max_epu8(
            _mm256_max_epu8(_mm256_max_epu8(run[0], run[1]), _mm256_max_epu8(run[2], run[3])),
            _mm256_max_epu8(_mm256_max_epu8(run[4], run[5]), _mm256_max_epu8(run[6], run[7])));
        __m128i x = _mm_max_epu8(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
        x = _mm_max_epu8(x, _mm_srli_si128(x, 8));
        x = _mm_max_epu8(x, _mm_srli_si128(x, 4));
        x = _mm_max_epu8(x, _mm_srli_si128(x, 2));
        x = _mm_max_epu8(x, _mm_srli_si128(x, 1));
        longest[i] = static_cast<std::uint8_t>(std::min(_mm_cvtsi128_si32(x) & 0xFF, 9));
        // The nearest lane of the merged runs that holds the longest: one of its eight
        // distances repeats it.
        const auto holders = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(m, _mm256_broadcastb_epi8(x))));
        lanes[i] = static_cast<std::uint8_t>(31 ^ __builtin_clz(holders));
    }
}

namespace {

// DistanceInLane where all eight distances lie inside the member and 16 bytes remain: every
// candidate compared at once, since which one holds the match is too random to branch on.
__attribute__((target("avx2"))) std::uint32_t NearestOfEight(const std::uint8_t* here,
                                                             unsigned length, unsigned lane) {
    const __m128i target = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here));
    // All ones in the first `length` bytes.
    static constexpr std::uint8_t kOnesThenZeros[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                        0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i counted =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kOnesThenZeros + 16 - length));
    const std::uint8_t* farthest = here - kWindow + lane;
    std::uint32_t hits = 0;
    for (unsigned k = 0; k < kLanes; ++k) {
        const __m128i there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(farthest + 32 * k));
        hits |= static_cast<std::uint32_t>(_mm_testc_si128(_mm_cmpeq_epi8(there, target), counted))
                << k;
    }
    if (hits == 0) return 0;
    return kWindow - (32 * (31 - static_cast<unsigned>(__builtin_clz(hits))) + lane);
}

}  // namespace

#else

bool Available() {
    return false;
}

void LongestMatches(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint8_t*) {}

#endif

namespace {

// Whether length bytes (at most 9) from `here` repeat those from `from`, read as the decoder
// writes them; `room` bytes from `here` lie inside the member.
bool Repeats(const std::uint8_t* from, const std::uint8_t* here, unsigned length,
             std::uint32_t room) {
    if (room < 8) {
        for (unsigned n = 0; n < length; ++n)
            if (from[n] != here[n]) return false;
        return true;
    }
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, here, 8);
    const std::uint64_t diff = a ^ b;
    if (length >= 8) return diff == 0 && (length == 8 || from[8] == here[8]);
    return (diff & ((std::uint64_t{1} << (8 * length)) - 1)) == 0;
}

}  // namespace

std::uint32_t DistanceInLane(const std::uint8_t* content, std::uint32_t size, std::uint32_t at,
                             unsigned length, unsigned lane) {
    const std::uint8_t* here = content + at;
#ifdef EXI_WIDE_MATCH
    if (at >= kWindow && size - at >= 16) return NearestOfEight(here, length, lane);
#endif
    for (std::uint32_t k = kLanes; k-- > 0;) {
        const std::uint32_t distance = kWindow - (32 * k + lane);
        if (distance > at) break;  // the rest lie farther back still
        if (Repeats(here - distance, here, length, size - at)) return distance;
    }
    return 0;
}

}  // namespace exi::wide_match

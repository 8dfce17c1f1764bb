#include "pak_match_wide.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define EXI_WIDE_MATCH 1
#endif

namespace exi::wide_match {

#ifdef EXI_WIDE_MATCH

namespace {

constexpr std::uint32_t kWindow = 256;
constexpr unsigned kLanes = kWindow / 32;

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
                                                    std::uint8_t* longest) {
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
    }
}

namespace {

// The nearest distance whose lane is set: the highest lane; 0 if none is.
__attribute__((target("avx2"))) inline std::uint32_t Nearest(const __m256i (&all)[kLanes]) {
    for (unsigned k = kLanes; k-- > 0;) {
        const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(all[k]));
        if (bits != 0) return kWindow - (32 * k + 31 - static_cast<unsigned>(__builtin_clz(bits)));
    }
    return 0;
}

// DistanceOf past the first 256 positions, where every window lies inside the member: kept
// apart from the first positions' case, which costs it a third of its speed when merged.
__attribute__((target("avx2"))) std::uint32_t DistanceAfterTheFirst(const std::uint8_t* content,
                                                                    std::uint32_t at,
                                                                    unsigned length) {
    const std::uint8_t* window = content + at - kWindow;
    __m256i all[kLanes];
    {
        const __m256i byte = _mm256_set1_epi8(static_cast<char>(content[at]));
        for (unsigned k = 0; k < kLanes; ++k)
            all[k] = _mm256_cmpeq_epi8(Load(window + 32 * k), byte);
    }
    for (unsigned n = 1; n < length; ++n) {
        const __m256i byte = _mm256_set1_epi8(static_cast<char>(content[at + n]));
        for (unsigned k = 0; k < kLanes; ++k)
            all[k] = _mm256_and_si256(all[k], _mm256_cmpeq_epi8(Load(window + n + 32 * k), byte));
    }
    return Nearest(all);
}

}  // namespace

__attribute__((target("avx2"))) std::uint32_t DistanceOf(const std::uint8_t* content,
                                                         std::uint32_t at, unsigned length) {
    if (at >= kWindow) return DistanceAfterTheFirst(content, at, length);
    const Head head(content, at + length);
    __m256i all[kLanes];
    for (unsigned k = 0; k < kLanes; ++k)
        all[k] = Load(kValid.bytes + at + 32 * k);
    for (unsigned n = 0; n < length; ++n) {
        const std::uint8_t* window = head.WindowOf(content, at + n);
        const __m256i byte = _mm256_set1_epi8(static_cast<char>(content[at + n]));
        for (unsigned k = 0; k < kLanes; ++k)
            all[k] = _mm256_and_si256(all[k], _mm256_cmpeq_epi8(Load(window + 32 * k), byte));
    }
    return Nearest(all);
}

#else

bool Available() {
    return false;
}

void LongestMatches(const std::uint8_t*, std::uint32_t, std::uint8_t*) {}

std::uint32_t DistanceOf(const std::uint8_t*, std::uint32_t, unsigned) {
    return 0;
}

#endif

}  // namespace exi::wide_match

#pragma once

#include <cstdint>

namespace exi::wide_match {

// The match finder that compares a byte with all 256 before it at once (AVX2), where the
// processor has it. Same results as the hash chains, several times faster.
bool Available();

// longest[i] for every position of content: the longest match that starts there and begins
// 1 to 256 bytes back (overlapping as the decoder copies), capped at 9.
void LongestMatches(const std::uint8_t* content, std::uint32_t size, std::uint8_t* longest);

// The nearest distance (1 to 256) at which `length` bytes from `at` repeat; 0 if none does.
std::uint32_t DistanceOf(const std::uint8_t* content, std::uint32_t at, unsigned length);

}  // namespace exi::wide_match

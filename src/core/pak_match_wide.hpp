#pragma once

#include <cstdint>

namespace exi::wide_match {

// The match finder that compares a byte with all 256 before it at once (AVX2), where the
// processor has it. Same results as the hash chains, several times faster.
bool Available();

// longest[i] for every position of content: the longest match that starts there and begins
// 1 to 256 bytes back (overlapping as the decoder copies), capped at 9; lanes[i] the lane
// (0 to 31) of distances 256 - lane - 32k, k from 0 to 7, among which one reaches it.
void LongestMatches(const std::uint8_t* content, std::uint32_t size, std::uint8_t* longest,
                    std::uint8_t* lanes);

// The nearest distance of lane `lane` at which `length` bytes from `at` repeat; 0 if none does.
// A match found by LongestMatches is found again from its lane with eight compares at most.
std::uint32_t DistanceInLane(const std::uint8_t* content, std::uint32_t size, std::uint32_t at,
                             unsigned length, unsigned lane);

}  // namespace exi::wide_match

#pragma once

#include <cstdint>

namespace exi {

// What the job list holds, and so which handler a run calls for each entry.
using JobKind = std::uint8_t;

inline constexpr JobKind kNoJobKind = 0;  // nothing added yet
inline constexpr JobKind kPakKind = 1;
inline constexpr JobKind kMipKind = 2;
inline constexpr JobKind kLogKind = 3;
inline constexpr JobKind kDatKind = 4;
inline constexpr JobKind kProjectListKind = 5;
inline constexpr JobKind kNoFormat = 6;  // inside the replay only: no format in force

}  // namespace exi

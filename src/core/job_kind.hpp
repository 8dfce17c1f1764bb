#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace exi {

using JobKind = std::uint8_t;

inline constexpr JobKind kNoJobKind = 0;
inline constexpr JobKind kPakKind = 1;
inline constexpr JobKind kMipKind = 2;
inline constexpr JobKind kLogKind = 3;
inline constexpr JobKind kDatKind = 4;
inline constexpr JobKind kProjectListKind = 5;
inline constexpr JobKind kNoFormat = 6;

// Both indexed by the add dialog's filter index - 1.
inline constexpr std::array<JobKind, 5> KindByFilter = {kDatKind, kPakKind, kMipKind,
                                                        kProjectListKind, kLogKind};
inline constexpr std::array<std::string_view, 5> FormatNames = {"DAT", "PAK", "MIP", "", ""};

// The filter index (1 to 5) whose kind is `kind`; 0 when none is.
int FilterIndexOfKind(JobKind kind);
// The kind a format word of a run log stands for, kNoFormat for any other word.
JobKind KindOfFormatWord(std::string_view word);

}  // namespace exi

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "member_state.hpp"

namespace exi {

// One member or image of a logged container and what an insert with --only-changed would do
// with the file its line names.
struct MemberReport {
    std::string container;  // the path on the block's source line
    std::uint32_t index = 0;
    MemberState state = MemberState::kKept;
    std::string oldSize;  // bytes of content; "W x H" for an image
    std::string newSize;  // the same of the file; empty without a readable file
    std::string file;     // the entry line
    std::string note;     // why a file is unreadable, the insert's warning for a mismatch
};

inline constexpr std::array<std::string_view, 7> kStatusColumns = {
    "container", "index", "state", "old size", "new size", "file", "note"};

class StatusReportSink {
  public:
    virtual ~StatusReportSink() = default;
    virtual void Member(const MemberReport& report) = 0;
    // After each block its summary line ("data.pak: 3 changed, 9,997 unchanged, 0 kept"), or
    // why the insert would skip it.
    virtual void Summary(const std::string& line) = 0;
};

// Walks the run log at logPath as the replay would and compares every file it names with its
// member. Writes nothing and opens containers for reading only. A container the insert would
// refuse, or a block whose lines run out, raises the error the insert would raise.
void ReportLogStatus(const std::string& logPath, StatusReportSink& sink);

}  // namespace exi

#pragma once

#include <cstddef>
#include <string>

#include "job_kind.hpp"
#include "log_storage.hpp"

namespace exi {

// A block of a run log as the replay meets it at its source line.
struct LogBlock {
    JobKind kind = kNoFormat;  // the format in force
    std::string source;        // the path on the source line
    std::size_t sourceLine = 0;
    std::size_t FirstEntryLine() const { return sourceLine + 1; }
};

// What the walk finds, line by line, exactly where the replay would act.
class LogWalkHandler {
  public:
    virtual ~LogWalkHandler() = default;
    // The source exists and a format is in force: returns the index of the line after those
    // the block used, as an inserter does.
    virtual std::size_t Block(const LogBlock& block) = 0;
    // The source names nothing: the replay skips the block.
    virtual void MissingSource(const LogBlock& block) { (void)block; }
    // The source exists but no format is in force: the replay calls no inserter.
    virtual void NoFormat(const LogBlock& block) { (void)block; }
};

// Walks the lines as ReplayLog does: format lines set the format, each source line is handed
// over, the lines a block used are skipped, every other line is passed by.
void WalkLog(LogLines& lines, LogWalkHandler& handler);

}  // namespace exi

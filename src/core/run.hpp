#pragma once

#include <string>
#include <vector>

#include "formats.hpp"
#include "session.hpp"

namespace exi {

enum class RunOutcome { kCompleted, kStopped };

// Hands one job-list entry to the handler of its kind (EProgramError for a kind no format has).
void ProcessFile(Session& session, JobKind kind, const std::string& path);

// The run over a job list, once the target directory is known (session.TargetDir): every entry
// in turn, then the status reset, the byte total and result.log. Works on its own copy of the
// list. `filterIndex` (1 to 5) picks the format name written into the run log; it and `kind`
// must name the same row of the format table, or the run fails before it starts.
RunOutcome RunJobs(Session& session, JobKind kind, int filterIndex, std::vector<std::string> jobs);

// Where an extraction run saves its log.
std::string ResultLogPath(const std::string& targetDir);

}  // namespace exi

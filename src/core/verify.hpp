#pragma once

#include <cstdint>
#include <string>

#include "job_kind.hpp"

namespace exi {

// Receives one line per problem found.
class VerifySink {
  public:
    virtual ~VerifySink() = default;
    virtual void Problem(const std::string& line) = 0;
};

struct VerifyTotals {
    std::uint64_t containers = 0;
    std::uint64_t problems = 0;
};

// Reads the container at path completely, as the format `kind` says, and changes nothing: the
// directory checks an extraction and a rebuild make, every packed member unpacked to exactly
// its size, every image block inside the file.
void VerifyContainer(const std::string& path, JobKind kind, VerifySink& sink, VerifyTotals& totals);

// Checks a run log as an insert would meet it: every container it names (as above, and open
// for writing, as the replay opens it), a line for every member, and every file those lines
// name: openable, within the format's limits, and for an image a readable TGA of the image's
// size. A log that cannot be read is a problem of its own.
void VerifyLog(const std::string& path, VerifySink& sink, VerifyTotals& totals);

// "3 containers verified, 0 problems"
std::string VerifySummary(const VerifyTotals& totals);

}  // namespace exi

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace exi {

// The naming rule of extracted archive members: a folder per upper-cased extension, lower-case
// file names, no folder part, and a "_XXXX" counter for names already taken on disk.
//
// One namer lives for one run. It remembers, per folder, stem and extension, where the last
// search ended, so the n-th member of one name costs a few look-ups instead of n; every
// candidate it returns is still confirmed free on disk.
class MemberNamer {
  public:
    // Returns the path for the member; may create the extension folder. The caller creates
    // the file at once (exclusively), before it names the next member.
    std::string MakeMemberPath(const std::string& baseFolder, std::string_view storedName);

    // The counter search without the memory, as the rule is written (for comparison).
    static std::string MakeMemberPathUncached(const std::string& baseFolder,
                                              std::string_view storedName);

  private:
    std::unordered_map<std::string, std::int64_t> nextCounter_;
    std::unordered_set<std::string> knownFolders_;
};

// Bytes below 32 become "_", so a stored name gives exactly one run-log line.
std::string WithoutControlBytes(std::string_view name);

}  // namespace exi

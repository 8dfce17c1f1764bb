#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "member_file.hpp"

namespace exi {

// The naming rule of extracted archive members: a folder per upper-cased extension, lower-case
// file names, no folder part, and a "_XXXX" counter for names already taken on disk.
//
// One namer lives for one run. It names a member and creates its file in one step: a
// candidate is taken exactly when the exclusive creation finds a directory entry there, which is
// the rule's test without a second look-up. For names that collided it remembers, per folder,
// stem and extension, where the last search ended, so the n-th member of one name costs a few
// attempts instead of n; every candidate is still tried on disk.
class MemberNamer {
  public:
    // May create the extension folder. "Cannot create file %s" when the file cannot be made.
    MemberFile CreateMemberFile(const std::string& baseFolder, std::string_view storedName);

    // The rule as written: the first free candidate, found with one look-up per candidate;
    // the caller creates the file at once, before it names the next member.
    static std::string MakeMemberPath(const std::string& baseFolder, std::string_view storedName);

  private:
    std::unordered_map<std::string, std::int64_t> nextCounter_;
    std::unordered_set<std::string> knownFolders_;
};

// Bytes below 32 become "_", so a stored name gives exactly one run-log line.
std::string WithoutControlBytes(std::string_view name);

}  // namespace exi

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "folder.hpp"
#include "member_file.hpp"

namespace exi {

// The naming rule of extracted archive members: a folder per upper-cased extension, lower-case
// file names, no folder part, and a "_XXXX" counter for names already taken on disk. A name
// longer than a folder entry can hold has its stem shortened (FitFileName).
//
// One namer lives for one run. A member's file is written unnamed and linked to its name when
// complete: a candidate is taken exactly when the link finds a directory entry there, which is
// the rule's test without a second look-up. For names that collided it remembers, per folder,
// stem and extension, where the last search ended, so the n-th member of one name costs a few
// attempts instead of n; every candidate is still tried on disk.
class MemberNamer {
  public:
    // Creates the member's file, unnamed, in its extension folder below `base` (made if
    // missing, never through a symbolic link). "Cannot create file %s: cause" when the file
    // cannot be made there.
    MemberFile CreateMemberFile(const std::shared_ptr<const Folder>& base,
                                std::string_view storedName);
    // The same below the folder at `baseFolder` (followed if it is a symbolic link).
    MemberFile CreateMemberFile(const std::string& baseFolder, std::string_view storedName);

    // Candidate k (-1: the bare stem) of a name, shortened to fit a folder entry, in a form the
    // host can hold (HostSafeFileName).
    static std::string CandidateName(const std::string& stem, const std::string& ext,
                                     std::int64_t k);

  private:
    friend class MemberFile;
    // A member that was foreseen at counter `first` got counter k.
    void Taken(const std::string& key, std::int64_t first, std::int64_t k);
    std::shared_ptr<const Folder> ExtensionFolder(const std::shared_ptr<const Folder>& base,
                                                  const std::string& name);

    std::unordered_map<std::string, std::int64_t> nextCounter_;
    // Open extension folders; a bounded number, so an archive of many extensions needs no more
    // descriptors than one of a few.
    std::unordered_map<std::string, std::shared_ptr<const Folder>> folders_;
    std::shared_ptr<const Folder> lastBase_;
};

// Bytes below 32 become "_", so a stored name gives exactly one run-log line.
std::string WithoutControlBytes(std::string_view name);

}  // namespace exi

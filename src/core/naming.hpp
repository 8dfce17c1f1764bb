#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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
class MemberNamer;

// A member's place, decided in member order: its folder and the name foreseen for it. Its file
// may then be made on another thread.
class MemberSlot {
  public:
    const std::string& Path() const { return path_; }
    // The member's file, unnamed, in its folder: "Cannot create file %s: cause" when it cannot
    // be made there.
    MemberFile Create() const;

  private:
    friend class MemberNamer;
    MemberNamer* namer_ = nullptr;
    std::shared_ptr<const Folder> folder_;
    std::string key_;
    std::string stem_;
    std::string ext_;
    std::int64_t first_ = -1;
    std::string path_;
};

class MemberNamer {
  public:
    // Decides where the member goes; makes its extension folder if missing.
    MemberSlot Reserve(const std::shared_ptr<const Folder>& base, std::string_view storedName);

    // Creates the member's file, unnamed, in its extension folder below `base` (made if
    // missing, never through a symbolic link). "Cannot create file %s: cause" when the file
    // cannot be made there.
    MemberFile CreateMemberFile(const std::shared_ptr<const Folder>& base,
                                std::string_view storedName);
    // The same below the folder at `baseFolder` (followed if it is a symbolic link).
    MemberFile CreateMemberFile(const std::string& baseFolder, std::string_view storedName);

    // Whether Reserve foresees the name the rule will give: each folder's entries are read once
    // and the rule applied in memory to them and to the names this run gave, so that workers
    // can link members under their names out of order. The link stays the test of "taken": a
    // name found taken then goes on through the rule when the member is finished.
    void PredictNames(bool predict) { predict_ = predict; }

    // After an extraction that failed or stopped: the extension folders this namer made that
    // stayed empty go again, so that a member which failed leaves no trace, whatever was in
    // flight beside it.
    void RemoveEmptyFolders();
    // Whether a member file linked under its name but never finished goes again when dropped:
    // after an error, yes (no member after the failing one keeps a file); after Stop, no (a
    // complete file stays, as the files of a stopped container do).
    void DropUnfinished(bool drop) { dropUnfinished_ = drop; }
    bool DropsUnfinished() const { return dropUnfinished_; }

    // After an extraction that completed: the folders made stay, unwatched.
    void KeepMadeFolders() { madeFolders_.clear(); }

    // Candidate k (-1: the bare stem) of a name, shortened to fit a folder entry, in a form the
    // host can hold (HostSafeFileName).
    static std::string CandidateName(const std::string& stem, const std::string& ext,
                                     std::int64_t k);

  private:
    friend class MemberFile;
    void Forget(const std::string& folderPath);
    struct MadeFolder {
        std::shared_ptr<const Folder> parent;
        std::string name;
        std::string path;
    };
    std::vector<MadeFolder> madeFolders_;
    // A member that was foreseen at counter `first` got counter k.
    void Taken(const std::string& key, std::int64_t first, std::int64_t k);
    std::shared_ptr<const Folder> ExtensionFolder(const std::shared_ptr<const Folder>& base,
                                                  const std::string& name);

    std::unordered_map<std::string, std::int64_t> nextCounter_;
    // Open extension folders; a bounded number, so an archive of many extensions needs no more
    // descriptors than one of a few.
    std::unordered_map<std::string, std::shared_ptr<const Folder>> folders_;
    std::shared_ptr<const Folder> lastBase_;

    // The names known taken per folder, while prediction is on; bounded, past which names are
    // found on disk alone.
    static constexpr std::size_t kMaxKnownNames = 1 << 18;
    std::int64_t Predict(const Folder& folder, const std::string& key, const std::string& stem,
                         const std::string& ext, std::int64_t start);
    bool predict_ = false;
    bool dropUnfinished_ = true;
    std::size_t knownNames_ = 0;
    std::unordered_map<std::string, std::unordered_set<std::string>> known_;
};

// Bytes below 32 become "_", so a stored name gives exactly one run-log line.
std::string WithoutControlBytes(std::string_view name);

}  // namespace exi

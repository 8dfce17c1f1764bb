#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "file_stream.hpp"
#include "folder.hpp"

namespace exi {

// A file that has no name of its own until it is placed, so that nothing unfinished ever
// stands under a name: it is created unnamed in its folder (O_TMPFILE). Where the file system
// cannot do that, it gets a unique temporary name (kPrefix and 16 random hexadecimal digits,
// the same length whatever the final name) and an flock held for as long as it is open; such a
// name that nobody holds is a leftover of a killed process, which RemoveAbandoned takes away.
class TemporaryFile {
  public:
    static constexpr std::string_view kPrefix = ".exi-partial-";

    // `displayPath` names the file in messages ("Cannot create file %s", stream errors).
    TemporaryFile(std::shared_ptr<const Folder> folder, std::string displayPath);
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // Removes the file unless it was placed.
    ~TemporaryFile();

    FileStream& Stream() { return stream_; }
    const Folder& Location() const { return *folder_; }

    // Gives the file the name `name` in its folder unless a directory entry of any kind is
    // there already: false then. "Cannot create file %s" on any other failure.
    bool LinkAs(const std::string& name);
    // Takes the name LinkAs gave away again, if it still names this file.
    void Unlink(const std::string& name) noexcept;
    // Puts the file in place of `name`, replacing what stands there (a symbolic link itself,
    // never its target). "Cannot create file %s" on failure; the file is then removed.
    void ReplaceAs(const std::string& name);

    // A file that never gets a name (a spill file): removed when closed, also by a crash, where
    // the file system has unnamed files.
    static FileStream CreateUnplaced(const std::shared_ptr<const Folder>& folder,
                                     const std::string& displayPath);

    // Removes temporary files in the folder that no live process holds. Runs once per folder
    // in a process; cheap after that.
    static void RemoveAbandoned(const Folder& folder);

    // For tests: every temporary file named, as on a file system without unnamed files.
    static void AllowUnnamed(bool allowed);

  private:
    void Discard() noexcept;

    std::shared_ptr<const Folder> folder_;
    FileStream stream_;
    std::string tempName_;  // empty for an unnamed file
    bool placed_ = false;
};

}  // namespace exi

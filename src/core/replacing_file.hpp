#pragma once

#include <memory>
#include <string>

#include "file_stream.hpp"
#include "folder.hpp"
#include "temporary_file.hpp"

namespace exi {

// A file that takes the place of `target` only when complete: it is written unnamed in the
// target's folder (or under a unique, locked temporary name where the file system has no
// unnamed files) and renamed over the target on Commit. Until then the target (or a symlink
// standing there) is untouched; without Commit nothing is left. Leftovers of killed processes
// that nobody holds are removed when a folder is first written to.
class ReplacingFile {
  public:
    // "Cannot create file %s: cause" when no file can be made beside the target.
    explicit ReplacingFile(std::string target);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    FileStream& Stream() { return file_.Stream(); }
    const std::string& Target() const { return target_; }
    // The file being written, which no member may be read from.
    FileIdentity Identity() const { return identity_; }
    void Commit();

  private:
    std::string target_;
    TemporaryFile file_;
    FileIdentity identity_;
};

}  // namespace exi

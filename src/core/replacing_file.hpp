#pragma once

#include <string>

#include "file_stream.hpp"

namespace exi {

// A file that takes the place of `target` only when complete: it is written under a temporary
// name in the same folder and renamed over the target on Commit. Until then the target (or a
// symlink standing there) is untouched; without Commit the temporary file is removed.
//
// Temporary names are "." + name + ".exi-partial-" + pid. Leftovers of processes that no longer
// run (a killed rebuild) are removed when the next file of that name is started.
class ReplacingFile {
  public:
    explicit ReplacingFile(std::string target);
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    FileStream& Stream() { return stream_; }
    const std::string& TemporaryPath() const { return temporary_; }
    const std::string& Target() const { return target_; }
    void Commit();

    static std::string TemporaryPrefix(const std::string& target);

  private:
    std::string target_;
    std::string temporary_;
    FileStream stream_;
    bool committed_ = false;
};

}  // namespace exi

#pragma once

#include <string>
#include <utility>

#include "file_stream.hpp"

namespace exi {

// The file of one extracted member, created exclusively by the naming rule, and removed again
// unless the member was written completely.
class MemberFile {
  public:
    MemberFile(std::string path, FileStream stream)
        : path_(std::move(path)), stream_(std::move(stream)) {}
    MemberFile(MemberFile&& other) noexcept
        : path_(std::move(other.path_)),
          stream_(std::move(other.stream_)),
          finished_(std::exchange(other.finished_, true)) {}
    MemberFile(const MemberFile&) = delete;
    MemberFile& operator=(const MemberFile&) = delete;
    ~MemberFile();

    FileStream& Stream() { return stream_; }
    const std::string& Path() const { return path_; }
    void Finish() {
        stream_.Close();
        finished_ = true;
    }

  private:
    std::string path_;
    FileStream stream_;
    bool finished_ = false;
};

}  // namespace exi

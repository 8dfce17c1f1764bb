#pragma once

#include <string>

#include "file_stream.hpp"

namespace exi {

// The file of one extracted member: created exclusively (the naming rule found the name free,
// so nothing may stand there now), and removed again unless the member was written completely.
class MemberFile {
  public:
    explicit MemberFile(std::string path)
        : path_(std::move(path)), stream_(FileStream::CreateExclusive(path_)) {}
    MemberFile(const MemberFile&) = delete;
    MemberFile& operator=(const MemberFile&) = delete;
    ~MemberFile();

    FileStream& Stream() { return stream_; }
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

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "file_stream.hpp"
#include "folder.hpp"
#include "temporary_file.hpp"

namespace exi {

class MemberNamer;
class MemberSlot;

// The file of one extracted member. It is written unnamed in its extension folder and gets its
// name from the naming rule only when complete, so no half-written member ever stands under
// its final name; one that is never finished leaves nothing.
//
// A worker may write it and link it under the name foreseen (LinkForeseen); Finish, on the
// thread that names the members in order, then only confirms, or goes on through the rule
// when the name foreseen was taken. A file linked but never finished is unlinked again.
class MemberFile {
  public:
    MemberFile(MemberFile&& other) noexcept;
    MemberFile(const MemberFile&) = delete;
    MemberFile& operator=(const MemberFile&) = delete;
    MemberFile& operator=(MemberFile&&) = delete;
    ~MemberFile();

    FileStream& Stream() { return file_.Stream(); }
    // The name the file is meant to get; after Finish, the name it got.
    const std::string& Path() const { return path_; }
    // Links the file under the name foreseen, unless something is there; touches nothing of
    // the namer, so a worker may call it.
    void LinkForeseen();
    // Links the file under the first free candidate from the one foreseen on (unless
    // LinkForeseen did), and closes it.
    void Finish();

  private:
    friend class MemberNamer;
    friend class MemberSlot;
    MemberFile(MemberNamer& namer, std::string key, std::string stem, std::string ext,
               std::int64_t first, std::string path, TemporaryFile file)
        : namer_(&namer),
          key_(std::move(key)),
          stem_(std::move(stem)),
          ext_(std::move(ext)),
          first_(first),
          path_(std::move(path)),
          file_(std::move(file)) {}

    MemberNamer* namer_;
    std::string key_;  // folder, stem and extension: where the namer remembers its counter
    std::string stem_;
    std::string ext_;
    std::int64_t first_;  // the counter foreseen; -1 stands for the bare stem
    std::string path_;
    TemporaryFile file_;
    bool tried_ = false;   // LinkForeseen ran
    bool linked_ = false;  // by LinkForeseen, under the name foreseen
    bool finished_ = false;
};

}  // namespace exi

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_stream.hpp"

namespace exi {

// An open folder. Everything below the target folder is reached from its parent's handle and
// never through a symbolic link, so nothing standing in place of a folder redirects a write.
// A folder that could not be opened keeps the cause, which shows when a file is to be made in
// it ("Cannot create file %s: cause"), as the naming rule has it.
class Folder {
  public:
    // The folder at path, following a symbolic link: the target folder is the user's choice.
    static std::shared_ptr<const Folder> Open(const std::string& path);

    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // The folder `name` inside this one, created if nothing stands there. A symbolic link or any
    // other non-folder there makes it unusable. An empty name is this folder itself (its path
    // then ends in "/", as the plain joins of the naming rule give it).
    std::shared_ptr<const Folder> Child(std::string_view name) const;

    const std::string& Path() const { return path_; }
    // Whether Child made this folder.
    bool Created() const { return created_; }
    // Removes the folder `name` inside this one if it is empty; true when it went.
    bool RemoveEmptyChild(const std::string& name) const;
    NativeFile Descriptor() const { return fd_; }
    bool Usable() const { return fd_ != kNoFile; }
    FileIdentity Identity() const;
    // The names of the entries in the folder now ("." and ".." left out); none when it
    // cannot be read.
    std::vector<std::string> EntryNames() const;
    // "Cannot create file FILE: cause" unless files can be made here.
    void CheckUsable(const std::string& filePath) const;

  private:
    Folder(NativeFile fd, std::string path, std::string failure)
        : fd_(fd), path_(std::move(path)), failure_(std::move(failure)) {}

    NativeFile fd_ = kNoFile;
    std::string path_;
    std::string failure_;
    bool created_ = false;
};

}  // namespace exi

/*
 * Holds folders open by descriptor and creates, lists and removes entries relative to it, so
 * renaming a parent does not change where work lands. Opening does not throw: a failed Folder
 * stores its cause, Child passes that on to its descendants, and CheckUsable finally raises it.
 */
#include "folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errors.hpp"
#include "paths.hpp"

namespace exi {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

std::shared_ptr<const Folder> Folder::Open(const std::string& path) {
    int fd = path.empty() ? -1 : ::open(path.c_str(), kFolderFlags);
    std::string failure = fd < 0 ? SystemCause(path.empty() ? ENOENT : errno) : std::string();
    return std::shared_ptr<const Folder>(new Folder(fd, path, std::move(failure)));
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<const Folder> Folder::Child(std::string_view name) const {
    std::string path = JoinPath(path_, name);
    if (fd_ < 0) return std::shared_ptr<const Folder>(new Folder(-1, std::move(path), failure_));
    if (name.empty()) {
        // Each Folder closes its own descriptor, so this one needs a duplicate instead of sharing
        // the number.
        int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        std::string failure = fd < 0 ? SystemCause(errno) : std::string();
        return std::shared_ptr<const Folder>(new Folder(fd, std::move(path), std::move(failure)));
    }
    const std::string child(name);
    const bool createdNow = ::mkdirat(fd_, child.c_str(), 0777) == 0;
    // The mkdirat error is kept because openat may hide it: if creation fails with EACCES, openat
    // reports ENOENT, and EACCES is the cause worth showing. An existing folder still opens
    // normally.
    int made = createdNow || errno == EEXIST ? 0 : errno;
    int fd = ::openat(fd_, child.c_str(), kFolderFlags | O_NOFOLLOW);
    std::string failure;
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            failure = path + " is not a folder";
        } else {
            failure = SystemCause(errno == ENOENT && made != 0 ? made : errno);
        }
    }
    auto folder = std::shared_ptr<Folder>(new Folder(fd, std::move(path), std::move(failure)));
    folder->created_ = createdNow && fd >= 0;
    return folder;
}

bool Folder::RemoveEmptyChild(const std::string& name) const {
    return fd_ >= 0 && ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
}

FileIdentity Folder::Identity() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
    return FileIdentity{st.st_dev, st.st_ino};
}

std::vector<std::string> Folder::EntryNames() const {
    std::vector<std::string> names;
    if (fd_ < 0) return names;
    // Opening "." gives a fresh read offset; a duplicate of fd_ would share one, and a second
    // listing would start where the first ended. Once fdopendir succeeds, closedir also closes
    // this descriptor.
    int listing = ::openat(fd_, ".", kFolderFlags);
    if (listing < 0) return names;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

void Folder::CheckUsable(const std::string& filePath) const {
    if (fd_ < 0) throw EFCreateError(filePath, failure_);
}

}  // namespace exi

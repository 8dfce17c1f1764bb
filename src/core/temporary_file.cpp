/*
 * Lets a file be written in its target folder without its final name showing before it is placed.
 * The constructor opens an unnamed file, or a randomly named and locked one where the system has
 * no unnamed files; an empty tempName_ tells the later steps which of the two they hold. After
 * writing, LinkAs gives the name only if it is free, while ReplaceAs takes it over. Until one of
 * them succeeds placed_ stays false and the destructor discards the file. RemoveAbandoned clears
 * named leftovers that no process holds locked.
 */
#include "temporary_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <tuple>
#include <utility>

#include "errors.hpp"
#include "paths.hpp"

namespace exi {

namespace {

// Sixteen hexadecimal digits hold the full 64 bits of one generator value.
constexpr std::size_t kRandomDigits = 16;
constexpr int kAttempts = 100;

// Shared by all threads of the process; false sends new files down the named path.
std::atomic<bool> unnamedAllowed{true};
// Linking an unnamed file by its descriptor needs a capability that most users lack; the
// /proc/self/fd path does the same for anyone. Whichever worked is tried first.
std::atomic<bool> linkThroughProc{false};

std::string RandomName() {
    // One generator per thread needs no lock. Process id and clock are mixed into the seed so that
    // processes differ even if random_device repeats itself; a clash that still happens shows as
    // EEXIST, and the callers try another name.
    thread_local std::mt19937_64 generator(
        std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return std::string(TemporaryFile::kPrefix) + IntToHex(generator(), kRandomDigits);
}

// RemoveAbandoned deletes by this pattern, so it is strict: exact length, exact prefix and
// upper-case digits. It has to stay in step with RandomName.
bool IsTemporaryName(std::string_view name) {
    const std::string_view prefix = TemporaryFile::kPrefix;
    if (name.size() != prefix.size() + kRandomDigits || name.substr(0, prefix.size()) != prefix) {
        return false;
    }
    for (char c : name.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

int OpenUnnamed(int folder) {
    if (!unnamedAllowed.load()) {
        // The same error a file system without O_TMPFILE gives, so callers need no separate case
        // for the switch.
        errno = EOPNOTSUPP;
        return -1;
    }
    // O_EXCL must not be added: together with O_TMPFILE it would forbid linking the file to a name
    // later.
    return ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

// The errors of a kernel or file system without O_TMPFILE.
bool NoUnnamedFiles(int error) {
    // EISDIR comes from kernels that do not know the flag and see only a directory being opened
    // for writing.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int LinkDescriptor(int fd, int folder, const char* name) {
    if (!linkThroughProc.load()) {
        if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
        // ENOENT is what the kernel answers when the capability is missing, and only then is the
        // other way worth trying. Others, such as EEXIST, go to the caller in errno.
        if (errno != ENOENT) return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Without AT_SYMLINK_FOLLOW the link would be made to the /proc entry itself and not to the
    // open file.
    if (::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) != 0) return -1;
    linkThroughProc.store(true);
    return 0;
}

// Whether `name` in the folder is still the file open as fd.
bool SameEntry(int folder, const std::string& name, int fd) {
    // Device and inode together identify a file. A symbolic link is not followed, so one that
    // points to the file does not count as its entry.
    struct stat byName {};
    struct stat byFd {};
    return ::fstatat(folder, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

// A named temporary file, locked: its name goes to `name`.
FileStream CreateNamed(const Folder& folder, const std::string& displayPath, std::string& name) {
    TemporaryFile::RemoveAbandoned(folder);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string candidate = RandomName();
        int fd = ::openat(folder.Descriptor(), candidate.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0) {
            // Only a taken name is worth another attempt; other errors would come back each time.
            if (errno == EEXIST) continue;
            throw EFCreateError(displayPath, SystemCause(errno));
        }
        // Another process may have taken it for a leftover in the moment before the lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameEntry(folder.Descriptor(), candidate, fd)) {
            name = std::move(candidate);
            // The lock belongs to the open descriptor, which now passes to the stream, so it lasts
            // until the stream closes.
            return FileStream::Adopt(fd, displayPath);
        }
        ::close(fd);
    }
    throw EFCreateError(displayPath, "no unique temporary name could be made");
}

}  // namespace

void TemporaryFile::AllowUnnamed(bool allowed) {
    unnamedAllowed.store(allowed);
}

TemporaryFile::TemporaryFile(std::shared_ptr<const Folder> folder, std::string displayPath)
    : folder_(std::move(folder)) {
    folder_->CheckUsable(displayPath);
    int fd = OpenUnnamed(folder_->Descriptor());
    if (fd >= 0) {
        stream_ = FileStream::Adopt(fd, std::move(displayPath));
        return;
    }
    // displayPath is moved from only in the branch that returns, so it is still whole for the
    // error and for CreateNamed.
    if (!NoUnnamedFiles(errno)) throw EFCreateError(displayPath, SystemCause(errno));
    stream_ = CreateNamed(*folder_, displayPath, tempName_);
}

// The source is marked as placed, so its destructor removes nothing and the new object alone is
// answerable for the file.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      stream_(std::move(other.stream_)),
      tempName_(std::move(other.tempName_)),
      placed_(std::exchange(other.placed_, true)) {}

TemporaryFile::~TemporaryFile() {
    if (!placed_) Discard();
}

// An unnamed file vanishes when its descriptor closes; a named one must be unlinked first.
// Clearing the name makes a second call harmless.
void TemporaryFile::Discard() noexcept {
    // Removed while still locked, so the name is ours when it goes.
    if (!tempName_.empty() && folder_) ::unlinkat(folder_->Descriptor(), tempName_.c_str(), 0);
    tempName_.clear();
    stream_.Close();
}

// False means that the name is taken. The file then stays unplaced and open, so the caller can try
// another name.
bool TemporaryFile::LinkAs(const std::string& name) {
    const int folder = folder_->Descriptor();
    int rc;
    if (tempName_.empty()) {
        rc = LinkDescriptor(stream_.Descriptor(), folder, name.c_str());
    } else {
        // A hard link never replaces an existing entry, which a plain rename would do. On success
        // the file has two names for a moment, and the temporary one is dropped.
        rc = ::linkat(folder, tempName_.c_str(), folder, name.c_str(), 0);
        if (rc == 0) {
            ::unlinkat(folder, tempName_.c_str(), 0);
        } else if (errno != EEXIST) {
            // No hard links on this file system: a rename that replaces nothing.
            rc = ::renameat2(folder, tempName_.c_str(), folder, name.c_str(), RENAME_NOREPLACE);
        }
        // Neither way leaves the temporary name in use, so Discard must not look for it any more.
        if (rc == 0) tempName_.clear();
    }
    if (rc == 0) {
        placed_ = true;
        return true;
    }
    if (errno == EEXIST) return false;
    throw EFCreateError(JoinPath(folder_->Path(), name), SystemCause(errno));
}

// Takes back a placed file while its stream is still open. If another file has since taken the
// name, the entry is left alone.
void TemporaryFile::Unlink(const std::string& name) noexcept {
    if (!placed_ || !folder_ || stream_.Descriptor() < 0) return;
    if (SameEntry(folder_->Descriptor(), name, stream_.Descriptor())) {
        ::unlinkat(folder_->Descriptor(), name.c_str(), 0);
    }
}

// A link cannot replace an existing file but a rename can, so an unnamed file first gets a
// temporary name and is then renamed over the target.
void TemporaryFile::ReplaceAs(const std::string& name) {
    const int folder = folder_->Descriptor();
    const std::string target = JoinPath(folder_->Path(), name);
    if (tempName_.empty()) {
        // Named for a moment before the rename: locked, so that no one takes it for a leftover.
        ::flock(stream_.Descriptor(), LOCK_EX);
        for (int attempt = 0; attempt < kAttempts && tempName_.empty(); ++attempt) {
            std::string candidate = RandomName();
            if (LinkDescriptor(stream_.Descriptor(), folder, candidate.c_str()) == 0) {
                tempName_ = std::move(candidate);
            } else if (errno != EEXIST) {
                // Saved first, because the calls made by Discard may overwrite errno.
                const int error = errno;
                Discard();
                throw EFCreateError(target, SystemCause(error));
            }
        }
        if (tempName_.empty()) {
            Discard();
            throw EFCreateError(target, "no unique temporary name could be made");
        }
    }
    // The rename swaps the entry in one step: others see the old file or the new one, with no
    // moment in which the name is missing.
    if (::renameat(folder, tempName_.c_str(), folder, name.c_str()) != 0) {
        const int error = errno;
        Discard();
        throw EFCreateError(target, SystemCause(error));
    }
    // Both are set before the close, so that an error raised by CloseChecked does not make the
    // destructor act on a file already in place.
    tempName_.clear();
    placed_ = true;
    stream_.CloseChecked();
}

// For a file that is never to have a lasting name. On the named path the name is removed straight
// after creation, and the data lives on until the stream closes.
FileStream TemporaryFile::CreateUnplaced(const std::shared_ptr<const Folder>& folder,
                                         const std::string& displayPath) {
    folder->CheckUsable(displayPath);
    int fd = OpenUnnamed(folder->Descriptor());
    if (fd >= 0) return FileStream::Adopt(fd, displayPath);
    if (!NoUnnamedFiles(errno)) throw EFCreateError(displayPath, SystemCause(errno));
    std::string name;
    FileStream stream = CreateNamed(*folder, displayPath, name);
    ::unlinkat(folder->Descriptor(), name.c_str(), 0);
    return stream;
}

// Does what it can and reports no error: a leftover that cannot be opened or locked simply stays.
void TemporaryFile::RemoveAbandoned(const Folder& folder) {
    if (!folder.Usable()) return;
    // A folder is known by device, inode and birth time: inode numbers are reused.
    struct statx sx {};
    if (::statx(folder.Descriptor(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &sx) != 0) return;
    {
        static std::mutex mutex;
        static std::set<
            std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::int64_t, std::uint32_t>>
            cleaned;
        std::lock_guard<std::mutex> lock(mutex);
        const bool born = (sx.stx_mask & STATX_BTIME) != 0;
        // The folder is entered before it is cleaned, so each one is done once per process, and a
        // second thread returns at once without waiting for the first.
        if (!cleaned
                 .emplace(sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino,
                          born ? sx.stx_btime.tv_sec : 0, born ? sx.stx_btime.tv_nsec : 0u)
                 .second) {
            return;
        }
    }
    // A descriptor of its own is needed, since fdopendir takes it over and closedir closes it; the
    // folder's handle must stay open.
    int listing = ::openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryName(name)) continue;
        // O_NONBLOCK keeps a pipe of that name from blocking the open, and O_NOFOLLOW refuses
        // symbolic links.
        int fd = ::openat(folder.Descriptor(), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        // A file still in use is locked by its owner, so the non-blocking lock fails and the file
        // is left. SameEntry then makes sure that the name still leads to the file just locked.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            SameEntry(folder.Descriptor(), name, fd)) {
            ::unlinkat(folder.Descriptor(), name.c_str(), 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace exi

/*
 * Wraps POSIX descriptors as owned, movable streams that keep their own position. The openers for
 * existing files go through OpenRegular and record the file's identity and size at that moment;
 * the creating ones go through CreateWith and record neither. Transfers use pread and pwrite at
 * position_, not the kernel's offset, so duplicates of one descriptor move independently. The
 * opening helpers hand failures back through errno, so a caller must read it before another call
 * can change it.
 */
#include "file_stream.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "errors.hpp"

namespace exi {

namespace {

// O_CLOEXEC keeps descriptors out of programs started by exec; O_NOCTTY keeps a terminal named by
// the path from becoming the controlling one.
constexpr int kCommonFlags = O_CLOEXEC | O_NOCTTY;

// Opens without blocking on a FIFO, then insists on a regular file (on which O_NONBLOCK has no
// effect, so it may stay set). Fills `st`; on failure errno holds the cause, or `cause` when it
// is no system error.
int OpenRegular(const std::string& path, int flags, struct stat& st, std::string& cause) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    int fd = ::open(path.c_str(), flags | kCommonFlags | O_NONBLOCK);
    if (fd < 0) return -1;
    // The type is checked on the open descriptor rather than on the path beforehand, so the file
    // checked is the one used later even if the path is renamed in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        cause = S_ISDIR(st.st_mode) ? SystemCause(EISDIR) : "not a regular file";
        // From here cause carries the reason: CauseOf prefers it and reads errno only when cause
        // is empty.
        errno = 0;
        return -1;
    }
    return fd;
}

std::string CauseOf(const std::string& cause) {
    return cause.empty() ? SystemCause(errno) : cause;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

FileStream FileStream::OpenRead(const std::string& path) {
    struct stat st {};
    std::string cause;
    int fd = OpenRegular(path, O_RDONLY, st, cause);
    if (fd < 0) throw EFOpenError(path, CauseOf(cause));
    FileStream stream(fd, path);
    stream.identity_ = {st.st_dev, st.st_ino};
    stream.openSize_ = static_cast<std::uint64_t>(st.st_size);
    return stream;
}

std::optional<FileStream> FileStream::TryOpenRead(const std::string& path) {
    if (path.empty()) return std::nullopt;
    struct stat st {};
    std::string cause;
    int fd = OpenRegular(path, O_RDONLY, st, cause);
    if (fd < 0) {
        const int error = errno;
        // A non-empty cause means that open succeeded and what it found was refused, so something
        // does stand at the path and an empty result would be wrong.
        if (!cause.empty() || (error != ENOENT && error != ENOTDIR)) {
            throw EFOpenError(path, CauseOf(cause));
        }
        // open follows links, so a dangling one also ends in ENOENT. lstat looks at the link
        // itself and succeeds, which tells it from a path with nothing there.
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0) {
            throw EFOpenError(path, "a symbolic link to nothing");
        }
        return std::nullopt;
    }
    FileStream stream(fd, path);
    stream.identity_ = {st.st_dev, st.st_ino};
    stream.openSize_ = static_cast<std::uint64_t>(st.st_size);
    return stream;
}

FileStream FileStream::OpenReadWrite(const std::string& path) {
    struct stat st {};
    std::string cause;
    int fd = OpenRegular(path, O_RDWR, st, cause);
    if (fd < 0) throw EFOpenError(path, CauseOf(cause));
    // The lock belongs to the open file description, so it lasts until this descriptor and those
    // made from it by Duplicate are closed. LOCK_NB fails at once instead of waiting. It is
    // advisory: OpenRead takes no lock and is not held back by one.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        throw EFOpenError(path, "the file is in use by another process");
    }
    FileStream stream(fd, path);
    stream.identity_ = {st.st_dev, st.st_ino};
    stream.openSize_ = static_cast<std::uint64_t>(st.st_size);
    return stream;
}

namespace {

// The caller's flag decides what happens to an existing file: O_TRUNC empties it, O_EXCL fails
// with EEXIST, even on a dangling symbolic link. The process's umask narrows mode 0666.
int CreateWith(const std::string& path, int flags) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    return ::open(path.c_str(), O_RDWR | O_CREAT | flags | kCommonFlags, 0666);
}

}  // namespace

FileStream FileStream::Create(const std::string& path) {
    int fd = CreateWith(path, O_TRUNC);
    if (fd < 0) throw EFCreateError(path, SystemCause(errno));
    return FileStream(fd, path);
}

FileStream FileStream::CreateExclusive(const std::string& path) {
    int fd = CreateWith(path, O_EXCL);
    if (fd < 0) throw EFCreateError(path, SystemCause(errno));
    return FileStream(fd, path);
}

std::optional<FileStream> FileStream::TryCreateExclusive(const std::string& path) {
    int fd = CreateWith(path, O_EXCL);
    if (fd < 0) {
        if (errno == EEXIST) return std::nullopt;
        throw EFCreateError(path, SystemCause(errno));
    }
    return FileStream(fd, path);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
FileStream::FileStream(FileStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      position_(other.position_),
      identity_(other.identity_),
      openSize_(other.openSize_) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    // Without this test, moving a stream onto itself would close its own descriptor first.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        position_ = other.position_;
        identity_ = other.identity_;
        openSize_ = other.openSize_;
    }
    return *this;
}

FileStream::~FileStream() {
    Close();
}

void FileStream::Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// fd_ becomes -1 before the result is known, so the destructor that runs after a throw cannot
// close the same number again, which another open may have been given by then.
void FileStream::CloseChecked() {
    if (fd_ < 0) return;
    // After EINTR the descriptor is gone on Linux and what was written stands.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
        throw EWriteError(path_, SystemCause(errno));
}

// pread may deliver less than asked, so the loop goes on until n bytes or the end. Asking for 10
// bytes at position 4 of a 10-byte file gets 6, then 0, and returns 6 with the position at 10.
// After an error, position_ stands behind the bytes that did arrive.
std::size_t FileStream::Read(void* buffer, std::size_t n) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(position_));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EReadError(path_, SystemCause(errno));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
        position_ += static_cast<std::uint64_t>(got);
    }
    return done;
}

void FileStream::ReadExact(void* buffer, std::size_t n) {
    if (Read(buffer, n) != n) throw EReadError(path_, kEndedEarly);
}

void FileStream::WriteExact(const void* buffer, std::size_t n) {
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        ssize_t put = ::pwrite(fd_, in + done, n - done, static_cast<off_t>(position_));
        if (put < 0) {
            if (errno == EINTR) continue;
            throw EWriteError(path_, SystemCause(errno));
        }
        // A write that makes no progress would repeat forever, so it is reported as a full disk.
        if (put == 0) throw EWriteError(path_, SystemCause(ENOSPC));
        done += static_cast<std::size_t>(put);
        position_ += static_cast<std::uint64_t>(put);
    }
}

std::uint64_t FileStream::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw EReadError(path_, SystemCause(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

// position_ stays where it was: after shrinking it may lie past the end, where Read returns 0 and
// a write leaves a gap of zeros.
void FileStream::SetSize(std::uint64_t size) {
    int rc;
    do {
        rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw EWriteError(path_, SystemCause(errno));
}

void FileStream::Sync() {
    int rc;
    do {
        rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw EWriteError();
}

FileStream FileStream::Duplicate() const {
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw EFOpenError(path_, SystemCause(errno));
    FileStream copy(fd, path_);
    copy.position_ = position_;
    copy.identity_ = identity_;
    copy.openSize_ = openSize_;
    return copy;
}

// Created streams carry no recorded identity and are asked through fstat each time; a failure
// there yields device and inode 0 rather than an exception.
FileIdentity FileStream::Identity() const {
    if (identity_) return *identity_;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {};
    return FileIdentity{st.st_dev, st.st_ino};
}

// Lowest byte first, whatever the host's order: 78 56 34 12 (hex) gives 0x12345678. Each byte is
// widened before the shift, since b[3] << 24 on a plain int could reach the sign bit.
std::uint32_t LoadU32(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void StoreU32(std::uint8_t* b, std::uint32_t v) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
    b[2] = static_cast<std::uint8_t>(v >> 16);
    b[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t ReadU32(FileStream& stream) {
    std::uint8_t bytes[4];
    stream.ReadExact(bytes, sizeof bytes);
    return LoadU32(bytes);
}

}  // namespace exi

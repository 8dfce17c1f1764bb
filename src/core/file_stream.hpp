#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace exi {

// Which file a path or descriptor refers to, so that a container is never read and written at once.
struct FileIdentity {
    std::uint64_t device = 0;  // the volume on Windows
    std::uint64_t inode = 0;   // the file index on Windows
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what `path` names, following symlinks; empty when nothing is there.
std::optional<FileIdentity> IdentityOf(const std::string& path);

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE
inline constexpr NativeFile kNoFile = nullptr;
#else
using NativeFile = int;  // a descriptor
inline constexpr NativeFile kNoFile = -1;
#endif

// A file opened through the platform's handle (a POSIX descriptor, a Windows HANDLE), with a
// position of its own. Failures raise the
// engine's stream errors, with the path and the system's cause. Only regular files are opened:
// a folder or a device is refused.
class FileStream {
  public:
    // No file; what is moved into it is.
    FileStream() = default;
    // Takes over an open descriptor or handle; `path` names the file in messages.
    static FileStream Adopt(NativeFile fd, std::string path) {
        return FileStream(fd, std::move(path));
    }

    static FileStream OpenRead(const std::string& path);
    // Empty only when the file does not exist (ENOENT, ENOTDIR: nothing at path, or a part of
    // it is no folder). "Cannot open file %s: cause" for any other failure: a folder, a symlink
    // that leads nowhere, a folder on the way that cannot be searched.
    static std::optional<FileStream> TryOpenRead(const std::string& path);
    // Read and write, locked against other openings for read and write (the old container of a
    // replay is held without sharing).
    static FileStream OpenReadWrite(const std::string& path);
    static FileStream Create(const std::string& path);           // created anew or truncated
    static FileStream CreateExclusive(const std::string& path);  // fails if anything is there
    // Empty when a directory entry of any kind is at path; "Cannot create file %s" on any other
    // failure.
    static std::optional<FileStream> TryCreateExclusive(const std::string& path);

    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&& other) noexcept;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream();

    // Reads up to n bytes at the position; fewer only at the end of the file.
    std::size_t Read(void* buffer, std::size_t n);
    // Reads exactly n bytes or raises "Stream read error".
    void ReadExact(void* buffer, std::size_t n);
    // Writes exactly n bytes or raises "Stream write error".
    void WriteExact(const void* buffer, std::size_t n);

    void Seek(std::uint64_t position) { position_ = position; }
    std::uint64_t Position() const { return position_; }
    std::uint64_t Size() const;
    // The size when opened for reading (no system call).
    std::uint64_t OpenSize() const { return openSize_; }
    void SetSize(std::uint64_t size);
    // Flushes what was written to the disk ("Stream write error" when it cannot).
    void Sync();

    // A second handle on the same open file, with a position of its own: a worker reads a
    // container through it while others read through theirs.
    FileStream Duplicate() const;

    NativeFile Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }
    FileIdentity Identity() const;
    void Close() noexcept;
    // Close that reports what the system reports: a file system may give a write error only here.
    void CloseChecked();

  private:
    FileStream(NativeFile fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    NativeFile fd_ = kNoFile;
    std::string path_;
    std::uint64_t position_ = 0;
    std::optional<FileIdentity> identity_;
    std::uint64_t openSize_ = 0;
};

std::uint32_t ReadU32(FileStream& stream);
std::uint32_t LoadU32(const std::uint8_t* bytes);
void StoreU32(std::uint8_t* bytes, std::uint32_t value);

}  // namespace exi

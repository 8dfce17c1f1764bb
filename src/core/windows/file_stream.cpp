/*
 * Gives the engine its file access on Win32 handles. Each stream owns one handle and keeps its own
 * position, which it passes to every ReadFile and WriteFile call, so the handle's system file
 * pointer plays no part. The openers of existing files check that they got a regular file and
 * record its identity and size at that moment, while the creating ones leave the identity to be
 * asked for later. Failed opens, reads and writes throw with the path and a cause.
 */
#include "file_stream.hpp"

#include <algorithm>
#include <utility>

#include "errors.hpp"
#include "paths.hpp"
#include "wide.hpp"

namespace exi {

namespace {

using windows::LastCause;
using windows::WidePath;

// Lets others read, write, rename and delete the file while it is open here for reading.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenHandle(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    // Sets the error itself, because callers read GetLastError after a failure and would otherwise
    // report whatever an earlier call left there.
    if (path.empty()) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Only files on a disk count: a console, a pipe or a device opened by its name is refused.
// Empty when it is one; else why not.
std::string RegularFault(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    // The caller may use info only when the result is empty; after the first test fails it has not
    // been filled in.
    if (::GetFileType(h) != FILE_TYPE_DISK) return "not a regular file";
    if (!::GetFileInformationByHandle(h, &info)) return LastCause();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "Is a directory";
    return {};
}

// The volume's serial number and the file's index on it are the same for every path and hard link
// that leads to the file. The high half is widened before the shift, since shifting a 32-bit value
// by 32 is undefined.
FileIdentity IdentityOfInfo(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber,
            static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

std::uint64_t SizeOfInfo(const BY_HANDLE_FILE_INFORMATION& info) {
    return static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
}

// Splits a 64-bit position into the two 32-bit halves Win32 takes: 4294967312 becomes OffsetHigh 1
// and Offset 16.
OVERLAPPED At(std::uint64_t position) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    return at;
}

// ReadFile and WriteFile take a 32-bit count, so larger transfers go in pieces of at most 1 GiB: 3
// GiB takes at least three calls.
constexpr std::size_t kMaxChunk = 1u << 30;

// A folder of that name, or a file held with its deletion pending, answers "access denied".
bool IsTaken(const std::string& path, DWORD error) {
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
           (error == ERROR_ACCESS_DENIED && PathExists(path));
}

// Why a path could not be opened: a folder answers "access denied".
std::string OpenCause(const std::string& path, DWORD error) {
    if (error == ERROR_ACCESS_DENIED && IsDirectory(path)) return "Is a directory";
    return windows::Cause(error);
}

}  // namespace

// Follows links to the file they lead to. The backup flag is what lets CreateFileW open folders,
// so they have an identity as well.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // No access asked: this works even on a file that another process holds without sharing.
    windows::HandleCloser h(::CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (h.Get() == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h.Get(), &info)) {
        return std::nullopt;
    }
    return IdentityOfInfo(info);
}

FileStream FileStream::OpenRead(const std::string& path) {
    HANDLE h = OpenHandle(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) throw EFOpenError(path, OpenCause(path, ::GetLastError()));
    // The stream owns the handle before the checks below, so a throw from them still closes it.
    FileStream stream(h, path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (auto fault = RegularFault(h, info); !fault.empty()) throw EFOpenError(path, fault);
    stream.identity_ = IdentityOfInfo(info);
    stream.openSize_ = SizeOfInfo(info);
    return stream;
}

std::optional<FileStream> FileStream::TryOpenRead(const std::string& path) {
    if (path.empty()) return std::nullopt;
    HANDLE h = OpenHandle(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        // Saved at once: the calls that follow may overwrite the thread's last error.
        const DWORD error = ::GetLastError();
        if (windows::IsMissing(error)) return std::nullopt;
        // A folder, a file held without sharing, no permission: the file is there all the same.
        throw EFOpenError(path, OpenCause(path, error));
    }
    FileStream stream(h, path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (auto fault = RegularFault(h, info); !fault.empty()) throw EFOpenError(path, fault);
    stream.identity_ = IdentityOfInfo(info);
    stream.openSize_ = SizeOfInfo(info);
    return stream;
}

// With no sharing, the open fails while any other handle, even one of this process, has the file
// open for reading or writing.
FileStream FileStream::OpenReadWrite(const std::string& path) {
    // Held without sharing, as the container of a replay always was on Windows.
    HANDLE h = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        throw EFOpenError(path, OpenCause(path, error));
    }
    FileStream stream(h, path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (auto fault = RegularFault(h, info); !fault.empty()) throw EFOpenError(path, fault);
    stream.identity_ = IdentityOfInfo(info);
    stream.openSize_ = SizeOfInfo(info);
    return stream;
}

// Empties a file that already stands at the path. Others may read it while it is written, but not
// write or delete it.
FileStream FileStream::Create(const std::string& path) {
    HANDLE h = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) throw EFCreateError(path, LastCause());
    return FileStream(h, path);
}

FileStream FileStream::CreateExclusive(const std::string& path) {
    auto stream = TryCreateExclusive(path);
    // An empty result means only that the name is taken; other failures have already been thrown.
    if (!stream) throw EFCreateError(path, windows::Cause(ERROR_FILE_EXISTS));
    return std::move(*stream);
}

std::optional<FileStream> FileStream::TryCreateExclusive(const std::string& path) {
    // No one else deletes or renames a file while it is being written; the right to delete it
    // lets the file be removed or renamed through its handle.
    HANDLE h = OpenHandle(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Tells a taken name, which the caller can answer by trying another, from a real failure.
        if (IsTaken(path, error)) return std::nullopt;
        throw EFCreateError(path, windows::Cause(error));
    }
    return FileStream(h, path);
}

// The source is left without a handle, so its destructor closes nothing.
FileStream::FileStream(FileStream&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoFile)),
      path_(std::move(other.path_)),
      position_(other.position_),
      identity_(other.identity_),
      openSize_(other.openSize_) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    // Without this test a self-assignment would close the handle and lose it.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, kNoFile);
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
    if (fd_ != kNoFile) ::CloseHandle(fd_);
    fd_ = kNoFile;
}

void FileStream::CloseChecked() {
    if (fd_ == kNoFile) return;
    // The handle is given up before the result is known, so that after a failed close the
    // destructor does not close it a second time.
    if (!::CloseHandle(std::exchange(fd_, kNoFile))) throw EWriteError(path_, LastCause());
}

std::size_t FileStream::Read(void* buffer, std::size_t n) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        OVERLAPPED at = At(position_);
        DWORD got = 0;
        auto chunk = static_cast<DWORD>(std::min(n - done, kMaxChunk));
        if (!::ReadFile(fd_, out + done, chunk, &got, &at)) {
            // Reading at or past the end with an explicit offset fails with this code, which
            // counts as the end of the file and not as an error. Read then returns fewer bytes
            // than asked, possibly 0.
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            throw EReadError(path_, LastCause());
        }
        if (got == 0) break;
        done += got;
        position_ += got;
    }
    return done;
}

void FileStream::ReadExact(void* buffer, std::size_t n) {
    // The position has moved past whatever was read, even when this throws.
    if (Read(buffer, n) != n) throw EReadError(path_, kEndedEarly);
}

void FileStream::WriteExact(const void* buffer, std::size_t n) {
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        OVERLAPPED at = At(position_);
        DWORD put = 0;
        auto chunk = static_cast<DWORD>(std::min(n - done, kMaxChunk));
        if (!::WriteFile(fd_, in + done, chunk, &put, &at)) throw EWriteError(path_, LastCause());
        // A successful call that writes nothing would keep the loop going forever, so it is thrown
        // as a full disk.
        if (put == 0) throw EWriteError(path_, windows::Cause(ERROR_DISK_FULL));
        done += put;
        position_ += put;
    }
}

// Asks for the size as it is now, whereas openSize_ keeps the one recorded at opening.
std::uint64_t FileStream::Size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(fd_, &size)) throw EReadError(path_, LastCause());
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Cuts or extends the file without touching position_.
void FileStream::SetSize(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(fd_, FileEndOfFileInfo, &end, sizeof end)) {
        throw EWriteError(path_, LastCause());
    }
}

void FileStream::Sync() {
    if (!::FlushFileBuffers(fd_)) throw EWriteError(path_, LastCause());
}

// Both handles refer to one open file and share its system file pointer. Since every stream
// carries its own position, the copy starts where this one stands and then moves independently.
FileStream FileStream::Duplicate() const {
    HANDLE h = kNoFile;
    if (!::DuplicateHandle(::GetCurrentProcess(), fd_, ::GetCurrentProcess(), &h, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        throw EFOpenError(path_, LastCause());
    }
    FileStream copy(h, path_);
    copy.position_ = position_;
    copy.identity_ = identity_;
    copy.openSize_ = openSize_;
    return copy;
}

FileIdentity FileStream::Identity() const {
    // A created file has no recorded identity and is asked through its handle; if that fails, the
    // result is a default FileIdentity.
    if (identity_) return *identity_;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(fd_, &info)) return {};
    return IdentityOfInfo(info);
}

// Least significant byte first, whatever the host's order: 78 56 34 12 gives 0x12345678. The casts
// come before the shifts because a byte promotes to int, which a high bit shifted by 24 would
// overflow.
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

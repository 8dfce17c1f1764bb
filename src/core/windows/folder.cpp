/*
 * Keeps folders open through Win32 handles, so that files can be created, listed and removed under
 * paths that stay valid. Open and Child do not throw when a folder cannot be opened: they return a
 * Folder without a handle that remembers the cause. CheckUsable turns that cause into an exception
 * once a file is to be created there, and until then the other methods answer with false, an empty
 * list or an empty identity.
 */
#include "folder.hpp"

#include "errors.hpp"
#include "paths.hpp"
#include "wide.hpp"

namespace exi {

namespace {

using windows::WidePath;

// Held without sharing its deletion: while a folder is open here, nobody renames or removes it
// (nor, on Windows, any folder above it), so its path keeps leading to it.
HANDLE OpenFolder(const std::string& path, bool followLink) {
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return ::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                         nullptr);
}

// A failed query gives 0, which lacks the directory bit, so callers treat such a handle as no
// folder.
DWORD AttributesOf(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(h, &info) ? info.dwFileAttributes : 0;
}

}  // namespace

std::shared_ptr<const Folder> Folder::Open(const std::string& path) {
    HANDLE h = path.empty() ? INVALID_HANDLE_VALUE : OpenFolder(path, true);
    std::string failure;
    if (h == INVALID_HANDLE_VALUE) {
        // An empty path never reached CreateFileW, so it brings its own error instead of a stale
        // one.
        failure = windows::Cause(path.empty() ? ERROR_PATH_NOT_FOUND : ::GetLastError());
        h = kNoFile;
    } else if ((AttributesOf(h) & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::CloseHandle(h);
        h = kNoFile;
        failure = windows::Cause(ERROR_DIRECTORY);
    }
    return std::shared_ptr<const Folder>(new Folder(h, path, std::move(failure)));
}

Folder::~Folder() {
    if (fd_ != kNoFile) ::CloseHandle(fd_);
}

std::shared_ptr<const Folder> Folder::Child(std::string_view name) const {
    std::string path = JoinPath(path_, name);
    // The failure passes down unchanged, so a file planned deep below still reports the first
    // cause.
    if (fd_ == kNoFile) {
        return std::shared_ptr<const Folder>(new Folder(kNoFile, std::move(path), failure_));
    }
    // An empty name means this folder itself. The handle is duplicated because each Folder closes
    // its own.
    if (name.empty()) {
        HANDLE h = kNoFile;
        std::string failure;
        if (!::DuplicateHandle(::GetCurrentProcess(), fd_, ::GetCurrentProcess(), &h, 0, FALSE,
                               DUPLICATE_SAME_ACCESS)) {
            h = kNoFile;
            failure = windows::LastCause();
        }
        return std::shared_ptr<const Folder>(new Folder(h, std::move(path), std::move(failure)));
    }
    const bool createdNow = ::CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
    // An existing entry is no failure yet; opening it below shows whether it is a folder.
    const DWORD made =
        createdNow || ::GetLastError() == ERROR_ALREADY_EXISTS ? 0 : ::GetLastError();
    // The link itself, never where it leads: a junction or a symbolic link is no folder here.
    HANDLE h = OpenFolder(path, false);
    std::string failure;
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        h = kNoFile;
        // When creation was refused, the open finds nothing and would report only a missing path.
        // The refusal is the real cause: with "access denied" from the creation and "not found"
        // from the open, the message says access denied.
        failure = windows::Cause(windows::IsMissing(error) && made != 0 ? made : error);
    } else if (const DWORD attributes = AttributesOf(h);
               (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(h);
        h = kNoFile;
        failure = path + " is not a folder";
    }
    auto folder = std::shared_ptr<Folder>(new Folder(h, std::move(path), std::move(failure)));
    // True only if this very call made the folder and holds it open; one that was there before
    // stays unmarked.
    folder->created_ = createdNow && h != kNoFile;
    return folder;
}

bool Folder::RemoveEmptyChild(const std::string& name) const {
    // The system removes only an empty folder. It also refuses while a Folder object holds the
    // child open, so that object must be gone first.
    return fd_ != kNoFile && ::RemoveDirectoryW(WidePath(JoinPath(path_, name)).c_str()) != 0;
}

std::vector<std::string> Folder::EntryNames() const {
    std::vector<std::string> names;
    if (fd_ == kNoFile) return names;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(WidePath(JoinPath(path_, "*")).c_str(), FindExInfoBasic,
                                       &found, FindExSearchNameMatch, nullptr, 0);
    // A folder that cannot be listed looks the same to the caller as an empty one.
    if (search == INVALID_HANDLE_VALUE) return names;
    // The first entry came with the opening of the search, so it is handled before the next is
    // asked for.
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(windows::Utf8(name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

FileIdentity Folder::Identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (fd_ == kNoFile || !::GetFileInformationByHandle(fd_, &info)) return {};
    return {info.dwVolumeSerialNumber,
            static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

void Folder::CheckUsable(const std::string& filePath) const {
    if (fd_ == kNoFile) throw EFCreateError(filePath, failure_);
}

}  // namespace exi

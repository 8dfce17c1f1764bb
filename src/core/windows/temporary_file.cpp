/*
 * Creates temporary files that vanish on their own unless they are given a final name in the same
 * folder. CreateNamed clears leftovers, opens a new file and marks it for deletion; LinkAs and
 * ReplaceAs lift that mark and put the file in place. LinkAs renames through the open handle and
 * keeps it, while ReplaceAs closes it first and moves the file by path. placed_ tells the
 * destructor whether there is still something to discard.
 */
#include "temporary_file.hpp"

#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "paths.hpp"
#include "wide.hpp"

namespace exi {

namespace {

using windows::WidePath;

constexpr std::size_t kRandomDigits = 16;
constexpr int kAttempts = 100;

// Each thread has its own generator, so no lock is needed. The seed mixes in the process id,
// shifted to the upper 32 bits, and the clock, so that processes started together draw different
// names. A clash costs CreateNamed one attempt.
std::string RandomName() {
    thread_local std::mt19937_64 generator(
        std::random_device{}() ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return std::string(TemporaryFile::kPrefix) + IntToHex(generator(), kRandomDigits);
}

// Guards the deletions in RemoveAbandoned, whose search pattern also matches longer and shorter
// names. The prefix must be followed by exactly 16 digits or capitals A to F: a file that merely
// starts alike, or has a small "a" there, is left alone.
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

// With the deletion pending, the system removes the file when its handle closes, also when the
// process dies; nobody else can open it meanwhile.
bool SetDeletionPending(HANDLE h, bool pending) {
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(pending)};
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// Renames the open file; without `replace` it fails where any entry of that name stands.
bool RenameTo(HANDLE h, const std::string& target, bool replace) {
    const std::wstring to = WidePath(target);
    // The structure already contains one character of the name, so the added bytes leave room for
    // a terminator, which the vector has zeroed.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    // Counted in bytes without the terminator: a target of 10 characters gives 20.
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, to.data(), info->FileNameLength);
    return ::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

// A file under a unique temporary name in the folder, its deletion pending. Held without
// sharing its deletion, so that no other process takes it for a leftover.
FileStream CreateNamed(const Folder& folder, const std::string& displayPath, std::string& name,
                       DWORD flags) {
    TemporaryFile::RemoveAbandoned(folder);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string candidate = RandomName();
        // CREATE_NEW tests and creates in one step, so two processes cannot both get the same
        // name. The DELETE right is what later allows the deletion mark and the rename through
        // this handle.
        HANDLE h = ::CreateFileW(WidePath(JoinPath(folder.Path(), candidate)).c_str(),
                                 GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // Only a name already in use is worth another draw; other errors would come again.
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            throw EFCreateError(displayPath, windows::LastCause());
        }
        FileStream stream = FileStream::Adopt(h, displayPath);
        if ((flags & FILE_FLAG_DELETE_ON_CLOSE) == 0 && !SetDeletionPending(h, true)) {
            // Read before the clean-up below, whose calls may overwrite the last error. The stream
            // must be closed before the deletion, because its handle does not share that right.
            const std::string cause = windows::LastCause();
            stream.Close();
            ::DeleteFileW(WidePath(JoinPath(folder.Path(), candidate)).c_str());
            throw EFCreateError(displayPath, cause);
        }
        name = std::move(candidate);
        return stream;
    }
    throw EFCreateError(displayPath, "no unique temporary name could be made");
}

// Access denied is ambiguous: an existing entry can cause it, but so can a folder that may not be
// written. It counts as taken only if something stands at the path.
bool IsTaken(const std::string& path, DWORD error) {
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
           (error == ERROR_ACCESS_DENIED && PathExists(path));
}

}  // namespace

void TemporaryFile::AllowUnnamed(bool) {
    // Windows has no unnamed files: every temporary file is named, its deletion pending.
}

TemporaryFile::TemporaryFile(std::shared_ptr<const Folder> folder, std::string displayPath)
    : folder_(std::move(folder)) {
    folder_->CheckUsable(displayPath);
    stream_ = CreateNamed(*folder_, displayPath, tempName_, FILE_ATTRIBUTE_NORMAL);
}

// The source is left marked as placed, so its destructor does not discard the file that has moved
// here.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      stream_(std::move(other.stream_)),
      tempName_(std::move(other.tempName_)),
      placed_(std::exchange(other.placed_, true)) {}

TemporaryFile::~TemporaryFile() {
    if (!placed_) Discard();
}

// Marks the file again because LinkAs or ReplaceAs may have lifted the mark. This needs the open
// handle, so it comes before the close.
void TemporaryFile::Discard() noexcept {
    if (stream_.Descriptor() != kNoFile) SetDeletionPending(stream_.Descriptor(), true);
    stream_.Close();
    tempName_.clear();
}

// Returns false if the name is taken; the file is then temporary again, its deletion pending, and
// another name can be tried. The mark must be lifted first, or the placed file would go when its
// handle closes.
bool TemporaryFile::LinkAs(const std::string& name) {
    const std::string target = JoinPath(folder_->Path(), name);
    const HANDLE h = stream_.Descriptor();
    if (!SetDeletionPending(h, false)) throw EFCreateError(target, windows::LastCause());
    if (RenameTo(h, target, false)) {
        tempName_.clear();
        placed_ = true;
        return true;
    }
    // Saved at once, since marking the file again may change the last error.
    const DWORD error = ::GetLastError();
    SetDeletionPending(h, true);
    if (IsTaken(target, error)) return false;
    throw EFCreateError(target, windows::Cause(error));
}

void TemporaryFile::Unlink(const std::string&) noexcept {
    // The handle is this file whatever its name now: it goes when the handle closes.
    if (placed_ && stream_.Descriptor() != kNoFile) SetDeletionPending(stream_.Descriptor(), true);
}

// Puts the file under the name even where one exists. An old target stays untouched until the
// move, so a failure before that costs only the new file.
void TemporaryFile::ReplaceAs(const std::string& name) {
    const std::string target = JoinPath(folder_->Path(), name);
    const std::string temporary = JoinPath(folder_->Path(), tempName_);
    if (!SetDeletionPending(stream_.Descriptor(), false)) {
        const std::string cause = windows::LastCause();
        Discard();
        throw EFCreateError(target, cause);
    }
    try {
        // The handle does not share deletion, so a move by path would be refused while it is open.
        // A failed close also shows up here, before the old target is replaced.
        stream_.CloseChecked();
    } catch (const ExiError&) {
        ::DeleteFileW(WidePath(temporary).c_str());
        tempName_.clear();
        // Nothing is left for the destructor: the stream has been closed and the file deleted by
        // path.
        placed_ = true;
        throw;
    }
    if (!::MoveFileExW(WidePath(temporary).c_str(), WidePath(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const std::string cause = windows::LastCause();
        ::DeleteFileW(WidePath(temporary).c_str());
        tempName_.clear();
        placed_ = true;
        throw EFCreateError(target, cause);
    }
    tempName_.clear();
    placed_ = true;
}

// For a file that never gets a final name: the system deletes it on close by the flag, so the name
// is dropped here.
FileStream TemporaryFile::CreateUnplaced(const std::shared_ptr<const Folder>& folder,
                                         const std::string& displayPath) {
    folder->CheckUsable(displayPath);
    std::string name;
    return CreateNamed(*folder, displayPath, name,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
}

void TemporaryFile::RemoveAbandoned(const Folder& folder) {
    if (!folder.Usable()) return;
    {
        static std::mutex mutex;
        // Shared by the whole process, so each folder is swept once. The key is the folder's
        // identity, not its path: two spellings of one folder count as the same. The lock covers
        // only this check, so other threads do not wait for the sweep.
        static std::set<std::pair<std::uint64_t, std::uint64_t>> cleaned;
        const FileIdentity id = folder.Identity();
        std::lock_guard<std::mutex> lock(mutex);
        if (!cleaned.emplace(id.device, id.inode).second) return;
    }
    const std::string pattern = JoinPath(folder.Path(), std::string(kPrefix) + "*");
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileW(WidePath(pattern).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = windows::Utf8(entry.cFileName);
        // A file that a live process holds refuses its deletion; a leftover goes.
        if (IsTemporaryName(name) && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            ::DeleteFileW(WidePath(JoinPath(folder.Path(), name)).c_str());
        }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
}

}  // namespace exi

/*
 * Turns the stored name of an archive member into a folder, a file name and a counter, and makes
 * the file that is to take that name. Reserve splits the name, gets the extension folder and picks
 * the first counter to try; the slot it returns carries all this to Create, which needs no further
 * look-up. The counter a member ends up with comes back through Taken, so later members of the
 * same name start past it. Slots point at their namer without owning it, so the namer must outlive
 * them.
 */
#include "naming.hpp"

#include "file_stream.hpp"
#include "paths.hpp"

namespace exi {

namespace {

constexpr std::size_t kOpenFolderLimit = 64;

struct NameParts {
    std::string folderName;  // of the extension folder
    std::string stem;
    std::string ext;
};

// The stem ends at the first dot, so "A.B.C" has the stem "a", and a name that begins with a dot
// has an empty one.
NameParts SplitStoredName(std::string_view storedName) {
    std::string name = WithoutControlBytes(storedName);
    std::string_view ext = StoredFileExt(name);
    NameParts parts;
    // substr(1) drops the dot and would throw on an empty string, hence the test.
    parts.folderName = HostSafeFileName(UpperCaseAscii(ext.empty() ? ext : ext.substr(1)));
    std::string fileName = LowerCaseAscii(StoredFileName(name));
    parts.ext = std::string(StoredFileExt(fileName));
    parts.stem = fileName.substr(0, std::min(fileName.find('.'), fileName.size()));
    return parts;
}

}  // namespace

std::string WithoutControlBytes(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        // Where char is signed, bytes from 128 up are negative; without the cast they would be
        // replaced too.
        if (static_cast<unsigned char>(c) < 32) c = '_';
    }
    return out;
}

std::string MemberNamer::CandidateName(const std::string& stem, const std::string& ext,
                                       std::int64_t k) {
    std::string suffix;
    if (k >= 0) suffix = "_" + IntToHex(static_cast<std::uint64_t>(k), 4);
    return HostSafeFileName(FitFileName(stem, suffix, ext));
}

std::shared_ptr<const Folder> MemberNamer::ExtensionFolder(
    const std::shared_ptr<const Folder>& base, const std::string& name) {
    std::string path = JoinPath(base->Path(), name);
    auto known = folders_.find(path);
    if (known != folders_.end()) return known->second;
    // This drops only the map's references: a slot shares ownership of its folder, which therefore
    // outlives the clearing.
    if (folders_.size() >= kOpenFolderLimit) folders_.clear();
    auto folder = base->Child(name);
    if (folder->Created()) madeFolders_.push_back({base, name, path});
    folders_.emplace(std::move(path), folder);
    return folder;
}

MemberSlot MemberNamer::Reserve(const std::shared_ptr<const Folder>& base,
                                std::string_view storedName) {
    NameParts parts = SplitStoredName(storedName);
    MemberSlot slot;
    slot.namer_ = this;
    slot.folder_ = ExtensionFolder(base, parts.folderName);
    slot.key_ = slot.folder_->Path();
    // Zero bytes in the stored name have already become "_", so the separators keep stem and
    // extension apart, and Forget can match on the folder part.
    slot.key_ += '\0';
    slot.key_ += parts.stem;
    slot.key_ += '\0';
    slot.key_ += parts.ext;
    auto counter = nextCounter_.find(slot.key_);
    slot.first_ = counter == nextCounter_.end() ? -1 : counter->second;
    if (predict_ && slot.folder_->Usable()) {
        slot.first_ = Predict(*slot.folder_, slot.key_, parts.stem, parts.ext, slot.first_);
    }
    slot.path_ = JoinPath(slot.folder_->Path(), CandidateName(parts.stem, parts.ext, slot.first_));
    slot.stem_ = std::move(parts.stem);
    slot.ext_ = std::move(parts.ext);
    return slot;
}

// Claims the first free candidate in memory. If the folder lists a.txt and a_0000.txt, a start of
// -1 fails at -1 and 0, returns 1 and stores 2 as the next counter.
std::int64_t MemberNamer::Predict(const Folder& folder, const std::string& key,
                                  const std::string& stem, const std::string& ext,
                                  std::int64_t start) {
    auto names = known_.find(folder.Path());
    if (names == known_.end()) {
        std::vector<std::string> listed = folder.EntryNames();
        // Too many names end prediction for all folders; the unchanged start is then only a first
        // guess.
        if (knownNames_ + listed.size() > kMaxKnownNames) {
            predict_ = false;
            known_.clear();
            return start;
        }
        std::unordered_set<std::string> taken(listed.begin(), listed.end());
        // Every folder holds these two, which a listing leaves out: a stored name such as
        // "..." has "." as its bare name, and the link would find it taken.
        taken.insert(".");
        taken.insert("..");
        knownNames_ += taken.size();
        names = known_.emplace(folder.Path(), std::move(taken)).first;
    }
    if (knownNames_ >= kMaxKnownNames) {
        predict_ = false;
        known_.clear();
        return start;
    }
    std::int64_t k = start;
    for (;; ++k) {
        if (names->second.insert(CandidateName(stem, ext, k)).second) break;
    }
    ++knownNames_;
    if (k > start) nextCounter_[key] = k + 1;
    return k;
}

void MemberNamer::RemoveEmptyFolders() {
    // Newest first, so a folder made inside an earlier one goes before its parent.
    for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made) {
        // Let go first: an open folder cannot be removed everywhere.
        Forget(made->path);
        made->parent->RemoveEmptyChild(made->name);
    }
    madeFolders_.clear();
}

void MemberNamer::Forget(const std::string& folderPath) {
    folders_.erase(folderPath);
    // The closing zero byte keeps "out/TXT" from also matching the keys of "out/TXT2".
    const std::string prefix = folderPath + '\0';
    std::erase_if(nextCounter_,
                  [&](const auto& entry) { return entry.first.rfind(prefix, 0) == 0; });
    if (auto names = known_.find(folderPath); names != known_.end()) {
        knownNames_ -= names->second.size();
        known_.erase(names);
    }
}

MemberFile MemberSlot::Create() const {
    TemporaryFile file(folder_, path_);
    return MemberFile(*namer_, key_, stem_, ext_, first_, path_, std::move(file));
}

MemberFile MemberNamer::CreateMemberFile(const std::shared_ptr<const Folder>& base,
                                         std::string_view storedName) {
    return Reserve(base, storedName).Create();
}

MemberFile MemberNamer::CreateMemberFile(const std::string& baseFolder,
                                         std::string_view storedName) {
    if (!lastBase_ || lastBase_->Path() != baseFolder) lastBase_ = Folder::Open(baseFolder);
    return CreateMemberFile(lastBase_, storedName);
}

void MemberNamer::Taken(const std::string& key, std::int64_t first, std::int64_t k) {
    // Names that never collided are not remembered, so memory grows only with duplicates.
    auto known = nextCounter_.find(key);
    if (known != nextCounter_.end()) {
        // Members may finish out of order: if counter 3 is reported before 1, the stored 4 must
        // not fall back to 2.
        known->second = std::max(known->second, k + 1);
    } else if (k > first) {
        nextCounter_.emplace(key, k + 1);
    }
}

}  // namespace exi

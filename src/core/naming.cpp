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

NameParts SplitStoredName(std::string_view storedName) {
    std::string name = WithoutControlBytes(storedName);
    std::string_view ext = StoredFileExt(name);
    NameParts parts;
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
    if (folders_.size() >= kOpenFolderLimit) folders_.clear();
    auto folder = base->Child(name);
    folders_.emplace(std::move(path), folder);
    return folder;
}

MemberFile MemberNamer::CreateMemberFile(const std::shared_ptr<const Folder>& base,
                                         std::string_view storedName) {
    NameParts parts = SplitStoredName(storedName);
    auto folder = ExtensionFolder(base, parts.folderName);

    std::string key = folder->Path();
    key += '\0';
    key += parts.stem;
    key += '\0';
    key += parts.ext;
    auto known = nextCounter_.find(key);
    const std::int64_t first = known == nextCounter_.end() ? -1 : known->second;
    std::string path = JoinPath(folder->Path(), CandidateName(parts.stem, parts.ext, first));
    TemporaryFile file(folder, path);
    return MemberFile(*this, std::move(key), std::move(parts.stem), std::move(parts.ext), first,
                      std::move(path), std::move(file));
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
        known->second = std::max(known->second, k + 1);
    } else if (k > first) {
        nextCounter_.emplace(key, k + 1);
    }
}

}  // namespace exi

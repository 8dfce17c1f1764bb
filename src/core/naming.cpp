#include "naming.hpp"

#include "file_stream.hpp"
#include "paths.hpp"

namespace exi {

namespace {

struct NameParts {
    std::string folder;  // the extension folder
    std::string stem;
    std::string ext;
};

NameParts SplitStoredName(const std::string& baseFolder, std::string_view storedName) {
    std::string name = WithoutControlBytes(storedName);
    std::string_view ext = StoredFileExt(name);
    std::string folderName = UpperCaseAscii(ext.empty() ? ext : ext.substr(1));
    std::string fileName = LowerCaseAscii(StoredFileName(name));
    NameParts parts;
    parts.folder = JoinPath(baseFolder, folderName);
    parts.ext = std::string(StoredFileExt(fileName));
    parts.stem = fileName.substr(0, std::min(fileName.find('.'), fileName.size()));
    return parts;
}

std::string Candidate(const NameParts& parts, std::int64_t k) {
    std::string path = parts.folder;
    path += '/';
    path += parts.stem;
    if (k >= 0) {
        path += '_';
        path += IntToHex(static_cast<std::uint64_t>(k), 4);
    }
    path += parts.ext;
    return path;
}

// The first free candidate from counter k on (-1 stands for the bare stem).
std::int64_t FirstFree(const NameParts& parts, std::int64_t k) {
    while (PathExists(Candidate(parts, k)))
        ++k;
    return k;
}

}  // namespace

std::string WithoutControlBytes(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 32) c = '_';
    }
    return out;
}

MemberFile MemberNamer::CreateMemberFile(const std::string& baseFolder,
                                         std::string_view storedName) {
    NameParts parts = SplitStoredName(baseFolder, storedName);
    if (knownFolders_.insert(parts.folder).second) CreateFolderIfMissing(parts.folder);

    std::string key = parts.folder;
    key += '\0';
    key += parts.stem;
    key += '\0';
    key += parts.ext;
    auto known = nextCounter_.find(key);
    const std::int64_t first = known == nextCounter_.end() ? -1 : known->second;
    for (std::int64_t k = first;; ++k) {
        std::string path = Candidate(parts, k);
        auto stream = FileStream::TryCreateExclusive(path);
        if (!stream) continue;
        // Names that never collided are not remembered, so memory grows only with duplicates.
        if (known != nextCounter_.end()) {
            known->second = k + 1;
        } else if (k > first) {
            nextCounter_.emplace(std::move(key), k + 1);
        }
        return MemberFile(std::move(path), std::move(*stream));
    }
}

std::string MemberNamer::MakeMemberPath(const std::string& baseFolder,
                                        std::string_view storedName) {
    NameParts parts = SplitStoredName(baseFolder, storedName);
    CreateFolderIfMissing(parts.folder);
    return Candidate(parts, FirstFree(parts, -1));
}

}  // namespace exi

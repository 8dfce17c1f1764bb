#include "rebuild.hpp"

#include "errors.hpp"
#include "paths.hpp"

namespace exi {

void CheckRebuildTarget(const std::string& outputPath, const FileStream& oldArchive) {
    if (IsDirectory(outputPath)) throw EFCreateError(outputPath);
    auto existing = IdentityOf(outputPath);
    if (existing && *existing == oldArchive.Identity()) throw EFCreateError(outputPath);
}

void CheckLineCount(const LogLines& lines, std::size_t firstLine, std::uint64_t memberCount) {
    if (firstLine + memberCount > lines.size()) {
        throw EStringListError(static_cast<std::int64_t>(std::max(lines.size(), firstLine)));
    }
}

void CheckFieldLimit(std::uint64_t value, const std::string& outputPath, const std::string& what) {
    if (value > kMaxFieldValue) throw EFormatLimit(outputPath, what);
}

ReplacementOpener::ReplacementOpener(const FileStream& oldArchive, const ReplacingFile& output)
    : old_(oldArchive.Identity()),
      temporary_(output.Identity()),
      target_(IdentityOf(output.Target())) {}

std::optional<FileStream> ReplacementOpener::Open(const std::string& line) const {
    auto file = FileStream::TryOpenRead(line);
    if (!file) return std::nullopt;
    FileIdentity id = file->Identity();
    if (id == old_ || id == temporary_ || id == target_) throw EFOpenError(line);
    return file;
}

}  // namespace exi

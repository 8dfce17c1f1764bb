#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "listing.hpp"
#include "session.hpp"
#include "stored_member.hpp"

namespace exi {

// "Package Type 2" archive: the members' stored bytes, then at DirOffset the directory
// (MemberCount, then per member a 16-byte record Offset, Size, PackedSize, NameLength and the
// name with its zero byte), and DirOffset in the file's last four bytes.
inline constexpr std::uint64_t kPakRecordSize = 16;
inline constexpr std::int32_t kPakMaxNameLength = 256;

void ExtractPak(Session& session, const std::string& archivePath);
std::size_t InsertPak(Session& session, const std::string& outputPath, std::size_t firstLine);
Listing ListPak(const std::string& archivePath);

// Every member in directory order, once the directory has passed the checks a rebuild makes
// (EDamagedContainer otherwise). fn may move the archive's position.
void ForEachPakMember(FileStream& archive, const std::function<void(const StoredMember&)>& fn);

}  // namespace exi

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "listing.hpp"
#include "session.hpp"
#include "stored_member.hpp"

namespace exi {

// "Package Type 1" archive: a 16-byte header (8 lead bytes, MemberCount, ArchiveSize), then
// MemberCount records of 76 bytes (Opaque, Size, Offset, 64 name bytes), then the data.
inline constexpr std::uint64_t kDatHeaderSize = 16;
inline constexpr std::uint64_t kDatRecordSize = 76;
inline constexpr std::size_t kDatNameSize = 64;

void ExtractDat(Session& session, const std::string& archivePath);
std::size_t InsertDat(Session& session, const std::string& outputPath, std::size_t firstLine);
Listing ListDat(const std::string& archivePath);

// Every member in directory order, once the archive has passed the checks a rebuild makes
// (EDamagedContainer otherwise). fn may move the archive's position.
void ForEachDatMember(FileStream& archive, const std::function<void(const StoredMember&)>& fn);

}  // namespace exi

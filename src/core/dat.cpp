/*
 * Extracts, rebuilds, lists and walks DAT archives: a 16-byte header with the member count at byte
 * 8 and the archive's size at byte 12, then the directory, then the members' data. Each entry
 * point reads the header with ReadHeader and goes through the directory with ForEachRecordBlock
 * and ParseRecord. ExtractDat hands the copying to a pipeline. InsertDat copies all that precedes
 * member 0, has the members written behind it, then overwrites the directory and the header's
 * totals, and commits last.
 */
#include "dat.hpp"

#include <algorithm>
#include <cstring>

#include "errors.hpp"
#include "member_file.hpp"
#include "member_writer.hpp"
#include "ordered_pipeline.hpp"
#include "paths.hpp"
#include "rebuild.hpp"

namespace exi {

namespace {

// The name is a view into the record's bytes, valid only while that block stays in its buffer. A
// rebuild changes only size and offset, so opaque and the name's bytes pass through unchanged.
struct DatRecord {
    std::uint32_t opaque;
    std::uint32_t size;
    std::uint32_t offset;
    std::string_view name;  // up to the first zero byte, or all 64 bytes
};

// Needs a whole record at bytes. strnlen stops at the field's end, so a name that fills all 64
// bytes does not run into the next record.
DatRecord ParseRecord(const std::uint8_t* bytes) {
    const char* name = reinterpret_cast<const char*>(bytes + 12);
    return {LoadU32(bytes), LoadU32(bytes + 4), LoadU32(bytes + 8),
            std::string_view(name, strnlen(name, kDatNameSize))};
}

// The header, checked against the file: the whole directory must be there.
struct DatHeader {
    std::uint32_t memberCount;
    std::uint64_t fileSize;
};

// Only the count is taken from the header; the limits come from the file's real length, not from
// the size stored at byte 12. Later code may rely on every record being readable.
DatHeader ReadHeader(FileStream& archive, const std::string& path) {
    DatHeader header{0, archive.Size()};
    if (header.fileSize < kDatHeaderSize) {
        throw EDamagedContainer(path, "the file is shorter than its 16-byte header");
    }
    archive.Seek(8);
    header.memberCount = ReadU32(archive);
    std::uint64_t directoryEnd = kDatHeaderSize + kDatRecordSize * header.memberCount;
    if (directoryEnd > header.fileSize) {
        throw EDamagedContainer(path, "the directory of " + std::to_string(header.memberCount) +
                                          " members runs past the end of the file");
    }
    return header;
}

// Walks the directory in blocks of records, so that neither memory nor seeks grow with it.
// fn(first index, record count, records) may change the records in place.
template <typename Fn>
void ForEachRecordBlock(FileStream& archive, std::uint32_t count, Fn&& fn) {
    constexpr std::uint32_t kBlockRecords = 862;  // about 64 KiB
    // One buffer serves all blocks, so pointers and names from one block are lost when the next is
    // read. 1000 members come as a block of 862 and one of 138.
    MemoryBuffer block(static_cast<std::size_t>(std::min(count, kBlockRecords) * kDatRecordSize));
    for (std::uint32_t first = 0; first < count; first += kBlockRecords) {
        std::uint32_t n = std::min(kBlockRecords, count - first);
        // Seeks anew for each block because fn may have moved the stream, as a rebuild does when
        // it reads old members.
        archive.Seek(kDatHeaderSize + kDatRecordSize * first);
        archive.ReadExact(block.Data(), n * kDatRecordSize);
        fn(first, n, block.Data());
    }
}

std::string MemberLabel(std::uint32_t index, std::string_view name) {
    return "member " + std::to_string(index) + " (" + WithoutControlBytes(name) + ")";
}

// An empty member reads nothing, so its Offset may be anything.
// Without a session (a check outside a run) nothing can ask it to stop.
void CheckMemberRanges(const Session* session, FileStream& archive, const DatHeader& header,
                       const std::string& path) {
    ForEachRecordBlock(
        archive, header.memberCount,
        [&](std::uint32_t first, std::uint32_t n, std::uint8_t* records) {
            if (session != nullptr) session->CheckStop();
            for (std::uint32_t k = 0; k < n; ++k) {
                DatRecord r = ParseRecord(records + k * kDatRecordSize);
                // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10
                // in 32 bits and pass. A member that ends exactly at the end of the file is
                // accepted.
                if (r.size != 0 && std::uint64_t{r.offset} + r.size > header.fileSize) {
                    throw EDamagedContainer(path, MemberLabel(first + k, r.name) +
                                                      " lies outside the file (offset " +
                                                      std::to_string(r.offset) + ", size " +
                                                      std::to_string(r.size) + ")");
                }
            }
        });
}

// What a rebuild needs of the old archive: member 0's data after the directory and inside the
// file, every member inside the file. Returns the prefix length (everything before member 0).
std::uint64_t CheckForRebuild(const Session* session, FileStream& archive, const DatHeader& header,
                              const std::string& path) {
    // Without members there is no record 0 to read, and the header is the whole prefix.
    if (header.memberCount == 0) return kDatHeaderSize;
    // Byte 8 of record 0 is its offset. It is used even when member 0 is empty, so here, unlike in
    // CheckMemberRanges, that offset must be valid.
    archive.Seek(kDatHeaderSize + 8);
    const std::uint64_t prefixLength = ReadU32(archive);
    // A start beyond the directory's end is allowed; the bytes between belong to the prefix and
    // are copied along.
    if (prefixLength < kDatHeaderSize + kDatRecordSize * header.memberCount) {
        throw EDamagedContainer(path, "member 0's data starts inside the directory");
    }
    if (prefixLength > header.fileSize) {
        throw EDamagedContainer(path, "member 0's data starts past the end of the file");
    }
    CheckMemberRanges(session, archive, header, path);
    return prefixLength;
}

// A name without an extension would name no file; it gets the one PAK extraction gives.
std::string NameForExtraction(std::string_view name) {
    std::string completed(name);
    // "readme" becomes "readme.non", while "a.txt" stays as it is.
    if (StoredFileExt(completed).empty()) completed += ".non";
    return completed;
}

// Names the member in order here; its bytes are copied on a worker.
void AddMember(Session& session, OrderedPipeline& pipeline, const FileStream& archive,
               const DatRecord& r, std::uint32_t index, std::uint32_t count) {
    // Reserved while the directory is walked, so names do not depend on which worker finishes
    // first.
    MemberSlot slot = session.namer.Reserve(session.TargetFolder(), NameForExtraction(r.name));
    // The worker gets copies of the numbers and never r itself, whose name points into a block
    // buffer that may be refilled by then. The archive is captured by reference and must outlive
    // the pipeline's run.
    const std::uint32_t offset = r.offset;
    const std::uint32_t size = r.size;
    pipeline.Add(
        size,
        [&archive, slot = std::move(slot), offset, size](WorkerScratch& scratch) {
            MemberFile out = slot.Create();
            if (size > 0) {
                // Each copy reads through its own duplicate, so that workers do not move one
                // another's position.
                FileStream from = archive.Duplicate();
                from.Seek(offset);
                scratch.copier.Copy(from, out.Stream(), size);
            }
            out.LinkForeseen();
            return out;
        },
        [&session, index, count, size](MemberFile& out) {
            // The session's log, totals and status are changed in this step, never in the copying
            // step above.
            out.Finish();
            session.status.FileWritten(out.Path());
            session.RunLog.push_back(out.Path());
            session.TotalBytes += size;
            session.status.StepFileProgress(index, count);
        });
}

}  // namespace

// All ranges are checked before the first member is named, so a damaged archive is refused before
// any file is written. The archive is declared before the pipeline and so outlives it.
void ExtractDat(Session& session, const std::string& archivePath) {
    FileStream archive = FileStream::OpenRead(archivePath);
    DatHeader header = ReadHeader(archive, archivePath);
    CheckMemberRanges(&session, archive, header, archivePath);

    session.status.ShowProcessing(archivePath);
    session.status.ResetFileProgress();
    OrderedPipeline pipeline(session);
    pipeline.Run([&] {
        ForEachRecordBlock(archive, header.memberCount,
                           [&](std::uint32_t first, std::uint32_t n, std::uint8_t* records) {
                               for (std::uint32_t k = 0; k < n; ++k) {
                                   session.CheckStop();
                                   AddMember(session, pipeline, archive,
                                             ParseRecord(records + k * kDatRecordSize), first + k,
                                             header.memberCount);
                               }
                           });
    });
}

std::size_t InsertDat(Session& session, const std::string& outputPath, std::size_t firstLine) {
    FileStream& old = *session.SourceStream;
    const std::string& oldPath = old.Path();
    DatHeader header = ReadHeader(old, oldPath);
    const std::uint32_t count = header.memberCount;
    CheckLineCount(session.ReplayLines, firstLine, count);

    // The old archive and the target are both checked before the output is opened.
    const std::uint64_t prefixLength = CheckForRebuild(&session, old, header, oldPath);
    CheckRebuildTarget(outputPath, old);

    ReplacingFile output(outputPath);
    FileStream& out = output.Stream();
    ReplacementOpener replacements(old, output);
    old.Seek(0);
    // Carries over the header, the directory and any bytes between it and member 0. Sizes, offsets
    // and totals in the copy are still the old ones until they are overwritten below.
    session.copier.Copy(old, out, prefixLength);

    session.status.ShowProcessing(outputPath);
    session.status.ResetFileProgress();
    std::uint64_t length = prefixLength;
    MemberWriter writer(session, old, out, replacements, count);
    ForEachRecordBlock(
        old, count, [&](std::uint32_t first, std::uint32_t n, std::uint8_t* records) {
            for (std::uint32_t k = 0; k < n; ++k) {
                session.CheckStop();
                std::uint8_t* record = records + k * kDatRecordSize;
                DatRecord r = ParseRecord(record);
                const std::uint32_t index = first + k;
                writer.Add({index, r.name, r.offset, r.size, false},
                           session.ReplayLines[firstLine + index],
                           [&, record, index](std::uint64_t size, bool) {
                               // Parsed again from the buffer because r belongs to a loop pass
                               // that may be over when this runs; record and index are captured by
                               // value for the same reason.
                               const DatRecord placed = ParseRecord(record);
                               CheckFieldLimit(length, outputPath,
                                               MemberLabel(index, placed.name) + "'s offset");
                               CheckFieldLimit(size, outputPath,
                                               MemberLabel(index, placed.name) + "'s size");
                               // Both limits are checked before these casts, which would cut off
                               // higher bits. With a prefix of 168 bytes and members of 10 and 5,
                               // the offsets become 168 and 178 and length ends at 183.
                               StoreU32(record + 4, static_cast<std::uint32_t>(size));
                               StoreU32(record + 8, static_cast<std::uint32_t>(length));
                               const std::uint64_t at = length;
                               length += size;
                               return at;
                           });
            }
            // The block's records take their new fields before it is written.
            writer.Finish();
            // Goes back to where this block was read from; the directory keeps its place and
            // length in the new archive.
            out.Seek(kDatHeaderSize + kDatRecordSize * first);
            out.WriteExact(records, n * kDatRecordSize);
        });
    // For an archive without members the loop never ran, and this is the only Finish.
    writer.Finish();
    const BlockTally& tally = writer.Tally();

    // The total is checked on its own: the last member's offset and size may each fit a field
    // while their sum does not.
    CheckFieldLimit(length, outputPath, "the archive's size");
    std::uint8_t sizes[8];
    StoreU32(sizes, count);
    StoreU32(sizes + 4, static_cast<std::uint32_t>(length));
    out.Seek(8);
    out.WriteExact(sizes, sizeof sizes);
    // Comes after the last write, so an exception on the way never reaches it, and the file is
    // reported only once committed.
    output.Commit();
    session.status.FileWritten(outputPath);
    ReportBlock(session, outputPath, tally);
    return firstLine + count;
}

// Checks the header but not the members' ranges, so an archive whose members lie outside the file
// can still be listed.
Listing ListDat(const std::string& archivePath) {
    FileStream archive = FileStream::OpenRead(archivePath);
    DatHeader header = ReadHeader(archive, archivePath);
    Listing listing{{"index", "name", "size", "offset"}, {}};
    ForEachRecordBlock(
        archive, header.memberCount,
        [&](std::uint32_t first, std::uint32_t n, std::uint8_t* records) {
            for (std::uint32_t k = 0; k < n; ++k) {
                DatRecord r = ParseRecord(records + k * kDatRecordSize);
                listing.rows.push_back({std::to_string(first + k), WithoutControlBytes(r.name),
                                        std::to_string(r.size), std::to_string(r.offset)});
            }
        });
    return listing;
}

// Makes the same checks as a rebuild, all before the first call of fn. The null session means that
// nothing can stop it midway. fn may read from the archive, since each block is sought anew.
void ForEachDatMember(FileStream& archive, const std::function<void(const StoredMember&)>& fn) {
    const std::string& path = archive.Path();
    DatHeader header = ReadHeader(archive, path);
    CheckForRebuild(nullptr, archive, header, path);
    ForEachRecordBlock(archive, header.memberCount,
                       [&](std::uint32_t first, std::uint32_t n, std::uint8_t* records) {
                           for (std::uint32_t k = 0; k < n; ++k) {
                               DatRecord r = ParseRecord(records + k * kDatRecordSize);
                               fn({first + k, r.name, r.offset, r.size, false});
                           }
                       });
}

}  // namespace exi

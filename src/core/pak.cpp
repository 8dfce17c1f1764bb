#include "pak.hpp"

#include <cstring>

#include "errors.hpp"
#include "member_file.hpp"
#include "pak_decoder.hpp"
#include "paths.hpp"
#include "rebuild.hpp"

namespace exi {

namespace {

struct PakEntry {
    std::size_t position;  // of the record within the directory region
    std::int32_t offset;
    std::int32_t size;
    std::int32_t packedSize;
    std::int32_t nameLength;
    std::string_view name;

    bool Packed() const { return packedSize != 0; }
    std::uint64_t StoredLength() const {
        return static_cast<std::uint64_t>(Packed() ? packedSize : size);
    }
};

std::int32_t LoadI32(const std::uint8_t* bytes) {
    return static_cast<std::int32_t>(LoadU32(bytes));
}

std::string MemberLabel(std::uint32_t index, std::string_view name) {
    return "member " + std::to_string(index) + " (" + WithoutControlBytes(name) + ")";
}

// The directory region (DirOffset to the end of the file) in memory, every entry checked
// against the file before any member is touched.
class PakDirectory {
  public:
    PakDirectory(FileStream& archive, const std::string& path) {
        const std::uint64_t fileSize = archive.Size();
        if (fileSize < 8) {
            throw EDamagedContainer(path,
                                    "the file is shorter than the smallest archive (8 bytes)");
        }
        archive.Seek(fileSize - 4);
        const std::int32_t dirOffset = static_cast<std::int32_t>(ReadU32(archive));
        if (dirOffset < 0) {
            throw EDamagedContainer(
                path, "the directory offset " + std::to_string(dirOffset) + " is negative");
        }
        if (static_cast<std::uint64_t>(dirOffset) > fileSize - 8) {
            throw EDamagedContainer(path, "the directory offset " + std::to_string(dirOffset) +
                                              " lies outside the file");
        }
        dirOffset_ = static_cast<std::uint64_t>(dirOffset);
        region_.SetSize(static_cast<std::size_t>(fileSize - dirOffset_));
        archive.Seek(dirOffset_);
        archive.ReadExact(region_.Data(), region_.Size());
        memberCount_ = LoadU32(region_.Data());

        std::size_t position = 4;
        for (std::uint32_t i = 0; i < memberCount_; ++i) {
            PakEntry e = ParseAt(position, i, path);
            if (e.offset < 0 || e.size < 0 || e.packedSize < 0) {
                throw EDamagedContainer(path,
                                        MemberLabel(i, e.name) + " has a negative offset or size");
            }
            if (static_cast<std::uint64_t>(e.offset) + e.StoredLength() > fileSize) {
                throw EDamagedContainer(path, MemberLabel(i, e.name) + " lies outside the file");
            }
            position += kPakRecordSize + static_cast<std::size_t>(e.nameLength);
        }
    }

    std::uint32_t MemberCount() const { return memberCount_; }
    MemoryBuffer& Region() { return region_; }

    // fn(index, entry) for every entry in directory order.
    template <typename Fn>
    void ForEach(Fn&& fn) {
        std::size_t position = 4;
        for (std::uint32_t i = 0; i < memberCount_; ++i) {
            PakEntry e = ParseAt(position, i, {});
            fn(i, e);
            position += kPakRecordSize + static_cast<std::size_t>(e.nameLength);
        }
    }

  private:
    PakEntry ParseAt(std::size_t position, std::uint32_t index, const std::string& path) const {
        const std::size_t size = region_.Size();
        if (position + kPakRecordSize > size) {
            throw EDamagedContainer(path, "directory entry " + std::to_string(index) +
                                              " runs past the end of the file");
        }
        const std::uint8_t* record = region_.Data() + position;
        PakEntry e{position,
                   LoadI32(record),
                   LoadI32(record + 4),
                   LoadI32(record + 8),
                   LoadI32(record + 12),
                   {}};
        if (e.nameLength <= 0 || e.nameLength > kPakMaxNameLength) {
            throw EDamagedContainer(path, "directory entry " + std::to_string(index) +
                                              " has a name length of " +
                                              std::to_string(e.nameLength));
        }
        const auto nameLength = static_cast<std::size_t>(e.nameLength);
        if (position + kPakRecordSize + nameLength > size) {
            throw EDamagedContainer(path, "directory entry " + std::to_string(index) +
                                              " runs past the end of the file");
        }
        const char* name = reinterpret_cast<const char*>(record + kPakRecordSize);
        std::size_t length = strnlen(name, nameLength);
        if (length == nameLength) {
            throw EDamagedContainer(path, "the name of directory entry " + std::to_string(index) +
                                              " has no terminating zero byte");
        }
        e.name = std::string_view(name, length);
        return e;
    }

    std::uint64_t dirOffset_ = 0;
    std::uint32_t memberCount_ = 0;
    MemoryBuffer region_;
};

}  // namespace

void ExtractPak(Session& session, const std::string& archivePath) {
    MemoryBuffer packed;
    MemoryBuffer unpacked;
    FileStream archive = FileStream::OpenRead(archivePath);
    PakDirectory directory(archive, archivePath);
    StatusSink& status = session.status;
    status.ShowExtractedCount(0);
    status.ShowProcessing(archivePath);
    status.ResetFileProgress();

    // Made if missing; never entered through a symbolic link.
    const auto folder = session.TargetFolder()->Child(HostFileName(archivePath));

    const std::uint32_t count = directory.MemberCount();
    directory.ForEach([&](std::uint32_t i, const PakEntry& e) {
        session.CheckStop();
        std::string name(e.name);
        if (StoredFileExt(name).empty()) name += ".non";

        // Expanded before the member's file exists, so damaged data leaves no file behind.
        if (e.Packed()) {
            packed.SetSize(static_cast<std::size_t>(e.packedSize));
            archive.Seek(static_cast<std::uint64_t>(e.offset));
            archive.ReadExact(packed.Data(), packed.Size());
            try {
                DecompressPak(packed.Data(), packed.Size(), unpacked);
            } catch (const EPackedDataError& fault) {
                throw EDamagedContainer(archivePath,
                                        "packed " + MemberLabel(i, e.name) + ": " + fault.what());
            }
        }

        MemberFile out = session.namer.CreateMemberFile(folder, name);
        std::uint64_t written = 0;
        if (e.Packed()) {
            out.Stream().WriteExact(unpacked.Data(), unpacked.Size());
            written = unpacked.Size();
        } else if (e.size > 0) {
            archive.Seek(static_cast<std::uint64_t>(e.offset));
            session.copier.Copy(archive, out.Stream(), static_cast<std::uint64_t>(e.size));
            written = static_cast<std::uint64_t>(e.size);
        }
        out.Finish();
        session.status.FileWritten(out.Path());
        session.RunLog.push_back(out.Path());
        session.TotalBytes += static_cast<std::int64_t>(written);
        status.StepFileProgress(i, count);
        status.ShowExtractedCount(std::uint64_t{i} + 1);
    });
    status.ShowExtractedCount(0);
}

std::size_t InsertPak(Session& session, const std::string& outputPath, std::size_t firstLine) {
    FileStream& old = *session.SourceStream;
    PakDirectory directory(old, old.Path());
    const std::uint32_t count = directory.MemberCount();
    CheckLineCount(session.ReplayLines, firstLine, count);
    CheckRebuildTarget(outputPath, old);

    ReplacingFile output(outputPath);
    FileStream& out = output.Stream();
    ReplacementOpener replacements(old, output);
    session.status.ShowProcessing(outputPath);
    session.status.ResetFileProgress();

    std::uint8_t* region = directory.Region().Data();
    std::uint64_t length = 0;
    directory.ForEach([&](std::uint32_t i, const PakEntry& e) {
        session.CheckStop();
        std::uint8_t* record = region + e.position;
        auto file = replacements.Open(session.ReplayLines[firstLine + i]);
        std::uint64_t n = e.StoredLength();
        if (file) {
            n = file->OpenSize();
            CheckFieldLimit(n, outputPath, MemberLabel(i, e.name) + "'s size");
            StoreU32(record + 4, static_cast<std::uint32_t>(n));
            StoreU32(record + 8, 0);
        } else {
            old.Seek(static_cast<std::uint64_t>(e.offset));
        }
        CheckFieldLimit(length, outputPath, MemberLabel(i, e.name) + "'s offset");
        StoreU32(record, static_cast<std::uint32_t>(length));
        out.Seek(length);
        session.copier.Copy(file ? *file : old, out, n);
        length += n;
        session.status.StepFileProgress(i, count);
    });

    CheckFieldLimit(length, outputPath, "the directory's offset");
    MemoryBuffer& regionBuffer = directory.Region();
    StoreU32(regionBuffer.Data() + regionBuffer.Size() - 4, static_cast<std::uint32_t>(length));
    out.Seek(length);
    out.WriteExact(regionBuffer.Data(), regionBuffer.Size());
    output.Commit();
    session.status.FileWritten(outputPath);
    return firstLine + count;
}

Listing ListPak(const std::string& archivePath) {
    FileStream archive = FileStream::OpenRead(archivePath);
    PakDirectory directory(archive, archivePath);
    Listing listing{{"index", "name", "size", "packed size", "offset"}, {}};
    directory.ForEach([&](std::uint32_t i, const PakEntry& e) {
        listing.rows.push_back({std::to_string(i), WithoutControlBytes(e.name),
                                std::to_string(e.size), std::to_string(e.packedSize),
                                std::to_string(e.offset)});
    });
    return listing;
}

}  // namespace exi

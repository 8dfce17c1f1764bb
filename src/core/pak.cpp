/*
 * Extracts, rebuilds and lists archives whose directory is found through an offset in the file's
 * last four bytes. Each entry point first builds a PakDirectory, which checks every entry, and
 * then walks the entries again to do its own work. Extraction turns each member into a pipeline
 * task; a rebuild writes the members from offset 0, gathers their rewritten entries in an
 * EntrySpill and puts the directory after them. The walks share one archive stream with the code
 * they call, so whoever reads from it seeks first.
 */
#include "pak.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "errors.hpp"
#include "member_file.hpp"
#include "member_writer.hpp"
#include "ordered_pipeline.hpp"
#include "pak_decoder.hpp"
#include "pak_repack.hpp"
#include "paths.hpp"
#include "rebuild.hpp"
#include "temporary_file.hpp"

namespace exi {

namespace {

// One directory entry. `bytes` and `name` point into the window of the EntryReader that produced
// it, so code that outlives the walk's current step must copy what it needs.
struct PakEntry {
    const std::uint8_t* bytes;  // the record and its name, as stored
    std::int32_t offset;
    std::int32_t size;
    std::int32_t packedSize;
    std::int32_t nameLength;
    std::string_view name;

    bool Packed() const { return packedSize != 0; }
    // A packed member's Size is not read: it is kept as it stands.
    std::uint64_t StoredLength() const {
        // Meaningful only once Check has refused negative values: a packedSize of -1 would be
        // widened to an enormous length here.
        return static_cast<std::uint64_t>(Packed() ? packedSize : size);
    }
    // NameLength counts the terminating zero, so "a.txt" with a NameLength of 6 makes an entry of
    // 16 + 6 = 22 bytes.
    std::size_t EntryLength() const {
        return kPakRecordSize + static_cast<std::size_t>(nameLength);
    }
};

// Fields are read as signed, so a value of 2^31 or more shows up as negative and is refused by the
// checks instead of passing as a huge offset.
std::int32_t LoadI32(const std::uint8_t* bytes) {
    return static_cast<std::int32_t>(LoadU32(bytes));
}

std::string MemberLabel(std::uint32_t index, std::string_view name) {
    return "member " + std::to_string(index) + " (" + WithoutControlBytes(name) + ")";
}

// Reads the entries in order through a window of the file, so that memory stays the same
// whatever the size of the directory region.
class EntryReader {
  public:
    // Reads nothing yet: the window starts out empty, so the first Next fills it. `first` must not
    // lie beyond `fileSize`, because Window subtracts the one from the other.
    EntryReader(FileStream& archive, std::uint64_t first, std::uint64_t fileSize,
                const std::string& path)
        : archive_(archive), path_(path), next_(first), fileSize_(fileSize), window_(kWindow) {}

    // The entry's name and bytes stay valid until the next call.
    PakEntry Next(std::uint32_t index) {
        // Asks for the longest possible entry, 16 + 256 = 272 bytes, in one go, so the window
        // cannot move between reading the record and reading its name. Getting fewer near the end
        // of the file is no error by itself.
        const std::size_t have = Window(kPakRecordSize + kPakMaxNameLength);
        if (have < kPakRecordSize) throw RunsPastTheEnd(index);
        // Computed only after Window, which may have moved windowStart_.
        const std::uint8_t* record = window_.Data() + (next_ - windowStart_);
        PakEntry e{
            record, LoadI32(record), LoadI32(record + 4), LoadI32(record + 8), LoadI32(record + 12),
            {}};
        // Zero is refused because even an empty name needs its zero byte; the upper limit keeps
        // the name within the bytes asked for above.
        if (e.nameLength <= 0 || e.nameLength > kPakMaxNameLength) {
            throw EDamagedContainer(path_, "directory entry " + std::to_string(index) +
                                               " has a name length of " +
                                               std::to_string(e.nameLength));
        }
        const auto nameLength = static_cast<std::size_t>(e.nameLength);
        // With 20 bytes left and a NameLength of 6, the record fits but the entry needs 22, so it
        // is refused.
        if (kPakRecordSize + nameLength > have) throw RunsPastTheEnd(index);
        const char* name = reinterpret_cast<const char*>(record + kPakRecordSize);
        // The name ends at its first zero byte. Bytes after that still belong to the entry and are
        // kept by a rebuild, but are not part of `name`.
        std::size_t length = strnlen(name, nameLength);
        if (length == nameLength) {
            throw EDamagedContainer(path_, "the name of directory entry " + std::to_string(index) +
                                               " has no terminating zero byte");
        }
        e.name = std::string_view(name, length);
        // Advances by the stored NameLength, not by the length of the visible name, or the next
        // record would be read from the wrong place.
        next_ += e.EntryLength();
        return e;
    }

    // Where the next entry would begin.
    std::uint64_t Position() const { return next_; }

  private:
    // Must be at least the 272 bytes that Next asks for.
    static constexpr std::size_t kWindow = 64 << 10;

    // Up to n bytes from the next entry on, as many as the file holds.
    std::size_t Window(std::size_t n) {
        // Refills the window from the next entry on when fewer than n bytes of it remain. Near the
        // end of the file the window is cut short, so the last entries each cause a small refill,
        // and the returned count tells Next how much there really is.
        const std::uint64_t windowEnd = windowStart_ + windowLength_;
        if (next_ < windowStart_ || next_ + n > windowEnd) {
            windowStart_ = next_;
            windowLength_ =
                static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, fileSize_ - next_));
            // The seek is needed at each refill, because callbacks of a walk may have moved the
            // shared stream since the last one.
            archive_.Seek(next_);
            archive_.ReadExact(window_.Data(), windowLength_);
        }
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(n, windowStart_ + windowLength_ - next_));
    }

    EDamagedContainer RunsPastTheEnd(std::uint32_t index) const {
        return EDamagedContainer(
            path_, "directory entry " + std::to_string(index) + " runs past the end of the file");
    }

    FileStream& archive_;
    // Held by reference: the string must outlive the reader.
    const std::string& path_;
    std::uint64_t next_;
    std::uint64_t fileSize_;
    MemoryBuffer window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
};

// The directory, every entry checked against the file before any member is touched. The
// region is read again for each walk instead of being held.
class PakDirectory {
  public:
    // Stops when `session` asks to, also during the checks.
    PakDirectory(FileStream& archive, const std::string& path, const Session* session)
        : archive_(archive), path_(path) {
        fileSize_ = archive.Size();
        // Eight bytes are an archive without members: the count and the directory offset.
        if (fileSize_ < 8) {
            throw EDamagedContainer(path,
                                    "the file is shorter than the smallest archive (8 bytes)");
        }
        archive.Seek(fileSize_ - 4);
        const std::int32_t dirOffset = static_cast<std::int32_t>(ReadU32(archive));
        if (dirOffset < 0) {
            throw EDamagedContainer(
                path, "the directory offset " + std::to_string(dirOffset) + " is negative");
        }
        // Leaves room for the four-byte count and the last four bytes. In an 8-byte file only
        // offset 0 passes.
        if (static_cast<std::uint64_t>(dirOffset) > fileSize_ - 8) {
            throw EDamagedContainer(path, "the directory offset " + std::to_string(dirOffset) +
                                              " lies outside the file");
        }
        dirOffset_ = static_cast<std::uint64_t>(dirOffset);
        archive.Seek(dirOffset_);
        // The count is not checked on its own and nothing is allocated from it; one that is too
        // large fails in the loop below, when the entries reach the end of the file.
        memberCount_ = ReadU32(archive);

        EntryReader reader(archive_, dirOffset_ + 4, fileSize_, path_);
        for (std::uint32_t i = 0; i < memberCount_; ++i) {
            // A null session means there is nothing to ask for a stop. Otherwise it is asked at
            // entry 0 and then once per 4096 entries, which keeps the checks cheap.
            if (session != nullptr && i % 4096 == 0) session->CheckStop();
            Check(reader.Next(i), i);
            // A rebuild writes the new directory offset there, which would change the entry.
            if (reader.Position() > fileSize_ - 4) {
                throw EDamagedContainer(path, "directory entry " + std::to_string(i) +
                                                  " runs into the directory offset in the "
                                                  "last four bytes");
            }
        }
        entriesEnd_ = reader.Position();
    }

    std::uint32_t MemberCount() const { return memberCount_; }
    std::uint64_t DirOffset() const { return dirOffset_; }
    std::uint64_t FileSize() const { return fileSize_; }
    // Where the last entry ends: what follows it, up to the last four bytes, has no meaning.
    std::uint64_t EntriesEnd() const { return entriesEnd_; }

    // fn(index, entry) for every entry in directory order.
    template <typename Fn>
    void ForEach(Fn&& fn) {
        // A fresh reader starts again after the four-byte count. Next repeats its checks of the
        // entry's form, but offsets and sizes are not compared with the file again.
        EntryReader reader(archive_, dirOffset_ + 4, fileSize_, path_);
        for (std::uint32_t i = 0; i < memberCount_; ++i) {
            fn(i, reader.Next(i));
        }
    }

  private:
    // An empty member (plain, Size 0) reads nothing, so its Offset may be anything; a packed
    // member's Size is not read at all.
    void Check(const PakEntry& e, std::uint32_t i) const {
        // The offset is judged only when there are bytes to read, and Size only for a plain
        // member, so unusual values in unread fields do not make an archive unreadable.
        const bool negative = e.packedSize < 0 || (!e.Packed() && e.size < 0) ||
                              (e.StoredLength() > 0 && e.offset < 0);
        if (negative) {
            throw EDamagedContainer(path_,
                                    MemberLabel(i, e.name) + " has a negative offset or size");
        }
        // The sum is made in 64 bits, where two values below 2^31 cannot overflow. Only the end of
        // the file counts as a limit: members may overlap each other or the directory.
        if (e.StoredLength() > 0 &&
            static_cast<std::uint64_t>(e.offset) + e.StoredLength() > fileSize_) {
            throw EDamagedContainer(path_, MemberLabel(i, e.name) + " lies outside the file");
        }
    }

    FileStream& archive_;
    const std::string& path_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t dirOffset_ = 0;
    std::uint32_t memberCount_ = 0;
    std::uint64_t entriesEnd_ = 0;
};

// The rewritten entries of a rebuild, which go after the members: gathered in a window of
// memory and, past it, in an unnamed file beside the new archive.
class EntrySpill {
  public:
    EntrySpill(std::shared_ptr<const Folder> folder, std::string displayPath)
        : folder_(std::move(folder)), displayPath_(std::move(displayPath)), window_(kWindow) {}

    // A copy of the entry's bytes, to be changed in place before the next call.
    std::uint8_t* Append(const PakEntry& e) {
        // An entry is at most 272 bytes, so it fits the 64 KiB window once Flush has emptied it.
        // Flush also explains why the returned pointer must be used before the next call: later
        // changes would miss the file.
        const std::size_t n = e.EntryLength();
        if (used_ + n > window_.Size()) Flush();
        std::uint8_t* at = window_.Data() + used_;
        std::memcpy(at, e.bytes, n);
        used_ += n;
        return at;
    }

    // Called once, after the last Append. If nothing was spilled the entries go straight from
    // memory; otherwise the rest of the window joins the file first, so that one copy from its
    // start yields them in order.
    void WriteTo(FileStream& out, StreamCopier& copier) {
        if (!file_) {
            out.WriteExact(window_.Data(), used_);
            return;
        }
        Flush();
        file_->Seek(0);
        copier.Copy(*file_, out, spilled_);
    }

  private:
    static constexpr std::size_t kWindow = 64 << 10;

    // The file is made only at the first overflow. With 22-byte entries, 2978 fit in memory and
    // the 2979th causes the first flush.
    void Flush() {
        if (!file_) file_ = TemporaryFile::CreateUnplaced(folder_, displayPath_);
        file_->WriteExact(window_.Data(), used_);
        spilled_ += used_;
        used_ = 0;
    }

    std::shared_ptr<const Folder> folder_;
    std::string displayPath_;
    MemoryBuffer window_;
    std::size_t used_ = 0;
    std::optional<FileStream> file_;
    // Bytes already in file_, without those still in the window; WriteTo copies exactly this many.
    std::uint64_t spilled_ = 0;
};

// An empty member may carry a negative offset, which becomes a huge number here, so the offset may
// be used only when the stored length is above zero.
StoredMember ToStored(std::uint32_t index, const PakEntry& e) {
    return {index, e.name, static_cast<std::uint64_t>(e.offset), e.StoredLength(), e.Packed()};
}

// A packed member's first four stored bytes (zeros for any it does not have).
std::uint32_t LeadBytesOf(FileStream& archive, const PakEntry& e) {
    std::uint8_t bytes[4] = {};
    archive.Seek(static_cast<std::uint64_t>(e.offset));
    // Callers must have tested Packed() first. A member with a packedSize of 3 gives three bytes
    // and leaves the fourth zero.
    archive.ReadExact(bytes, std::min<std::size_t>(4, static_cast<std::size_t>(e.packedSize)));
    return LoadU32(bytes);
}

// Needs a complete walk of the old archive before the first member is packed, since the rule is
// drawn from all its packed members together.
LeadBytesRule LeadBytesOfPackedMembers(PakDirectory& directory, FileStream& archive) {
    LeadBytesRule rule;
    directory.ForEach([&](std::uint32_t, const PakEntry& e) {
        if (e.Packed())
            rule.Observe(LeadBytesOf(archive, e), static_cast<std::uint32_t>(e.packedSize));
    });
    return rule;
}

// The packed members' lines, for packing their replacements ahead.
std::vector<RepackPipeline::Job> PackJobs(PakDirectory& directory, FileStream& archive,
                                          Session& session, std::size_t firstLine) {
    std::vector<RepackPipeline::Job> jobs;
    directory.ForEach([&](std::uint32_t i, const PakEntry& e) {
        if (e.Packed())
            jobs.push_back({session.ReplayLines[firstLine + i], LeadBytesOf(archive, e)});
    });
    return jobs;
}

}  // namespace

// Each member is expanded or copied by a task, while names are reserved and results recorded in
// directory order on the calling thread.
void ExtractPak(Session& session, const std::string& archivePath) {
    FileStream archive = FileStream::OpenRead(archivePath);
    PakDirectory directory(archive, archivePath, &session);
    StatusSink& status = session.status;
    status.ShowExtractedCount(0);
    status.ShowProcessing(archivePath);
    status.ResetFileProgress();

    const std::uint32_t count = directory.MemberCount();
    const std::string folderPath = JoinPath(session.TargetDir, HostFileName(archivePath));
    // The folder bears the archive's own file name, so when the target directory is the one
    // holding the archive, both paths are the same. This is caught before the folder is made.
    if (IdentityOf(folderPath) == archive.Identity()) throw EFolderIsArchive(folderPath);
    // Made if missing; never entered through a symbolic link.
    const auto folder = session.TargetFolder()->Child(HostFileName(archivePath));

    // Declared after `archive` and `directory`, so it is destroyed first: its destructor waits for
    // tasks that still use the archive by reference.
    OrderedPipeline pipeline(session);
    pipeline.Run([&] {
        directory.ForEach([&](std::uint32_t i, const PakEntry& e) {
            session.CheckStop();
            // A copy, since the entry's name lives only until the next entry is read and may get
            // an ending added.
            std::string name(e.name);
            if (StoredFileExt(name).empty()) name += ".non";
            // An estimate for the pipeline's memory bound: 1000 packed bytes with a Size of 3000
            // count as 4000. Size is unchecked for packed members, so a negative one adds nothing.
            const std::uint64_t bytes =
                e.StoredLength() + (e.Packed() && e.size > 0 ? std::uint64_t(e.size) : 0);
            // The captures are made on the calling thread, so names are reserved in directory
            // order whatever the timing. The label is built now and the entry copied without
            // `bytes` and `name`, because the reader's window will have moved on when a worker
            // runs this.
            pipeline.Add(
                bytes,
                [&archive, &archivePath, slot = session.namer.Reserve(folder, name),
                 label = e.Packed() ? MemberLabel(i, e.name) : std::string(),
                 e = PakEntry{nullptr, e.offset, e.size, e.packedSize, e.nameLength, {}}](
                    WorkerScratch& scratch) {
                    // Each task takes its own stream, as other tasks and the directory walk seek
                    // while it runs.
                    FileStream from = archive.Duplicate();
                    // Expanded before the member's file exists, so damaged data leaves no
                    // file behind.
                    if (e.Packed()) {
                        scratch.input.SetSize(static_cast<std::size_t>(e.packedSize));
                        from.Seek(static_cast<std::uint64_t>(e.offset));
                        from.ReadExact(scratch.input.Data(), scratch.input.Size());
                        // The decoder knows neither the archive nor the member, so its message is
                        // raised again with both.
                        try {
                            DecompressPak(scratch.input.Data(), scratch.input.Size(),
                                          scratch.output);
                        } catch (const EPackedDataError& fault) {
                            throw EDamagedContainer(archivePath,
                                                    "packed " + label + ": " + fault.what());
                        }
                    }
                    MemberFile out = slot.Create();
                    std::uint64_t written = 0;
                    if (e.Packed()) {
                        out.Stream().WriteExact(scratch.output.Data(), scratch.output.Size());
                        // Counts what was really expanded; that size comes from the packed data's
                        // header, not from the entry's Size.
                        written = scratch.output.Size();
                    } else if (e.size > 0) {
                        // An empty member skips the seek, as its offset may be anything, but its
                        // file is still created.
                        from.Seek(static_cast<std::uint64_t>(e.offset));
                        scratch.copier.Copy(from, out.Stream(), static_cast<std::uint64_t>(e.size));
                        written = static_cast<std::uint64_t>(e.size);
                    }
                    out.LinkForeseen();
                    return std::make_pair(std::move(out), written);
                },
                [&session, &status, i, count](std::pair<MemberFile, std::uint64_t>& done) {
                    // Retire steps run one at a time on the calling thread, in directory order, so
                    // the run log and the byte total need no lock.
                    MemberFile& out = done.first;
                    out.Finish();
                    session.status.FileWritten(out.Path());
                    session.RunLog.push_back(out.Path());
                    session.TotalBytes += static_cast<std::int64_t>(done.second);
                    status.StepFileProgress(i, count);
                    status.ShowExtractedCount(std::uint64_t{i} + 1);
                });
        });
    });
    // Reached only on success: a failure or a stop leaves through Run as an exception.
    status.ShowExtractedCount(0);
}

// Takes one replay line per member from firstLine on and returns the first line after them, where
// the caller can go on. Without packing the members go through a MemberWriter; with it they are
// handled one by one here.
std::size_t InsertPak(Session& session, const std::string& outputPath, std::size_t firstLine) {
    FileStream& old = *session.SourceStream;
    PakDirectory directory(old, old.Path(), &session);
    const std::uint32_t count = directory.MemberCount();
    // Must come before the loops, which index ReplayLines by firstLine + i without a check of
    // their own.
    CheckLineCount(session.ReplayLines, firstLine, count);
    CheckRebuildTarget(outputPath, old);

    ReplacingFile output(outputPath);
    FileStream& out = output.Stream();
    ReplacementOpener replacements(old, output);
    session.status.ShowProcessing(outputPath);
    session.status.ResetFileProgress();

    std::optional<MemberRepacker> repacker;
    std::optional<RepackPipeline> ahead;
    if (session.insertOptions.pack) {
        const LeadBytesRule rule = LeadBytesOfPackedMembers(directory, old);
        repacker.emplace(rule);
        // Under --only-changed most files are left out after a comparison, so packing them
        // ahead would be work thrown away; those members are packed as they come.
        const unsigned threads = session.packJobs;
        if (threads > 1 && !session.insertOptions.onlyChanged) {
            ahead.emplace(PackJobs(directory, old, session, firstLine), rule, replacements,
                          threads);
        }
    }

    EntrySpill entries(session.TargetFolder(), outputPath);
    // Bytes of member data placed so far, which is also the next member's offset and, in the end,
    // the new directory offset.
    std::uint64_t length = 0;
    BlockTally tally;
    if (!repacker) {
        MemberWriter writer(session, old, out, replacements, count);
        directory.ForEach([&](std::uint32_t i, const PakEntry& e) {
            session.CheckStop();
            // The entry's bytes are valid only until the next one is read, so the callback owns a
            // copy and does not depend on when it is called.
            std::vector<std::uint8_t> stored(e.bytes, e.bytes + e.EntryLength());
            writer.Add(ToStored(i, e), session.ReplayLines[firstLine + i],
                       [&, i, stored = std::move(stored), offset = e.offset, size = e.size,
                        packedSize = e.packedSize,
                        nameLength = e.nameLength](std::uint64_t n, bool fromFile) {
                           // The name stays empty because Append needs only the bytes and the name
                           // length.
                           const PakEntry entry{stored.data(), offset,     size,
                                                packedSize,    nameLength, {}};
                           // Relies on the zero byte that EntryReader has made sure of.
                           const std::string_view name(
                               reinterpret_cast<const char*>(stored.data() + kPakRecordSize));
                           // The callbacks must come in member order: both the place of the entry
                           // and the running offset follow from the order of the calls.
                           std::uint8_t* record = entries.Append(entry);
                           // A replacement is stored plain here, even for a member that was
                           // packed: a 3500-byte file gives Size 3500 and PackedSize 0. A kept
                           // member retains both fields and only gets a new offset.
                           if (fromFile) {
                               CheckFieldLimit(n, outputPath, MemberLabel(i, name) + "'s size");
                               StoreU32(record + 4, static_cast<std::uint32_t>(n));
                               StoreU32(record + 8, 0);
                           }
                           CheckFieldLimit(length, outputPath, MemberLabel(i, name) + "'s offset");
                           StoreU32(record, static_cast<std::uint32_t>(length));
                           // Hands back where the member's bytes belong. Members of 100 and 50
                           // bytes get the offsets 0 and 100, leaving `length` at 150.
                           const std::uint64_t at = length;
                           length += n;
                           return at;
                       });
        });
        // The tally, the entries and `length` are used only after this.
        writer.Finish();
        tally = writer.Tally();
    } else {
        directory.ForEach([&](std::uint32_t i, const PakEntry& e) {
            session.CheckStop();
            std::uint8_t* record = entries.Append(e);
            auto file = replacements.Open(session.ReplayLines[firstLine + i]);
            const Settled settled = SettleReplacement(session, file, old, ToStored(i, e), tally);
            // Starts as the old stored length; with a replacement it becomes the file's size and
            // then, for a packed member, the number of bytes to be stored.
            std::uint64_t n = e.StoredLength();
            const MemoryBuffer* inMemory = nullptr;  // the member's new stored bytes, if read
            auto labelled = [&](auto&& pack) {
                try {
                    return pack();
                } catch (const EPackingError& fault) {
                    throw EPackingError(outputPath + ": " + MemberLabel(i, e.name) + ": " +
                                        fault.what());
                }
            };
            std::optional<RepackPipeline::Result> packedAhead;
            // Taken for each packed member, even one without a replacement: the jobs were queued
            // one per packed member, so skipping one would give the next member the wrong result.
            if (ahead && e.Packed()) packedAhead = labelled([&] { return ahead->Next(); });
            if (file) {
                n = file->OpenSize();
                CheckFieldLimit(n, outputPath, MemberLabel(i, e.name) + "'s size");
                StoreU32(record + 4, static_cast<std::uint32_t>(n));
                // Plain until proven otherwise: PackedSize is set again below only if packing
                // succeeded.
                StoreU32(record + 8, 0);
                if (repacker && e.Packed()) {
                    bool packed = false;
                    // A result packed ahead counts only if the file still has the size it had
                    // then. If 500 bytes were packed and the file now has 520, it is packed again
                    // here.
                    if (packedAhead && packedAhead->bytes && packedAhead->contentSize == n) {
                        packed = packedAhead->packed;
                        inMemory = packedAhead->bytes;
                    } else {
                        // Not packed ahead: too large, changed since, or nothing runs ahead.
                        packed =
                            labelled([&] { return repacker->Pack(*file, n, LeadBytesOf(old, e)); });
                        // When packing does not take, the content is stored plain from memory.
                        // Either buffer belongs to the repacker and is written out below before
                        // the next Pack.
                        inMemory = packed ? &repacker->Packed() : &repacker->Content();
                    }
                    // For 3000 bytes packed to 1000, Size stays 3000, PackedSize becomes 1000 and
                    // n drops to 1000.
                    if (packed) StoreU32(record + 8, static_cast<std::uint32_t>(inMemory->Size()));
                    n = inMemory->Size();
                }
            } else if (n > 0) {
                // Positions the old archive for CopyMember, as earlier steps may have moved it. An
                // empty member is left out because its offset may be negative.
                old.Seek(static_cast<std::uint64_t>(e.offset));
            }
            // Checked before the cast below, which would silently cut an offset too large for the
            // 32-bit field.
            CheckFieldLimit(length, outputPath, MemberLabel(i, e.name) + "'s offset");
            StoreU32(record, static_cast<std::uint32_t>(length));
            out.Seek(length);
            if (inMemory) {
                out.WriteExact(inMemory->Data(), inMemory->Size());
            } else {
                CopyMember(session, settled, file, old, out, n, tally);
            }
            length += n;
            session.status.StepFileProgress(i, count);
        });
    }

    // The directory region as it was, with its entries rewritten and the new DirOffset last.
    CheckFieldLimit(length, outputPath, "the directory's offset");
    // Covers the count, the entries, any bytes after them and the last four. Entries keep their
    // lengths, so the new region is as long as the old one.
    const std::uint64_t regionLength = directory.FileSize() - directory.DirOffset();
    std::uint8_t field[4];
    StoreU32(field, count);
    out.Seek(length);
    out.WriteExact(field, sizeof field);
    entries.WriteTo(out, session.copier);
    const std::uint64_t lastFour = directory.FileSize() - 4;
    // Bytes between the last entry and the final offset field are carried over unchanged.
    if (directory.EntriesEnd() < lastFour) {
        old.Seek(directory.EntriesEnd());
        session.copier.Copy(old, out, lastFour - directory.EntriesEnd());
    }
    StoreU32(field, static_cast<std::uint32_t>(length));
    // With a region of 100 bytes and a new directory offset of 1200, the field goes to 1296 and
    // the file ends at 1300.
    out.Seek(length + regionLength - 4);
    out.WriteExact(field, sizeof field);
    // Comes after the last write and before success is reported; an exception on the way here
    // leaves the output uncommitted.
    output.Commit();
    session.status.FileWritten(outputPath);
    ReportBlock(session, outputPath, tally);
    return firstLine + count;
}

Listing ListPak(const std::string& archivePath) {
    FileStream archive = FileStream::OpenRead(archivePath);
    // With no session the checks cannot be stopped midway. A damaged directory raises an error
    // before any row is made.
    PakDirectory directory(archive, archivePath, nullptr);
    // The column titles must stay in the order in which the rows below are filled. Size is shown
    // as stored, which for a packed member has not been checked.
    Listing listing{{"index", "name", "size", "packed size", "offset"}, {}};
    directory.ForEach([&](std::uint32_t i, const PakEntry& e) {
        listing.rows.push_back({std::to_string(i), WithoutControlBytes(e.name),
                                std::to_string(e.size), std::to_string(e.packedSize),
                                std::to_string(e.offset)});
    });
    return listing;
}

void ForEachPakMember(FileStream& archive, const std::function<void(const StoredMember&)>& fn) {
    // The whole directory is checked before the first call of fn, and without a session, so a stop
    // request is not noticed here.
    PakDirectory directory(archive, archive.Path(), nullptr);
    directory.ForEach([&](std::uint32_t i, const PakEntry& e) { fn(ToStored(i, e)); });
}

}  // namespace exi

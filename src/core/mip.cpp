#include "mip.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <new>

#include "errors.hpp"
#include "formats.hpp"
#include "mip_pixels.hpp"
#include "mip_undo.hpp"
#include "ordered_pipeline.hpp"
#include "paths.hpp"
#include "rebuild.hpp"
#include "replacing_file.hpp"
#include "run_log.hpp"
#include "targa.hpp"
#include "tga_file.hpp"

namespace exi {

namespace {

// Pixels move between set and TGA file in pieces of about this size.
constexpr std::size_t kChunkBytes = 1 << 20;

std::string ImageText(std::size_t index, const std::string& path) {
    return "image " + std::to_string(index) + " of " + path;
}

std::string SizeText(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

std::string BaseNameOf(const std::string& setPath) {
    return std::string(HostFileNameBeforeFirstDot(setPath));
}

// The set's suffix ("-2" for the second set of one base name) stays whole when a long name is
// shortened, as the counter does.
std::string ImageName(const std::string& targetDir, const std::string& base,
                      const std::string& setSuffix, std::uint32_t index) {
    return JoinPath(targetDir, FitFileName(base, setSuffix + "_" + IntToHex(index, 2), ".tga"));
}

// The TGA names of one set. A set whose names an earlier set of the same run already took
// (two sets of one base name) gets the base name + "-2", else "-3", and so on: the first
// suffix under which none of its names is taken.
std::vector<std::string> ImageNames(Session& session, const std::string& setPath,
                                    std::uint32_t count) {
    const std::string base = BaseNameOf(setPath);
    std::vector<std::string> names(count);
    for (unsigned suffix = 1;; ++suffix) {
        const std::string setSuffix = suffix == 1 ? "" : "-" + std::to_string(suffix);
        bool free = true;
        for (std::uint32_t i = 0; i < count && free; ++i) {
            names[i] = ImageName(session.TargetDir, base, setSuffix, i);
            free = session.mipNamesTaken.count(names[i]) == 0;
        }
        if (free) break;
    }
    session.mipNamesTaken.insert(names.begin(), names.end());
    return names;
}

void ReadFully(FileStream& set, std::uint8_t* data, std::size_t n, std::uint64_t& missing) {
    const std::size_t got = set.Read(data, n);
    if (got < n) {
        std::memset(data + got, 0, n - got);
        missing += n - got;
    }
}

// One image's rows on their way into the set, gathered into runs of neighbouring rows so that
// a few large writes do the work. Only bytes inside the file are written: the set keeps its
// length.
class RowWriter {
  public:
    RowWriter(FileStream& set, const MipRecord& record, std::uint32_t columns,
              std::uint64_t fileSize, MemoryBuffer& buffer)
        : set_(set),
          record_(record),
          rowBytes_(std::size_t{columns} * 4),
          fileSize_(fileSize),
          buffer_(buffer) {
        // Only whole-width rows lie back to back in the set.
        const bool whole = columns == record.width && rowBytes_ > 0;
        rowsPerChunk_ = whole ? std::max<std::size_t>(1, kChunkBytes / rowBytes_) : 1;
        buffer_.SetSize(rowsPerChunk_ * rowBytes_);
    }

    void Add(std::uint32_t row, const std::uint8_t* pixels) {
        const std::size_t chunk = row / rowsPerChunk_;
        if (filled_ && chunk != chunk_) Flush();
        if (!filled_) {
            chunk_ = chunk;
            low_ = high_ = row;
            filled_ = true;
        }
        low_ = std::min(low_, row);
        high_ = std::max(high_, row);
        std::uint8_t* at = buffer_.Data() + (row % rowsPerChunk_) * rowBytes_;
        std::memcpy(at, pixels, rowBytes_);
    }

    void Flush() {
        if (!filled_) return;
        filled_ = false;
        const std::uint64_t position = record_.offset + record_.RowBytes() * low_;
        if (position >= fileSize_) return;
        const std::uint64_t bytes = std::min<std::uint64_t>(
            std::uint64_t{high_ - low_ + 1} * rowBytes_, fileSize_ - position);
        set_.Seek(position);
        PatchWrite(set_, buffer_.Data() + (low_ % rowsPerChunk_) * rowBytes_,
                   static_cast<std::size_t>(bytes));
    }

  private:
    FileStream& set_;
    const MipRecord& record_;
    std::size_t rowBytes_;
    std::uint64_t fileSize_;
    MemoryBuffer& buffer_;
    std::size_t rowsPerChunk_ = 1;
    std::size_t chunk_ = 0;
    std::uint32_t low_ = 0;
    std::uint32_t high_ = 0;
    bool filled_ = false;
};

}  // namespace

std::uint64_t MipRecord::BytesInside(std::uint64_t fileSize) const {
    if (offset >= fileSize) return 0;
    return std::min(BlockSize(), fileSize - offset);
}

void SwapRedBlue(std::uint8_t* row, std::size_t n) {
    // Whole pixels as words, so that the compiler makes it a wide loop.
    const std::size_t pixels = n / 4;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t w;
        std::memcpy(&w, row + 4 * i, 4);
        if constexpr (std::endian::native == std::endian::little) {
            w = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
        } else {
            w = (w & 0x00FF00FFu) | ((w >> 16) & 0xFF00u) | ((w & 0xFF00u) << 16);
        }
        std::memcpy(row + 4 * i, &w, 4);
    }
}

std::vector<MipRecord> ReadMipDirectory(FileStream& set, const std::string& path,
                                        const Session* session) {
    const std::uint64_t fileSize = set.Size();
    if (fileSize < kMipHeaderSize) {
        throw EDamagedContainer(path, "the file is shorter than its 12-byte header");
    }
    set.Seek(8);
    const std::uint32_t count = ReadU32(set);
    const std::uint64_t directoryEnd = kMipHeaderSize + kMipRecordSize * count;
    if (directoryEnd > fileSize) {
        throw EDamagedContainer(path, "the directory of " + std::to_string(count) +
                                          " images runs past the end of the file");
    }
    MemoryBuffer raw(static_cast<std::size_t>(kMipRecordSize * count));
    set.ReadExact(raw.Data(), raw.Size());
    std::vector<MipRecord> records;
    try {
        records.resize(count);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    constexpr auto kMaxBlock = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    for (std::uint32_t i = 0; i < count; ++i) {
        if (session != nullptr && i % 4096 == 0) session->CheckStop();
        const std::uint8_t* r = raw.Data() + kMipRecordSize * i;
        auto width = static_cast<std::int32_t>(LoadU32(r));
        auto height = static_cast<std::int32_t>(LoadU32(r + 4));
        auto offset = static_cast<std::int32_t>(LoadU32(r + 8));
        if (width < 0 || height < 0 || offset < 0) {
            throw EDamagedContainer(
                path, "image " + std::to_string(i) + " has a negative width, height or offset");
        }
        MipRecord& record = records[i];
        record = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                  static_cast<std::uint64_t>(offset)};
        if (record.BlockSize() == 0) continue;
        // A block cut by the end of the file is extracted with zeros for what is missing, but
        // only within the format's sizes: a block larger than those is damage, not a cut.
        const bool cut = record.BytesInside(fileSize) < record.BlockSize();
        if (record.offset > fileSize || (cut && record.BlockSize() > kMaxBlock)) {
            throw EDamagedContainer(
                path, "the pixels of image " + std::to_string(i) + " lie outside the file");
        }
        if (record.offset < directoryEnd) {
            throw EDamagedContainer(path, "the pixels of image " + std::to_string(i) +
                                              " overlap the set's header or directory");
        }
    }
    return records;
}

std::string MipImagePath(const std::string& targetDir, const std::string& setPath,
                         std::uint32_t index) {
    return ImageName(targetDir, BaseNameOf(setPath), "", index);
}

void ExtractMip(Session& session, const std::string& path) {
    RefuseInterruptedPatch(path);
    FileStream set = FileStream::OpenRead(path);
    const std::vector<MipRecord> records = ReadMipDirectory(set, path, &session);
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].width > targa::kMaxSide || records[i].height > targa::kMaxSide) {
            throw ETgaError("Image " + std::to_string(i) + " of " + path + " is " +
                            SizeText(records[i].width, records[i].height) +
                            " pixels, larger than a TGA file can hold");
        }
    }
    const auto count = static_cast<std::uint32_t>(records.size());
    session.status.ShowProcessing(path);
    session.status.ResetFileProgress();
    const std::vector<std::string> names = ImageNames(session, path, count);

    // Each image becomes its TGA file on a worker; the files take their names, and the log and
    // the status advance, in image order.
    struct Converted {
        std::unique_ptr<ReplacingFile> file;
        std::uint64_t missing = 0;
        std::uint64_t written = 0;
    };
    OrderedPipeline pipeline(session);
    pipeline.Run([&] {
        for (std::uint32_t i = 0; i < count; ++i) {
            session.CheckStop();
            const MipRecord& r = records[i];
            const auto rowBytes = static_cast<std::size_t>(r.RowBytes());
            const std::size_t rowsPerChunk =
                rowBytes == 0 ? r.height : std::max<std::size_t>(1, kChunkBytes / rowBytes);
            const std::size_t chunkBytes = std::max<std::size_t>(1, rowsPerChunk * rowBytes);
            pipeline.Add(
                chunkBytes,
                [&set, &r, &output = names[i], rowBytes, rowsPerChunk,
                 chunkBytes](WorkerScratch& scratch) {
                    MemoryBuffer& chunk = scratch.input;
                    chunk.SetSize(chunkBytes);
                    FileStream from = set.Duplicate();
                    Converted converted;
                    converted.file = std::make_unique<ReplacingFile>(output);
                    StreamSink sink(converted.file->Stream());
                    try {
                        targa::TgaEncoder encoder(sink, r.width, r.height, 1);
                        from.Seek(r.offset);
                        for (std::uint32_t y = 0; y < r.height;) {
                            const auto rows = static_cast<std::uint32_t>(
                                std::min<std::size_t>(rowsPerChunk, r.height - y));
                            const std::size_t bytes = rows * rowBytes;
                            ReadFully(from, chunk.Data(), bytes, converted.missing);
                            SwapRedBlue(chunk.Data(), bytes);
                            encoder.WriteRows(chunk.Data(), rows);
                            y += rows;
                        }
                        converted.written = encoder.Finish();
                    } catch (const targa::TgaError& error) {
                        throw ETgaError("Cannot write " + output + ": " + error.what());
                    }
                    return converted;
                },
                [&session, &path, &r, &output = names[i], i, count](Converted& converted) {
                    converted.file->Commit();
                    if (converted.missing > 0) {
                        session.status.AddResultLine(
                            "Warning: " + ImageText(i, path) +
                            " ends early: " + std::to_string(converted.missing) + " of its " +
                            std::to_string(r.BlockSize()) +
                            " bytes are missing and were extracted as 0.");
                    }
                    session.TotalBytes += static_cast<std::int64_t>(converted.written);
                    session.status.FileWritten(output);
                    session.RunLog.push_back(output);
                    session.status.StepFileProgress(i, count);
                });
        }
    });
}

MipTgaReader::MipTgaReader(const std::string& path, std::uint32_t storedWidth,
                           std::uint32_t storedHeight)
    : file_(FileStream::OpenRead(path)),
      source_(std::make_unique<StreamSource>(file_)),
      storedWidth_(storedWidth),
      storedHeight_(storedHeight) {
    try {
        decoder_ = std::make_unique<targa::TgaDecoder>(*source_, path);
    } catch (const targa::TgaError& error) {
        RethrowTga(error);
    }
}

MipTgaReader::~MipTgaReader() = default;

std::uint32_t MipTgaReader::FileWidth() const {
    return decoder_->Width();
}

std::uint32_t MipTgaReader::FileHeight() const {
    return decoder_->Height();
}

const std::vector<std::string>& MipTgaReader::Warnings() const {
    return decoder_->Warnings();
}

void MipTgaReader::ReadRows(
    const std::function<void(std::uint32_t row, const std::uint8_t* pixels)>& onRow) {
    const std::uint32_t rows = Rows();
    const std::size_t bytes = std::size_t{Columns()} * 4;
    std::vector<std::uint8_t> row(bytes);
    try {
        decoder_->DecodeRows([&](std::uint32_t y, const std::uint8_t* pixels) {
            if (y >= rows) return;
            std::memcpy(row.data(), pixels, bytes);
            SwapRedBlue(row.data(), bytes);
            onRow(y, row.data());
        });
    } catch (const targa::TgaError& error) {
        RethrowTga(error);  // the file changed since it was checked
    }
}

std::size_t InsertMip(Session& session, const std::string& outputPath, std::size_t firstLine) {
    FileStream& set = *session.SourceStream;
    RefuseInterruptedPatch(set.Path());
    const std::vector<MipRecord> records = ReadMipDirectory(set, set.Path(), &session);
    const std::uint64_t fileSize = set.Size();
    const auto count = static_cast<std::uint32_t>(records.size());
    CheckLineCount(session.ReplayLines, firstLine, count);

    // First every file is read and compared with what the set holds: an image whose file gives
    // it the pixels it has needs no write. The blocks that will be written are then known
    // before any is, and their old bytes go first into the undo file.
    MemoryBuffer buffer;
    BlockTally tally;
    std::vector<bool> replaced(count);
    std::vector<MipJournal::Block> blocks;
    for (std::uint32_t i = 0; i < count; ++i) {
        session.CheckStop();
        const MipRecord& r = records[i];
        const std::string line = session.ReplayLines[firstLine + i];
        // Only a file that does not exist keeps its image; any other failure to open it ends
        // the run, before anything is written.
        if (!FileStream::TryOpenRead(line)) {
            tally.Count(MemberState::kKept);
            continue;
        }
        try {
            MipTgaReader tga(line, r.width, r.height);
            for (const std::string& warning : tga.Warnings())
                session.status.AddResultLine("Warning: " + warning);
            if (tga.FileWidth() != r.width || tga.FileHeight() != r.height) {
                session.status.AddResultLine(MipSizeWarning(line, tga, set.Path(), i, r));
                tally.Count(MemberState::kMismatch);
                replaced[i] = true;
            } else {
                const bool same = PixelsUnchanged(set, r, fileSize, tga, buffer);
                tally.Count(same && session.insertOptions.onlyChanged ? MemberState::kUnchanged
                                                                      : MemberState::kChanged);
                replaced[i] = !same;
            }
        } catch (const ExiError&) {
            // With nothing to write before it the patch would end here having changed nothing:
            // end now, before an undo file replaces the one an earlier patch left.
            if (blocks.empty()) throw;
            replaced[i] = true;  // the patch meets it in its turn and reports it there
        }
        const std::uint64_t inside = r.BytesInside(fileSize);
        if (inside < r.BlockSize()) {
            session.status.AddResultLine(
                "Warning: " + ImageText(i, set.Path()) +
                " ends early: " + std::to_string(r.BlockSize() - inside) + " of its " +
                std::to_string(r.BlockSize()) +
                " bytes lie past the end of the file; only the bytes inside it were replaced.");
        }
        if (replaced[i] && inside > 0) blocks.push_back({r.offset, inside});
    }
    session.status.ShowProcessing(outputPath);
    session.status.ResetFileProgress();
    const std::string summary =
        SummaryLine(HostFileName(set.Path()), tally, session.insertOptions.onlyChanged);
    if (blocks.empty()) {
        for (std::uint32_t i = 0; i < count; ++i)
            session.status.StepFileProgress(i, count);
        session.status.AddSummaryLine(summary);
        return firstLine + count;
    }
    const bool patchedBefore = session.mipUndoFilesWritten.count(MipUndoPath(set.Path())) > 0;
    MipJournal journal(set, blocks, patchedBefore);
    session.mipUndoFilesWritten.insert(journal.Path());
    const std::string undo = "Undo: " + journal.Path() + " holds the old pixels of " + set.Path() +
                             "; exi undo " + set.Path() + " restores them.";

    bool writing = false;
    // While an image is written: a failure then leaves that image part old, part new.
    bool inImage = false;
    std::uint32_t at = 0;
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            at = i;
            // The undo file now in place replaced the last patch's: a stop is honoured only
            // once this patch has changed something, so that it is this patch that undo undoes.
            if (writing) session.CheckStop();
            const MipRecord& r = records[i];
            if (replaced[i]) {
                const std::string line = session.ReplayLines[firstLine + i];
                // Checked whole before a byte is written: a bad file leaves the image as it was.
                MipTgaReader tga(line, r.width, r.height);
                writing = true;
                inImage = true;
                RowWriter writer(set, r, tga.Columns(), fileSize, buffer);
                tga.ReadRows(
                    [&](std::uint32_t y, const std::uint8_t* pixels) { writer.Add(y, pixels); });
                writer.Flush();
                inImage = false;
            }
            session.status.StepFileProgress(i, count);
        }
    } catch (const StopRequested&) {
        // Stopped between two images: the set holds whole images, old or new.
        journal.MarkComplete();
        session.status.AddResultLine(undo);
        throw;
    } catch (...) {
        if (!writing) {
            try {
                journal.MarkComplete();
            } catch (const ExiError&) {
            }
        } else if (!inImage) {
            // A file refused before its first byte was written: the set holds whole images,
            // as after a stop, and stays usable; the undo file gives back the rest.
            try {
                journal.MarkComplete();
                session.status.AddResultLine(
                    "Warning: the patch of " + set.Path() + " ended at " +
                    ImageText(at, set.Path()) +
                    ": the images before it are new, it and those after it as they were.");
                session.status.AddResultLine(undo);
            } catch (const ExiError&) {
            }
        } else {
            session.status.AddResultLine("Warning: the patch of " + set.Path() +
                                         " stopped half way; exi undo " + set.Path() +
                                         " restores the set from " + journal.Path() + ".");
        }
        throw;
    }
    journal.MarkComplete();
    session.status.AddResultLine(undo);
    session.status.AddSummaryLine(summary);
    return firstLine + count;
}

Listing ListMip(const std::string& path) {
    RefuseInterruptedPatch(path);
    FileStream set = FileStream::OpenRead(path);
    const std::vector<MipRecord> records = ReadMipDirectory(set, path);
    Listing listing{{"index", "width", "height", "offset"}, {}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        listing.rows.push_back({std::to_string(i), std::to_string(records[i].width),
                                std::to_string(records[i].height),
                                std::to_string(records[i].offset)});
    }
    return listing;
}

void CheckMipLogNames(LogLines& lines, const std::string& logPath, const Session* session) {
    struct Owner {
        std::string set;
        FileIdentity identity;
    };
    std::map<std::string, Owner> owners;
    JobKind kind = kNoFormat;
    std::size_t i = 0;
    std::uint64_t steps = 0;
    auto checkStop = [&] {
        if (session != nullptr && steps++ % 4096 == 0) session->CheckStop();
    };
    while (i < lines.size()) {
        checkStop();
        const std::string& line = lines[i];
        const LogKeyword keyword = KeywordOf(line);
        const std::string_view rest = RestOfKeywordLine(line, keyword);
        ++i;
        if (keyword == LogKeyword::kFormat) {
            kind = KindOfFormatWord(FirstWord(rest).value_or(""));
            continue;
        }
        if (keyword != LogKeyword::kSource || kind != kMipKind) continue;
        const std::string source(rest);
        std::optional<FileStream> set;
        try {
            set = FileStream::TryOpenRead(source);
        } catch (const ExiError&) {
            continue;  // the replay itself says what is wrong with it
        }
        if (!set || set->OpenSize() < kMipHeaderSize) continue;
        set->Seek(8);
        const std::uint32_t count = ReadU32(*set);
        const FileIdentity identity = set->Identity();
        for (std::uint32_t k = 0; k < count && i < lines.size(); ++k, ++i) {
            checkStop();
            const std::string& tga = lines[i];
            auto [at, added] = owners.try_emplace(tga, Owner{source, identity});
            if (!added && at->second.identity != identity) {
                throw ExiError(logPath + " names " + tga + " for two image sets, " +
                               at->second.set + " and " + source +
                               "; nothing was patched. Extract the two sets in separate runs, or "
                               "give one of them other file names in the log.");
            }
        }
    }
}

}  // namespace exi

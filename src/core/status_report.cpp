/*
 * Compares the files named in a run log with the archive members or images they belong to, and
 * sends the findings to a sink. ReportLogStatus loads and checks the log, then WalkLog drives a
 * StatusWalker block by block. For each block the walker opens the container, checks the number of
 * entry lines, pairs each member with its line and closes with a summary. A file that cannot be
 * opened becomes a row of its own, while an error in the container ends the whole report.
 */
#include "status_report.hpp"

#include <optional>

#include "errors.hpp"
#include "formats.hpp"
#include "log_walk.hpp"
#include "mip.hpp"
#include "mip_pixels.hpp"
#include "mip_undo.hpp"
#include "pak_decoder.hpp"
#include "paths.hpp"
#include "rebuild.hpp"

namespace exi {

namespace {

std::string ImageSize(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Keeps references to the lines and the sink, so both must outlive the walk. The comparer and the
// pixel buffer are members so that they serve all blocks of the walk.
class StatusWalker : public LogWalkHandler {
  public:
    StatusWalker(LogLines& lines, StatusReportSink& sink) : lines_(lines), sink_(sink) {}

    // Returns the index of the first line after the block's entries.
    std::size_t Block(const LogBlock& block) override {
        if (block.kind == kMipKind) RefuseInterruptedPatch(block.source);
        FileStream container = FileStream::OpenRead(block.source);
        BlockTally tally;
        std::size_t next = block.FirstEntryLine();
        // Both kinds of container report through here, so the tally in the summary counts exactly
        // the rows the sink has received.
        auto report = [&](MemberReport& r) {
            r.container = block.source;
            tally.Count(r.state);
            sink_.Member(r);
        };
        if (block.kind == kMipKind) {
            const std::vector<MipRecord> images = ReadMipDirectory(container, block.source);
            const std::uint64_t fileSize = container.Size();
            CheckLineCount(lines_, next, images.size());
            for (std::uint32_t i = 0; i < images.size(); ++i) {
                MemberReport r = ImageReport(container, i, images[i], fileSize, lines_[next + i]);
                report(r);
            }
            next += images.size();
        } else {
            // The line is picked by the member's own index, not by the order of the calls, so the
            // indexes must stay below the count checked before.
            auto member = [&](const StoredMember& m) {
                MemberReport r = ArchiveReport(container, m, lines_[next + m.index]);
                report(r);
            };
            // The count first, so that a short block fails before a row is printed.
            const Format::MemberWalker walk = FormatOfKind(block.kind).members;
            std::uint64_t count = 0;
            walk(container, [&](const StoredMember&) { ++count; });
            CheckLineCount(lines_, next, count);
            // The same walker runs a second time over the same stream, so it must not depend on
            // where the first pass left the position.
            walk(container, member);
            next += count;
        }
        sink_.Summary(SummaryLine(HostFileName(block.source), tally, true));
        return next;
    }

    void MissingSource(const LogBlock& block) override {
        sink_.Summary(std::string(HostFileName(block.source)) +
                      ": no such container; the insert skips its block");
    }

    void NoFormat(const LogBlock& block) override {
        sink_.Summary(std::string(HostFileName(block.source)) +
                      ": no format in force; the insert skips its block");
    }

  private:
    // Settles the state in order of cost: a file that cannot be opened, then one that is absent,
    // and only then the comparison of contents.
    MemberReport ArchiveReport(FileStream& container, const StoredMember& m,
                               const std::string& line) {
        MemberReport r;
        r.index = m.index;
        r.file = line;
        // Without a known content size the column stays empty and the comparison still goes ahead.
        if (auto size = comparer_.ContentSize(container, m)) r.oldSize = std::to_string(*size);
        std::optional<FileStream> file;
        try {
            file = FileStream::TryOpenRead(line);
            // The insert refuses the old archive as a member's content.
            if (file && file->Identity() == container.Identity()) throw EFOpenError(line);
        } catch (const ExiError& error) {
            // newSize is left empty here, as the file gave nothing that could be measured.
            r.state = MemberState::kUnreadable;
            r.note = error.what();
            return r;
        }
        if (!file) {
            r.state = MemberState::kKept;
            return r;
        }
        r.newSize = std::to_string(file->OpenSize());
        try {
            r.state = comparer_.SameContent(*file, container, m) ? MemberState::kUnchanged
                                                                 : MemberState::kChanged;
        } catch (const EPackedDataError& fault) {
            // Damaged packed data cannot be shown to equal the file, so the member counts as
            // changed and the note says why. Other errors of the comparison are not caught here
            // and end the report.
            r.state = MemberState::kChanged;
            r.note = std::string("the old member's packed data is damaged: ") + fault.what();
        }
        return r;
    }

    MemberReport ImageReport(FileStream& set, std::uint32_t index, const MipRecord& image,
                             std::uint64_t fileSize, const std::string& line) {
        MemberReport r;
        r.index = index;
        r.file = line;
        r.oldSize = ImageSize(image.width, image.height);
        // Asked before the reader is made, so that an absent file is reported as kept and not as
        // unreadable.
        if (!PathExists(line)) {
            r.state = MemberState::kKept;
            return r;
        }
        try {
            MipTgaReader tga(line, image.width, image.height);
            r.newSize = ImageSize(tga.FileWidth(), tga.FileHeight());
            // Pixels are compared only when both sizes agree. A 128 x 128 file for a 256 x 256
            // image is a mismatch, and its row still shows both sizes.
            if (tga.FileWidth() != image.width || tga.FileHeight() != image.height) {
                r.state = MemberState::kMismatch;
                r.note = MipSizeWarning(line, tga, set.Path(), index, image);
            } else {
                r.state = PixelsUnchanged(set, image, fileSize, tga, buffer_)
                              ? MemberState::kUnchanged
                              : MemberState::kChanged;
            }
        } catch (const ExiError& error) {
            r.state = MemberState::kUnreadable;
            // The size may already be filled in when the pixel comparison throws; it is cleared to
            // keep newSize empty for unreadable files.
            r.newSize.clear();
            r.note = error.what();
        }
        return r;
    }

    LogLines& lines_;
    StatusReportSink& sink_;
    ContentComparer comparer_;
    MemoryBuffer buffer_;
};

}  // namespace

void ReportLogStatus(const std::string& logPath, StatusReportSink& sink) {
    LogLines lines;
    lines.Load(logPath);
    // Runs before the walk, so a log that fails this check produces no rows at all.
    CheckMipLogNames(lines, logPath);
    StatusWalker walker(lines, sink);
    WalkLog(lines, walker);
}

}  // namespace exi

/*
 * Checks containers and run logs by reading them, sending each problem as a line of text to a
 * VerifySink and counting it in VerifyTotals. CheckContainer reads a single container and serves
 * both VerifyContainer and LogChecker, which WalkLog calls back for the blocks of a log.
 * LogChecker first makes sure that a container reads through, and only then compares its member
 * count with the log's lines and looks at the files they name. An ExiError caught on the way
 * becomes a reported problem, so that the checks after it can still run.
 */
#include "verify.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "errors.hpp"
#include "formats.hpp"
#include "log_walk.hpp"
#include "memory_buffer.hpp"
#include "mip.hpp"
#include "mip_pixels.hpp"
#include "mip_undo.hpp"
#include "naming.hpp"
#include "pak_decoder.hpp"
#include "paths.hpp"
#include "rebuild.hpp"
#include "targa.hpp"

namespace exi {

namespace {

// Only exactly 1 takes the bare word: 0 gives "0 problems", 1 gives "1 problem".
std::string Plural(std::uint64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string MemberLabel(const StoredMember& m) {
    return "member " + std::to_string(m.index) + " (" + WithoutControlBytes(m.name) + ")";
}

// Problems of one container; false when it could not be read through.
bool CheckContainer(const std::string& path, JobKind kind, VerifySink& sink,
                    std::uint64_t& problems) {
    // Reporting and counting are tied together here, so the total always matches the lines sent
    // from this function.
    auto problem = [&](const std::string& line) {
        sink.Problem(line);
        ++problems;
    };
    try {
        // Comes before the container is opened: if it throws an ExiError, that becomes the
        // container's problem and the directory is not read.
        if (kind == kMipKind) RefuseInterruptedPatch(path);
        FileStream container = FileStream::OpenRead(path);
        if (kind == kMipKind) {
            const std::vector<MipRecord> images = ReadMipDirectory(container, path);
            const std::uint64_t fileSize = container.Size();
            for (std::size_t i = 0; i < images.size(); ++i) {
                const MipRecord& image = images[i];
                const std::string which = std::to_string(i) + " of " + path;
                if (image.width > targa::kMaxSide || image.height > targa::kMaxSide) {
                    problem("Image " + which + " is " + std::to_string(image.width) + " x " +
                            std::to_string(image.height) +
                            " pixels, larger than a TGA file can hold");
                }
                // A block cut off by the end of the file is reported with the missing part: of a
                // 1000-byte block with 600 bytes inside, 400 lie past the end. The loop then goes
                // on, so one pass finds all such images.
                if (const std::uint64_t inside = image.BytesInside(fileSize);
                    inside < image.BlockSize()) {
                    problem("image " + which +
                            " ends early: " + std::to_string(image.BlockSize() - inside) +
                            " of its " + std::to_string(image.BlockSize()) +
                            " bytes lie past the end of the file");
                }
            }
        } else {
            // Both buffers live outside the callback and are reused from member to member.
            MemoryBuffer packed;
            MemoryBuffer unpacked;
            FormatOfKind(kind).members(container, [&](const StoredMember& m) {
                // A member stored unpacked has no packed data to test, so its bytes are not read
                // here.
                if (!m.packed) return;
                packed.SetSize(static_cast<std::size_t>(m.storedLength));
                container.Seek(m.offset);
                container.ReadExact(packed.Data(), packed.Size());
                // Damaged packed data costs one problem and the walk goes on to the next member. A
                // failed or short read is not caught here; it ends the check of the whole
                // container through the outer handler.
                try {
                    DecompressPak(packed.Data(), packed.Size(), unpacked);
                } catch (const EPackedDataError& fault) {
                    problem(path + " is damaged: packed " + MemberLabel(m) + ": " + fault.what());
                }
            });
        }
    } catch (const ExiError& error) {
        problem(error.what());
        return false;
    }
    // True means only that the container was read to its end; problems may still have been
    // reported on the way.
    return true;
}

// Compares the blocks of a log with the containers they name. It holds references only, so the log
// path, the lines, the sink and the totals must outlive it, as they do in VerifyLog.
class LogChecker : public LogWalkHandler {
  public:
    LogChecker(const std::string& logPath, LogLines& lines, VerifySink& sink, VerifyTotals& totals)
        : logPath_(logPath), lines_(lines), sink_(sink), totals_(totals) {}

    // Returns the index of the first line it has not dealt with: just past the member lines it
    // looked at, or the first entry line itself when the container could not be read.
    std::size_t Block(const LogBlock& block) override {
        ++totals_.containers;
        const std::size_t first = block.FirstEntryLine();
        if (!CheckContainer(block.source, block.kind, sink_, totals_.problems)) {
            return first;  // its lines are passed by as ordinary lines
        }
        // Asks for the write permission an insert needs without opening the file for writing. A
        // refusal is only reported; the member lines are still checked.
        if (::access(block.source.c_str(), R_OK | W_OK) != 0) {
            Problem(block.sourceLine, "Cannot open file " + block.source + ": " +
                                          std::strerror(errno) +
                                          " (the insert opens it for writing)");
        }
        FileStream container = FileStream::OpenRead(block.source);
        const FileIdentity sourceId = container.Identity();
        std::vector<MipRecord> images;
        std::uint64_t count = 0;
        if (block.kind == kMipKind) {
            images = ReadMipDirectory(container, block.source);
            count = images.size();
        } else {
            FormatOfKind(block.kind).members(container, [&](const StoredMember&) { ++count; });
        }
        const std::uint64_t available = first < lines_.size() ? lines_.size() - first : 0;
        if (count > available) {
            Problem(block.sourceLine,
                    EStringListError(static_cast<std::int64_t>(lines_.size())).what() +
                        std::string(": the block of ") + block.source + " has " +
                        std::to_string(available) + " lines for " + std::to_string(count) +
                        " members");
        }
        // The smaller of the two bounds both lookups in the loop: lines_ by what the log has left,
        // images by the member count.
        const std::uint64_t checked = std::min(count, available);
        for (std::uint64_t k = 0; k < checked; ++k) {
            const std::size_t at = first + static_cast<std::size_t>(k);
            const std::string line = lines_[at];
            // A line that names nothing existing is passed over without a problem.
            if (!PathExists(line)) continue;
            if (block.kind == kMipKind) {
                CheckImageFile(at, line, block.source, static_cast<std::uint32_t>(k), images[k]);
            } else {
                CheckMemberFile(at, line, sourceId);
            }
        }
        return first + static_cast<std::size_t>(checked);
    }

    void MissingSource(const LogBlock& block) override {
        Problem(block.sourceLine,
                block.source + ": no such container; the insert would skip its block");
    }

    void NoFormat(const LogBlock& block) override {
        Problem(block.sourceLine, block.source +
                                      ": no DAT, PAK or MIP format line comes before it; the "
                                      "insert would skip its block");
    }

  private:
    void Problem(std::size_t lineIndex, const std::string& text) {
        // Line indexes count from 0, the lines in messages from 1.
        sink_.Problem(logPath_ + ":" + std::to_string(lineIndex + 1) + ": " + text);
        ++totals_.problems;
    }

    void CheckMemberFile(std::size_t at, const std::string& line, const FileIdentity& sourceId) {
        try {
            // Empty when the file is missing, which can still happen if it vanished after Block
            // looked for it.
            auto file = FileStream::TryOpenRead(line);
            if (!file) return;
            // The container cannot be its own member. Comparing identities instead of paths also
            // finds it under another spelling or a hard link; the throw is caught below and
            // reported like any other file that cannot be opened.
            if (file->Identity() == sourceId) throw EFOpenError(line);
            if (file->OpenSize() > kMaxFieldValue) {
                Problem(at, line + " is " + std::to_string(file->OpenSize()) +
                                " bytes, more than the format's limit of 2147483647");
            }
        } catch (const ExiError& error) {
            Problem(at, error.what());
        }
    }

    void CheckImageFile(std::size_t at, const std::string& line, const std::string& setPath,
                        std::uint32_t index, const MipRecord& image) {
        try {
            // A file that cannot be read as a TGA throws here and is reported by the handler. One
            // that reads but has other dimensions than the image is a problem too, worded as a
            // size warning.
            MipTgaReader tga(line, image.width, image.height);
            if (tga.FileWidth() != image.width || tga.FileHeight() != image.height) {
                Problem(at, MipSizeWarning(line, tga, setPath, index, image));
            }
        } catch (const ExiError& error) {
            Problem(at, error.what());
        }
    }

    const std::string& logPath_;
    LogLines& lines_;
    VerifySink& sink_;
    VerifyTotals& totals_;
};

}  // namespace

void VerifyContainer(const std::string& path, JobKind kind, VerifySink& sink,
                     VerifyTotals& totals) {
    // Counted before the check, so a container that cannot be read is still in the total.
    // CheckContainer's result is not needed, as it has already reported why it failed.
    ++totals.containers;
    CheckContainer(path, kind, sink, totals.problems);
}

void VerifyLog(const std::string& path, VerifySink& sink, VerifyTotals& totals) {
    LogLines lines;
    try {
        lines.Load(path);
    } catch (const ExiError& error) {
        sink.Problem(error.what());
        ++totals.problems;
        // Without its lines there is nothing to walk, so an unreadable log ends with this one
        // problem.
        return;
    }
    // A failure here is reported, but the lines are loaded, so the walk below still runs.
    try {
        CheckMipLogNames(lines, path);
    } catch (const ExiError& error) {
        sink.Problem(error.what());
        ++totals.problems;
    }
    LogChecker checker(path, lines, sink, totals);
    WalkLog(lines, checker);
}

std::string VerifySummary(const VerifyTotals& totals) {
    return Plural(totals.containers, "container") + " verified, " +
           Plural(totals.problems, "problem");
}

}  // namespace exi

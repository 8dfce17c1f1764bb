#include "mip.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "errors.hpp"
#include "paths.hpp"
#include "rebuild.hpp"
#include "targa.hpp"

namespace exi {

namespace {

struct MipRecord {
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t offset;
    std::uint64_t BlockSize() const { return std::uint64_t{width} * height * 4; }
};

// The directory, every image block checked against the file before any pixel is touched.
std::vector<MipRecord> ReadDirectory(FileStream& set, const std::string& path) {
    const std::uint64_t fileSize = set.Size();
    if (fileSize < kMipHeaderSize) {
        throw EDamagedContainer(path, "the file is shorter than its 12-byte header");
    }
    set.Seek(8);
    const std::uint32_t count = ReadU32(set);
    if (kMipHeaderSize + kMipRecordSize * count > fileSize) {
        throw EDamagedContainer(path, "the directory of " + std::to_string(count) +
                                          " images runs past the end of the file");
    }
    MemoryBuffer raw(static_cast<std::size_t>(kMipRecordSize * count));
    set.ReadExact(raw.Data(), raw.Size());
    std::vector<MipRecord> records(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* r = raw.Data() + kMipRecordSize * i;
        auto width = static_cast<std::int32_t>(LoadU32(r));
        auto height = static_cast<std::int32_t>(LoadU32(r + 4));
        auto offset = static_cast<std::int32_t>(LoadU32(r + 8));
        if (width < 0 || height < 0 || offset < 0) {
            throw EDamagedContainer(
                path, "image " + std::to_string(i) + " has a negative width, height or offset");
        }
        records[i] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                      static_cast<std::uint64_t>(offset)};
        if (records[i].BlockSize() > fileSize - std::min(fileSize, records[i].offset)) {
            throw EDamagedContainer(
                path, "the pixels of image " + std::to_string(i) + " lie outside the file");
        }
    }
    return records;
}

[[noreturn]] void RethrowTga(const targa::TgaError& error) {
    switch (error.kind()) {
        case targa::TgaError::Kind::kCannotOpen:
            throw EFOpenError(error.what());
        case targa::TgaError::Kind::kCannotCreate:
            throw EFCreateError(error.what());
        case targa::TgaError::Kind::kRead:
            throw EReadError();
        case targa::TgaError::Kind::kWrite:
            throw EWriteError();
        case targa::TgaError::Kind::kFormat:
            break;
    }
    throw ETgaError(error.what());
}

std::string SizeText(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

void SwapRedBlue(std::uint8_t* row, std::size_t n) {
    for (std::size_t i = 0; i + 4 <= n; i += 4)
        std::swap(row[i], row[i + 2]);
}

std::string MipImagePath(const std::string& targetDir, const std::string& setPath,
                         std::uint32_t index) {
    return JoinPath(targetDir, std::string(HostFileNameBeforeFirstDot(setPath)) + "_" +
                                   IntToHex(index, 2) + ".tga");
}

void ExtractMip(Session& session, const std::string& path) {
    FileStream set = FileStream::OpenRead(path);
    const std::vector<MipRecord> records = ReadDirectory(set, path);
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

    targa::Bitmap bitmap;
    for (std::uint32_t i = 0; i < count; ++i) {
        session.CheckStop();
        const MipRecord& r = records[i];
        bitmap.SetSize(r.width, r.height);
        set.Seek(r.offset);
        set.ReadExact(bitmap.Data(), bitmap.ByteSize());
        // Rows are back to back in both, so the whole block swaps as one.
        SwapRedBlue(bitmap.Data(), bitmap.ByteSize());
        std::string output = MipImagePath(session.TargetDir, path, i);
        try {
            session.TotalBytes += static_cast<std::int64_t>(targa::WriteTGA(output, bitmap, 1));
        } catch (const targa::TgaError& error) {
            RethrowTga(error);
        }
        session.status.FileWritten(output);
        session.RunLog.push_back(std::move(output));
        session.status.StepFileProgress(i, count);
    }
}

std::size_t InsertMip(Session& session, const std::string& outputPath, std::size_t firstLine) {
    FileStream& set = *session.SourceStream;
    const std::vector<MipRecord> records = ReadDirectory(set, set.Path());
    const auto count = static_cast<std::uint32_t>(records.size());
    CheckLineCount(session.ReplayLines, firstLine, count);
    session.status.ShowProcessing(outputPath);
    session.status.ResetFileProgress();

    targa::Bitmap bitmap;
    MemoryBuffer row;
    for (std::uint32_t i = 0; i < count; ++i) {
        session.CheckStop();
        const MipRecord& r = records[i];
        const std::string& line = session.ReplayLines[firstLine + i];
        if (PathExists(line)) {
            // Decoded whole before a byte is written: a bad file leaves the image as it was.
            try {
                targa::ReadTGA(line, bitmap);
            } catch (const targa::TgaError& error) {
                RethrowTga(error);
            }
            const std::uint32_t rows = std::min(bitmap.Height(), r.height);
            const std::uint32_t columns = std::min(bitmap.Width(), r.width);
            if (bitmap.Width() != r.width || bitmap.Height() != r.height) {
                session.status.AddResultLine(
                    "Warning: " + line + " is " + SizeText(bitmap.Width(), bitmap.Height()) +
                    " pixels, image " + std::to_string(i) + " of " + set.Path() + " is " +
                    SizeText(r.width, r.height) + "; only the top-left " + SizeText(columns, rows) +
                    " pixels were replaced.");
            }
            const std::size_t storedRow = std::size_t{r.width} * 4;
            if (bitmap.Width() == r.width) {
                const std::size_t bytes = storedRow * rows;
                SwapRedBlue(bitmap.Data(), bytes);
                set.Seek(r.offset);
                set.WriteExact(bitmap.Data(), bytes);
            } else {
                const std::size_t bytes = std::size_t{columns} * 4;
                row.SetSize(bytes);
                for (std::uint32_t y = 0; y < rows; ++y) {
                    std::memcpy(row.Data(), bitmap.ScanLine(y), bytes);
                    SwapRedBlue(row.Data(), bytes);
                    set.Seek(r.offset + storedRow * y);
                    set.WriteExact(row.Data(), bytes);
                }
            }
        }
        session.status.StepFileProgress(i, count);
    }
    return firstLine + count;
}

Listing ListMip(const std::string& path) {
    FileStream set = FileStream::OpenRead(path);
    const std::vector<MipRecord> records = ReadDirectory(set, path);
    Listing listing{{"index", "width", "height", "offset"}, {}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        listing.rows.push_back({std::to_string(i), std::to_string(records[i].width),
                                std::to_string(records[i].height),
                                std::to_string(records[i].offset)});
    }
    return listing;
}

}  // namespace exi

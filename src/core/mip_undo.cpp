#include "mip_undo.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors.hpp"
#include "memory_buffer.hpp"
#include "paths.hpp"
#include "replacing_file.hpp"

namespace exi {

namespace {

constexpr char kMagic[8] = {'E', 'X', 'I', 'U', 'N', 'D', 'O', 1};
constexpr std::uint64_t kStateAt = 8;
constexpr std::size_t kHeaderSize = 40;
constexpr std::uint8_t kComplete = 1;
constexpr std::size_t kChunk = 1 << 20;

void Store64(std::uint8_t* at, std::uint64_t v) {
    StoreU32(at, static_cast<std::uint32_t>(v));
    StoreU32(at + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint64_t Load64(const std::uint8_t* at) {
    return LoadU32(at) | std::uint64_t{LoadU32(at + 4)} << 32;
}

// A 64-bit checksum of a whole file, eight bytes at a time in four lanes.
std::uint64_t Checksum(FileStream& file, MemoryBuffer& buffer) {
    constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;
    std::uint64_t lanes[4] = {1, 2, 3, 4};
    std::uint64_t total = 0;
    buffer.SetSize(kChunk);
    file.Seek(0);
    for (;;) {
        const std::size_t got = file.Read(buffer.Data(), kChunk);
        if (got == 0) break;
        const std::uint8_t* p = buffer.Data();
        std::size_t i = 0;
        for (; i + 32 <= got; i += 32) {
            for (int k = 0; k < 4; ++k) {
                std::uint64_t w;
                std::memcpy(&w, p + i + 8 * k, 8);
                lanes[k] = (lanes[k] ^ w) * kPrime;
                lanes[k] ^= lanes[k] >> 29;
            }
        }
        for (; i < got; ++i)
            lanes[0] = (lanes[0] ^ p[i]) * kPrime;
        total += got;
    }
    std::uint64_t h = total * kPrime;
    for (std::uint64_t lane : lanes) {
        h = (h ^ lane) * kPrime;
        h ^= h >> 31;
    }
    return h;
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new or removed name is on the disk only once its folder is flushed.
void SyncFolder(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EWriteError();
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    if (rc != 0 && errno != EINVAL) throw EWriteError();
}

struct Header {
    std::uint8_t state = 0;
    std::uint64_t length = 0;
    std::uint64_t checksum = 0;
    std::uint64_t blocks = 0;
};

// Empty when the file ends before its header (it was cut short while being written).
std::optional<Header> ReadHeader(FileStream& journal, const std::string& path) {
    std::uint8_t raw[kHeaderSize];
    journal.Seek(0);
    if (journal.Read(raw, sizeof raw) != sizeof raw) return std::nullopt;
    if (std::memcmp(raw, kMagic, sizeof kMagic) != 0) {
        throw EDamagedContainer(path, "it is no undo file of this tool");
    }
    return Header{raw[kStateAt], Load64(raw + 16), Load64(raw + 24), Load64(raw + 32)};
}

void Remove(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw EFCreateError(path);
    SyncFolder(path);
}

}  // namespace

std::string MipUndoPath(const std::string& setPath) {
    const auto slash = setPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : setPath.substr(0, slash + 1);
    return folder + FitFileName(HostFileName(setPath), "", ".undo");
}

void RefuseInterruptedPatch(const std::string& setPath) {
    const std::string path = MipUndoPath(setPath);
    std::optional<FileStream> journal;
    try {
        journal = FileStream::TryOpenRead(path);
    } catch (const EFOpenError&) {
        throw EFOpenError(path);
    }
    if (!journal) return;
    const std::optional<Header> header = ReadHeader(*journal, path);
    if (header && header->state == kComplete) return;
    throw ExiError(setPath + " was being patched when the patch was cut short; " + path +
                   " holds its old bytes. Run exi undo " + setPath +
                   " to restore the set as it was, then try again.");
}

void PatchWrite(FileStream& stream, const void* data, std::size_t n) {
    static const std::uint64_t limit = [] {
        const char* value = std::getenv("EXI_TEST_KILL_AFTER_BYTES");
        return value ? std::strtoull(value, nullptr, 10) : 0;
    }();
    static std::uint64_t written = 0;
    if (limit != 0 && written + n >= limit) {
        stream.WriteExact(data, static_cast<std::size_t>(limit - written));
        ::raise(SIGKILL);
    }
    stream.WriteExact(data, n);
    written += n;
}

MipJournal::MipJournal(FileStream& set, const std::vector<Block>& blocks)
    : set_(set), path_(MipUndoPath(set.Path())) {
    MemoryBuffer buffer(kChunk);
    const std::uint64_t length = set.Size();
    const std::uint64_t checksum = Checksum(set, buffer);
    {
        ReplacingFile out(path_);
        FileStream& stream = out.Stream();
        std::uint8_t header[kHeaderSize] = {};
        std::memcpy(header, kMagic, sizeof kMagic);
        Store64(header + 16, length);
        Store64(header + 24, checksum);
        Store64(header + 32, blocks.size());
        PatchWrite(stream, header, sizeof header);
        for (const Block& block : blocks) {
            std::uint8_t head[16];
            Store64(head, block.offset);
            Store64(head + 8, block.length);
            PatchWrite(stream, head, sizeof head);
            set.Seek(block.offset);
            for (std::uint64_t done = 0; done < block.length;) {
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, block.length - done));
                set.ReadExact(buffer.Data(), n);
                PatchWrite(stream, buffer.Data(), n);
                done += n;
            }
        }
        stream.Sync();
        out.Commit();
    }
    SyncFolder(path_);
    file_ = FileStream::OpenReadWrite(path_);
}

void MipJournal::MarkComplete() {
    set_.Sync();
    file_->Seek(kStateAt);
    PatchWrite(*file_, &kComplete, 1);
    file_->Sync();
}

std::string UndoMip(const std::string& setPath) {
    const std::string path = MipUndoPath(setPath);
    std::optional<FileStream> journal = FileStream::TryOpenRead(path);
    if (!journal) {
        throw ExiError("Nothing to undo: " + setPath + " has no undo file (" + path + ")");
    }
    FileStream set = FileStream::OpenReadWrite(setPath);
    const std::optional<Header> header = ReadHeader(*journal, path);
    MemoryBuffer buffer(kChunk);
    // Cut short before its header was written: the patch had not begun.
    if (!header) {
        Remove(path);
        return setPath + " was not changed; its unfinished undo file was removed.";
    }
    if (set.Size() == header->length && Checksum(set, buffer) == header->checksum) {
        Remove(path);
        return setPath + " is as it was before the patch; its undo file was removed.";
    }
    const auto cut = [&] {
        return EDamagedContainer(
            path, "it ends before its last block, so " + setPath + " cannot be restored from it");
    };
    std::uint64_t at = kHeaderSize;
    for (std::uint64_t b = 0; b < header->blocks; ++b) {
        std::uint8_t head[16];
        journal->Seek(at);
        if (journal->Read(head, sizeof head) != sizeof head) throw cut();
        const std::uint64_t offset = Load64(head);
        const std::uint64_t length = Load64(head + 8);
        at += sizeof head;
        for (std::uint64_t done = 0; done < length;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
            journal->Seek(at);
            if (journal->Read(buffer.Data(), n) != n) throw cut();
            set.Seek(offset + done);
            set.WriteExact(buffer.Data(), n);
            done += n;
            at += n;
        }
    }
    if (set.Size() != header->length) set.SetSize(header->length);
    set.Sync();
    if (Checksum(set, buffer) != header->checksum) {
        throw ExiError("Cannot undo: " + setPath + " restored from " + path +
                       " differs from the set as it was before the patch; the undo file is kept");
    }
    Remove(path);
    return "Restored " + setPath + " from " + path + ".";
}

}  // namespace exi

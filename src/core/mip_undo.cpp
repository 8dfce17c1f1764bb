#include "mip_undo.hpp"

#ifdef _WIN32
#include "windows/wide.hpp"
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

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

// A 64-bit checksum, eight bytes at a time in four lanes, over a file read in chunks of kChunk
// bytes (the last one shorter).
class Checksummer {
  public:
    void Add(const std::uint8_t* p, std::size_t got) {
        std::size_t i = 0;
        for (; i + 32 <= got; i += 32) {
            for (int k = 0; k < 4; ++k) {
                std::uint64_t w;
                std::memcpy(&w, p + i + 8 * k, 8);
                lanes_[k] = (lanes_[k] ^ w) * kPrime;
                lanes_[k] ^= lanes_[k] >> 29;
            }
        }
        for (; i < got; ++i)
            lanes_[0] = (lanes_[0] ^ p[i]) * kPrime;
        total_ += got;
    }
    std::uint64_t Value() const {
        std::uint64_t h = total_ * kPrime;
        for (std::uint64_t lane : lanes_) {
            h = (h ^ lane) * kPrime;
            h ^= h >> 31;
        }
        return h;
    }

  private:
    static constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;
    std::uint64_t lanes_[4] = {1, 2, 3, 4};
    std::uint64_t total_ = 0;
};

std::uint64_t Checksum(FileStream& file, MemoryBuffer& buffer) {
    Checksummer sum;
    buffer.SetSize(kChunk);
    file.Seek(0);
    for (;;) {
        const std::size_t got = file.Read(buffer.Data(), kChunk);
        if (got == 0) break;
        sum.Add(buffer.Data(), got);
    }
    return sum.Value();
}

#ifdef _WIN32
// NTFS writes a folder's entries through its journal: no flush of the folder to ask for.
void SyncFolder(const std::string&) {}
#else
// A new or removed name is on the disk only once its folder is flushed.
void SyncFolder(const std::string& path) {
    const int fd = ::open(HostFolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EWriteError();
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    if (rc != 0 && errno != EINVAL) throw EWriteError();
}
#endif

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

// One block of an undo file: where its old bytes go in the set and where they stand in the file.
struct SavedBlock {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t at;
};

// Every block, checked to lie whole in the undo file and inside the set's old length.
std::vector<SavedBlock> ReadBlocks(FileStream& journal, const Header& header,
                                   const std::string& path, const std::string& setPath) {
    const std::uint64_t size = journal.Size();
    std::vector<SavedBlock> blocks;
    std::uint64_t at = kHeaderSize;
    for (std::uint64_t b = 0; b < header.blocks; ++b) {
        std::uint8_t head[16];
        journal.Seek(at);
        if (journal.Read(head, sizeof head) != sizeof head) {
            throw EDamagedContainer(path, "it ends before its last block, so " + setPath +
                                              " cannot be restored from it");
        }
        at += sizeof head;
        const SavedBlock block{Load64(head), Load64(head + 8), at};
        if (block.length > size - at) {
            throw EDamagedContainer(path, "it ends before its last block, so " + setPath +
                                              " cannot be restored from it");
        }
        if (block.offset > header.length || block.length > header.length - block.offset) {
            throw EDamagedContainer(path, "a block lies outside the set it was made for");
        }
        blocks.push_back(block);
        at += block.length;
    }
    return blocks;
}

// The checksum the set would have once restored, found without writing a byte.
std::uint64_t RestoredChecksum(FileStream& set, FileStream& journal,
                               const std::vector<SavedBlock>& blocks, std::uint64_t length,
                               MemoryBuffer& buffer) {
    Checksummer sum;
    buffer.SetSize(kChunk);
    const std::uint64_t setSize = set.Size();
    for (std::uint64_t at = 0; at < length; at += kChunk) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - at));
        std::uint8_t* p = buffer.Data();
        std::size_t have = 0;
        if (at < setSize) {
            set.Seek(at);
            have = set.Read(p, static_cast<std::size_t>(std::min<std::uint64_t>(n, setSize - at)));
        }
        std::memset(p + have, 0, n - have);
        for (const SavedBlock& b : blocks) {
            const std::uint64_t from = std::max(at, b.offset);
            const std::uint64_t to = std::min(at + n, b.offset + b.length);
            if (from >= to) continue;
            journal.Seek(b.at + (from - b.offset));
            journal.ReadExact(p + (from - at), static_cast<std::size_t>(to - from));
        }
        sum.Add(p, n);
    }
    return sum.Value();
}

void Remove(const std::string& path) {
#ifdef _WIN32
    if (!::DeleteFileW(windows::WidePath(path).c_str()) &&
        ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        throw EFCreateError(path, windows::LastCause());
    }
#else
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw EFCreateError(path);
#endif
    SyncFolder(path);
}

}  // namespace

std::string MipUndoPath(const std::string& setPath) {
    // The folder part as it stands, whatever separator the host takes ("\" too on Windows).
    const std::string_view name = HostFileName(setPath);
    return setPath.substr(0, setPath.size() - name.size()) + FitFileName(name, "", ".undo");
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
#ifdef _WIN32
        ::TerminateProcess(::GetCurrentProcess(), 137);
#else
        ::raise(SIGKILL);
#endif
    }
    stream.WriteExact(data, n);
    written += n;
}

MipJournal::MipJournal(FileStream& set, const std::vector<Block>& blocks, bool extendEarlier)
    : set_(set), path_(MipUndoPath(set.Path())) {
    MemoryBuffer buffer(kChunk);
    // The earlier patch's blocks hold the bytes from before the run; restored last, they win
    // over the new blocks' bytes wherever the two patches met.
    std::optional<FileStream> earlier;
    std::optional<Header> earlierHeader;
    if (extendEarlier) {
        earlier = FileStream::TryOpenRead(path_);
        if (earlier) earlierHeader = ReadHeader(*earlier, path_);
    }
    const std::uint64_t length = earlierHeader ? earlierHeader->length : set.Size();
    const std::uint64_t checksum = earlierHeader ? earlierHeader->checksum : Checksum(set, buffer);
    {
        ReplacingFile out(path_);
        FileStream& stream = out.Stream();
        std::uint8_t header[kHeaderSize] = {};
        std::memcpy(header, kMagic, sizeof kMagic);
        Store64(header + 16, length);
        Store64(header + 24, checksum);
        Store64(header + 32, blocks.size() + (earlierHeader ? earlierHeader->blocks : 0));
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
        if (earlierHeader) {
            earlier->Seek(kHeaderSize);
            for (;;) {
                const std::size_t n = earlier->Read(buffer.Data(), kChunk);
                if (n == 0) break;
                PatchWrite(stream, buffer.Data(), n);
            }
            earlier.reset();  // Windows refuses to move a file over one that is still open
        }
        // Closed before the undo file is replaced: Windows renames over no open file.
        earlier.reset();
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
    // A set changed since the patch (another file put in its place) is left alone: the old
    // blocks would not bring back the set they were taken from.
    const std::vector<SavedBlock> blocks = ReadBlocks(*journal, *header, path, setPath);
    if (RestoredChecksum(set, *journal, blocks, header->length, buffer) != header->checksum) {
        throw ExiError("Cannot undo: " + setPath + " has changed since " + path +
                       " was made, and restoring its blocks would not give the set as it was "
                       "before the patch; nothing was written and the undo file is kept");
    }
    for (const SavedBlock& b : blocks) {
        for (std::uint64_t done = 0; done < b.length;) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, b.length - done));
            journal->Seek(b.at + done);
            journal->ReadExact(buffer.Data(), n);
            set.Seek(b.offset + done);
            set.WriteExact(buffer.Data(), n);
            done += n;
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

#pragma once

#include <cstdint>

#include "file_stream.hpp"
#include "memory_buffer.hpp"

namespace exi {

// Moves member data between files in large blocks through one reusable buffer. On file systems
// that share blocks between files (Btrfs, XFS) the kernel copies instead (copy_file_range);
// elsewhere, ext4 among them, its copy was measured slower than the buffer.
class StreamCopier {
  public:
    static constexpr std::size_t kBlockSize = 128 << 10;

    // Copies n bytes from `from`'s position to `to`'s position and advances both. A source that
    // ends early raises "Stream read error", a failed write "Stream write error".
    void Copy(FileStream& from, FileStream& to, std::uint64_t n);

  private:
    bool TryKernelCopy(FileStream& from, FileStream& to, std::uint64_t& n);

    MemoryBuffer buffer_;
    bool decided_ = false;  // whether the kernel copy fits the target's file system
    bool kernelCopyWorks_ = false;
};

}  // namespace exi

#pragma once

#include <cstdint>

#include "file_stream.hpp"
#include "memory_buffer.hpp"

namespace exi {

// Moves member data between files: the kernel copies where it can (copy_file_range, as cat and
// cp do; some file systems share the blocks instead), otherwise one reusable buffer does, small
// enough to stay in the processor's cache.
class StreamCopier {
  public:
    static constexpr std::size_t kBlockSize = 128 << 10;

    // Without the kernel copy every byte goes through the buffer.
    explicit StreamCopier(bool kernelCopy = true) : kernelCopyWorks_(kernelCopy) {}

    // Copies n bytes from `from`'s position to `to`'s position and advances both. A source that
    // ends early raises "Stream read error", a failed write "Stream write error".
    void Copy(FileStream& from, FileStream& to, std::uint64_t n);

  private:
    bool TryKernelCopy(FileStream& from, FileStream& to, std::uint64_t& n);

    MemoryBuffer buffer_;
    bool kernelCopyWorks_ = true;
};

}  // namespace exi

/*
 * Copies a byte range between two open files, starting at their current positions. Copy tries the
 * kernel first; TryKernelCopy takes n by reference and lowers it as it goes, so the buffer loop
 * carries on with just the rest. Once the kernel copy has proved unsupported, this copier stays
 * with the buffer for its later calls.
 */
#include "stream_copy.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

#include "errors.hpp"

namespace exi {

#ifndef _WIN32  // Windows has no such copy between ranges of open files: windows/stream_copy.cpp

bool StreamCopier::TryKernelCopy(FileStream& from, FileStream& to, std::uint64_t& n) {
    while (n > 0 && kernelCopyWorks_) {
        // The offsets go in by pointer, so the call leaves the descriptors' own positions alone;
        // the Seek calls below advance the streams instead.
        auto inPos = static_cast<loff_t>(from.Position());
        auto outPos = static_cast<loff_t>(to.Position());
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 30));
        ssize_t done =
            ::copy_file_range(from.Descriptor(), &inPos, to.Descriptor(), &outPos, chunk, 0);
        if (done < 0) {
            if (errno == EINTR) continue;
            // Lack of space or a size limit would stop the buffer as well, so these are raised at
            // once.
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) {
                throw EWriteError(to.Path(), SystemCause(errno));
            }
            // Not supported here (other file system, old kernel): the buffer takes over and
            // reports any real error itself.
            kernelCopyWorks_ = false;
            return false;
        }
        // Zero bytes with n still above 0 means the source has ended; going on would loop for
        // ever.
        if (done == 0) throw EReadError(from.Path(), kEndedEarly);
        from.Seek(from.Position() + static_cast<std::uint64_t>(done));
        to.Seek(to.Position() + static_cast<std::uint64_t>(done));
        n -= static_cast<std::uint64_t>(done);
    }
    return n == 0;
}

#endif

void StreamCopier::Copy(FileStream& from, FileStream& to, std::uint64_t n) {
    if (n == 0) return;
    if (TryKernelCopy(from, to, n)) return;
    if (buffer_.Size() < kBlockSize) buffer_.SetSize(kBlockSize);
    while (n > 0) {
        // 300 KiB go as 128, 128 and 44 KiB.
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBlockSize));
        from.ReadExact(buffer_.Data(), chunk);
        to.WriteExact(buffer_.Data(), chunk);
        n -= chunk;
    }
}

}  // namespace exi

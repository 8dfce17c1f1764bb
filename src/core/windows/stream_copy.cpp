#include "stream_copy.hpp"

namespace exi {

// Windows copies ranges between open files only by reading and writing them.
bool StreamCopier::TryKernelCopy(FileStream&, FileStream&, std::uint64_t& n) {
    return n == 0;
}

}  // namespace exi

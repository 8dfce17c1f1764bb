#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "targa.hpp"

namespace targa {

namespace {

constexpr std::size_t kHeaderSize = 18;
constexpr char kSignature[] = "TRUEVISION-XFILE.";  // with its zero byte: 18 bytes
constexpr std::size_t kFooterSize = 8 + sizeof kSignature;

void Put16(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

std::string TemporaryFor(const std::string& path) {
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".exi-partial-" + std::to_string(::getpid());
}

bool WriteAll(int fd, std::array<iovec, 3> parts) {
    std::size_t first = 0;
    while (first < parts.size()) {
        ssize_t put = ::writev(fd, parts.data() + first, static_cast<int>(parts.size() - first));
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto left = static_cast<std::size_t>(put);
        while (first < parts.size() && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (first < parts.size()) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

}  // namespace

std::uint64_t WriteTGA(const std::string& path, const Bitmap& bitmap, int mode) {
    if (mode != 1) throw TgaError(TgaError::Kind::kFormat, "Unsupported TGA write mode");
    if (bitmap.Width() > kMaxSide || bitmap.Height() > kMaxSide) {
        throw TgaError(TgaError::Kind::kFormat, "Cannot write " + path + ": an image of " +
                                                    std::to_string(bitmap.Width()) + " x " +
                                                    std::to_string(bitmap.Height()) +
                                                    " pixels is larger than a TGA file can hold");
    }
    std::uint8_t header[kHeaderSize] = {};
    header[2] = 2;  // uncompressed true-colour
    Put16(header + 12, bitmap.Width());
    Put16(header + 14, bitmap.Height());
    header[16] = 32;
    header[17] = 0x20 | 8;  // top-left origin, 8 alpha bits
    std::uint8_t footer[kFooterSize] = {};
    std::memcpy(footer + 8, kSignature, sizeof kSignature);

    // Written beside the target and renamed over it, so a failure keeps the old file.
    const std::string temporary = TemporaryFor(path);
    ::unlink(temporary.c_str());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw TgaError(TgaError::Kind::kCannotCreate, path);
    std::array<iovec, 3> parts = {
        iovec{header, sizeof header},
        iovec{const_cast<std::uint8_t*>(bitmap.Data()), bitmap.ByteSize()},
        iovec{footer, sizeof footer},
    };
    bool written = WriteAll(fd, parts);
    if (::close(fd) != 0) written = false;
    if (!written) {
        ::unlink(temporary.c_str());
        throw TgaError(TgaError::Kind::kWrite, path);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw TgaError(TgaError::Kind::kCannotCreate, path);
    }
    return sizeof header + bitmap.ByteSize() + sizeof footer;
}

}  // namespace targa

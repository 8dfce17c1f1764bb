#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace exi {

// A growable byte buffer reused across members (the in-memory stream of the handlers).
// Growing keeps no old content; running out of memory raises EOutOfMemory.
class MemoryBuffer {
  public:
    MemoryBuffer() = default;
    explicit MemoryBuffer(std::size_t size) { SetSize(size); }

    void SetSize(std::size_t size);
    std::size_t Size() const { return size_; }
    std::uint8_t* Data() { return data_.get(); }
    const std::uint8_t* Data() const { return data_.get(); }

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace exi

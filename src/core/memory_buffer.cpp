/*
 * Reallocates only when a request exceeds the capacity; smaller ones keep the block and its bytes.
 */
#include "memory_buffer.hpp"

#include <new>

#include "errors.hpp"

namespace exi {

void MemoryBuffer::SetSize(std::size_t size) {
    if (size > capacity_) {
        std::unique_ptr<std::uint8_t[]> grown;
        try {
            grown.reset(new std::uint8_t[size]);  // uninitialised: every user fills what it uses
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory();
        }
        // No member changes before this, so a failed allocation leaves the old buffer intact.
        data_ = std::move(grown);
        capacity_ = size;
    }
    size_ = size;
}

}  // namespace exi

#pragma once

#include <cstddef>
#include <cstdint>

#include "test_support.hpp"

namespace exi::bench {

// The members of the whole-run benchmark's packed PAK: text-like, 16 to 112 KiB, made in order.
class PackedCorpus {
  public:
    static std::size_t Count(double scale) {
        double n = 2000 * scale;
        return n < 1 ? 1 : static_cast<std::size_t>(n);
    }
    test::Bytes Next() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return test::TextLike(16384 + x_ % 98304, index_++);
    }

  private:
    std::uint32_t x_ = 24680;
    std::uint32_t index_ = 0;
};

}  // namespace exi::bench

#pragma once

#include <cstdint>
#include <string_view>

namespace exi {

// One archive member as its directory gives it, whatever the format.
struct StoredMember {
    std::uint32_t index = 0;
    std::string_view name;  // valid during the call that hands it out
    std::uint64_t offset = 0;
    std::uint64_t storedLength = 0;  // the bytes at offset
    bool packed = false;             // then the stored bytes are LZSS-packed
};

}  // namespace exi

#pragma once

#include <string>
#include <vector>

namespace exi {

// A container's directory as `exi list` prints it: a header row, then a row per member.
struct Listing {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

}  // namespace exi

#pragma once

// The containers and member files the replay fuzzer's logs name (by relative paths), and the
// logs its seeds start from.

#include <map>
#include <string>

#include "targa.hpp"
#include "test_support.hpp"

namespace exi::fuzz {

inline const std::map<std::string, std::string>& ReplayFixture() {
    static const std::map<std::string, std::string> files = [] {
        using namespace exi::test;
        std::map<std::string, std::string> f;
        f["a.dat"] = BuildDat({{"one.txt", "first member"}, {"two.bin", "22"}});
        f["b.pak"] = BuildPak({PackedMember("p.txt", TextLike(300, 1)), {"q.bin", "plain"}});
        f["c.mip"] = BuildMip({{2, 2, Pseudorandom(16, 1)}, {3, 1, Pseudorandom(12, 2)}});
        f["m1.txt"] = "replacement";
        f["m2.txt"] = "";
        // A TGA of image 0's size, as the extraction writes it.
        f["img.tga"] = std::string("\0\0\2\0\0\0\0\0\0\0\0\0\2\0\2\0\x20\x28", 18) +
                       Pseudorandom(16, 3) + std::string(8, '\0') + "TRUEVISION-XFILE." +
                       std::string(1, '\0');
        return f;
    }();
    return files;
}

inline const char* const kReplaySeeds[] = {
    "#Format: DAT\r\n#Source: a.dat\r\nm1.txt\r\nnone\r\n",
    "#Format: PAK\r\n#Source: b.pak\r\nnone\r\nm2.txt\r\n",
    "#Format: MIP\r\n#Source: c.mip\r\nimg.tga\r\nnone\r\n",
    ("#Format: DAT\r\n#Source: a.dat\r\nm1.txt\r\n#Format: PAK\r\n#Source: b.pak\r\nm1.txt\r\n"
     "m2.txt\r\n#Format: MIP\r\n#Source: c.mip\r\nnone\r\nimg.tga\r\n"),
    "  #Format: DAT\n#Source: a.dat\n#Target x\nm1.txt\n",
};

}  // namespace exi::fuzz

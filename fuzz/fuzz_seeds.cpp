// Writes the seed corpora of every fuzz target: fuzz_seeds OUTDIR makes OUTDIR/TARGET/seed-N.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "replay_fixture.hpp"
#include "targa.hpp"
#include "test_support.hpp"

namespace {

using exi::test::Bytes;

// Numbers the files by position from 0, so reordering a list renames its seeds. If a file can't be
// opened, the rest of that folder is left out, while later folders are still tried.
void Write(const std::string& folder, const std::vector<Bytes>& seeds) {
    ::mkdir(folder.c_str(), 0755);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::FILE* f = std::fopen((folder + "/seed-" + std::to_string(i)).c_str(), "wb");
        if (!f) return;
        std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        std::fclose(f);
    }
}

// Builds an 18-byte header and appends body unchanged. Only the low bytes of width and height are
// set, so each side must stay below 256.
Bytes Tga(std::uint32_t w, std::uint32_t h, int type, int bits, int descriptor, Bytes body) {
    Bytes header(18, '\0');
    header[2] = static_cast<char>(type);
    header[12] = static_cast<char>(w);
    header[14] = static_cast<char>(h);
    header[16] = static_cast<char>(bits);
    header[17] = static_cast<char>(descriptor);
    return header + body;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
        return 2;
    }
    using namespace exi::test;
    const std::string out = argv[1];
    ::mkdir(out.c_str(), 0755);
    Write(out + "/dat", {BuildDat({}), BuildDat({{"Intro.TXT", "hello"}, {"gfx\\Logo.tga", "L"}}),
                         BuildDat({{"a", ""}, {"b.bin", Pseudorandom(64, 1)}}, "LEADLEAD", "gap")});
    // The eight zero bytes are an empty PAK: a member count of 0, then a directory offset of 0.
    Write(out + "/pak",
          {Bytes(8, '\0'), BuildPak({{"a.txt", "abc"}}),
           BuildPak({PackedMember("t.txt", TextLike(500, 2)), {"readme", "r"}, {"e.bin", ""}},
                    "tail")});
    // Covers empty, very short, compressible, incompressible and single-byte content. These seeds
    // are packed, whereas the encoder's below are raw content.
    std::vector<Bytes> packed = {PackLzss(""), PackLzss("ab"), PackLzss(TextLike(2000, 3)),
                                 PackLzss(Pseudorandom(300, 4)), PackLzss(Bytes(500, 'x'))};
    Write(out + "/decoder", packed);
    Write(out + "/encoder", {"", "a", TextLike(3000, 9), Repeat("abcabcabd", 40),
                             Pseudorandom(600, 10), Bytes(300, '\0')});
    // Pixel data takes 4 bytes per pixel: 2 x 2 needs 16 and 1 x 3 needs 12. Images with a zero
    // side carry none.
    Write(out + "/mip",
          {BuildMip({}), BuildMip({{2, 2, Pseudorandom(16, 5)}, {1, 3, Pseudorandom(12, 6)}}),
           BuildMip({{4, 0, ""}, {0, 2, ""}})});
    // Bodies of the first two match their depth: 2 x 2 pixels take 16 bytes at 32 bits and 12 at
    // 24. The explicit length given to Bytes keeps zero bytes inside a literal, where a plain C
    // string would end.
    Write(out + "/tga",
          {Tga(2, 2, 2, 32, 0x28, Pseudorandom(16, 7)), Tga(2, 2, 2, 24, 0x00, Pseudorandom(12, 8)),
           Tga(3, 2, 10, 24, 0x20, Bytes("\x82\1\2\3\x02\4\5\6\7\x08\x09\x0A\x0B\x0C\x0D", 15)),
           Tga(2, 2, 3, 8, 0x00, "abcd"), Tga(2, 1, 2, 16, 0x01, "\x12\x80\x34\x00"),
           Bytes("\0\1\1\0\0\2\0\x18\0\0\0\0\2\0\1\0\x08\0", 18) + "rgbRGB" + Bytes("\0\1", 2)});
    std::vector<Bytes> logs(std::begin(exi::fuzz::kReplaySeeds), std::end(exi::fuzz::kReplaySeeds));
    Write(out + "/replay", logs);
    return 0;
}

/*
 * Checks the TGA reader against files built in memory, against damaged ones and, outside Windows,
 * against files from ImageMagick and netpbm. Depths() lists the pixel formats; Build() turns one
 * of them plus a size, an origin and a compression choice into a file, together with the pixels a
 * correct decoder must give back. Those pixels run from the top left whatever the origin, so one
 * comparison serves all four. The refusal test takes files from Build() and cuts them short or
 * changes single bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "errors.hpp"
#include "targa.hpp"
#include "test_support.hpp"
#include "tga_file.hpp"

namespace targa {
namespace {

using exi::test::Bytes;
using exi::test::TempDir;
using Pixel = std::array<std::uint8_t, 4>;  // blue, green, red, alpha

// Widens five bits to eight by repeating the top three bits at the bottom, so 0 gives 0 and 31
// gives 255 (248 | 7). Shifting the result right by 3 gives v back, which Encode relies on.
std::uint8_t Expand5(unsigned v) {
    return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}

// One way of storing pixels: how a pixel is encoded, and which pixels it can hold exactly.
struct Depth {
    const char* name;
    int imageType;  // 1, 2 or 3
    int bits;
    int alphaBits;
    int mapBits;                            // for colour-mapped images
    // Left empty for colour-mapped formats, whose pixels come from Build's palette; calling it
    // there would throw std::bad_function_call.
    std::function<Pixel(unsigned)> sample;  // the i-th representable pixel
};

// Multipliers and offsets differ per channel so that swapped channels show up: i = 0 gives 1, 2,
// 3, 4 and i = 1 gives 38, 61, 86, 105. Larger values wrap modulo 256.
Pixel Colour(unsigned i) {
    return {static_cast<std::uint8_t>(i * 37 + 1), static_cast<std::uint8_t>(i * 59 + 2),
            static_cast<std::uint8_t>(i * 83 + 3), static_cast<std::uint8_t>(i * 101 + 4)};
}
Pixel Opaque(unsigned i) {
    Pixel p = Colour(i);
    p[3] = 255;
    return p;
}
// Yields just values that survive five-bit storage. With alpha, odd i are transparent and even i
// opaque: i = 5 gives blue 24, green 189, red 8, alpha 0.
Pixel FiveBit(unsigned i, bool alpha) {
    return {Expand5(i * 7 % 32), Expand5(i * 11 % 32), Expand5(i * 13 % 32),
            static_cast<std::uint8_t>(alpha && i % 2 ? 0 : 255)};
}
Pixel Grey(unsigned i, bool alpha) {
    auto g = static_cast<std::uint8_t>(i * 41 + 5);
    return {g, g, g, static_cast<std::uint8_t>(alpha ? i * 29 : 255)};
}

Bytes Encode(const Depth& d, const Pixel& p) {
    auto five = [](std::uint8_t v) { return static_cast<unsigned>(v >> 3); };
    auto pack16 = [&](const Pixel& q, bool top) {
        // Blue takes the low five bits, green the next five, red bits 10 to 14, and the low byte
        // is stored first. The pixel 24, 189, 8 with a clear top bit packs as 3 + 23 * 32 + 1 *
        // 1024 = 0x06E3, stored as E3 06.
        unsigned v = five(q[0]) | five(q[1]) << 5 | five(q[2]) << 10 | (top ? 0x8000u : 0u);
        return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    };
    switch (d.bits) {
        case 32:
            return Bytes(reinterpret_cast<const char*>(p.data()), 4);
        case 24:
            return Bytes(reinterpret_cast<const char*>(p.data()), 3);
        case 15:
            return pack16(p, true);  // the unused top bit must be ignored
        case 16:
            // In type 3, sixteen bits mean a grey byte and an alpha byte, so this must be decided
            // before the five-bit packing.
            if (d.imageType == 3) return Bytes{static_cast<char>(p[0]), static_cast<char>(p[3])};
            return pack16(p, d.alphaBits == 1 ? p[3] == 255 : true);
        case 8:
            return Bytes{static_cast<char>(p[0])};
    }
    return {};
}

struct Built {
    Bytes file;
    std::vector<Pixel> expected;  // rows from the top, left first
};

// A TGA of w x h pixels in the given depth, origin and compression.
Built Build(const Depth& d, std::uint32_t w, std::uint32_t h, bool top, bool right, bool rle) {
    std::vector<Pixel> image(std::size_t{w} * h);
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Repeats that run across row ends, so that run packets cross them.
        unsigned k = static_cast<unsigned>(i % 5 < 3 ? i / 5 : i);
        image[i] = d.imageType == 1 ? Colour(k % 6) : d.sample(k);
    }
    std::vector<Pixel> palette;
    if (d.imageType == 1) {
        for (unsigned k = 0; k < 6; ++k) {
            Pixel p = Colour(k);
            // The expected pixel must be one the map entry can hold: no alpha byte in 24 bits,
            // five bits per colour in 15 or 16.
            if (d.mapBits == 24) p[3] = 255;
            if (d.mapBits == 16 || d.mapBits == 15) p = FiveBit(k, d.mapBits == 16);
            palette.push_back(p);
        }
        for (std::size_t i = 0; i < image.size(); ++i) {
            unsigned k = static_cast<unsigned>(i % 5 < 3 ? i / 5 : i);
            image[i] = palette[k % 6];
        }
    }
    // Pixels in the file's order.
    std::vector<Bytes> stored;
    for (std::uint32_t fr = 0; fr < h; ++fr) {
        // Maps the file's row to the image's: with h = 4 and a bottom origin, file row 0 is image
        // row 3.
        std::uint32_t y = top ? fr : h - 1 - fr;
        for (std::uint32_t fc = 0; fc < w; ++fc) {
            std::uint32_t x = right ? w - 1 - fc : fc;
            const Pixel& p = image[std::size_t{y} * w + x];
            if (d.imageType == 1) {
                // The search finds the right entry because the six palette colours differ from
                // each other; equal ones would share the first one's index.
                auto idx = static_cast<std::size_t>(std::find(palette.begin(), palette.end(), p) -
                                                    palette.begin());
                unsigned index = static_cast<unsigned>(idx) + 2;  // the map starts at entry 2
                stored.push_back(d.bits == 8 ? Bytes{static_cast<char>(index)}
                                             : Bytes{static_cast<char>(index), '\0'});
            } else {
                stored.push_back(Encode(d, p));
            }
        }
    }
    Bytes body;
    if (!rle) {
        for (const auto& s : stored)
            body += s;
    } else {
        std::size_t i = 0;
        while (i < stored.size()) {
            std::size_t run = 1;
            // A packet holds at most 128 pixels, as its count is stored less one in seven bits.
            // Row ends are not looked at, so a packet may cross them.
            while (i + run < stored.size() && run < 128 && stored[i + run] == stored[i])
                ++run;
            if (run >= 2) {
                body += static_cast<char>(0x80 | (run - 1));
                body += stored[i];
                i += run;
                continue;
            }
            std::size_t raw = 1;
            // Raw pixels are gathered until the next two are equal, leaving those to start a run.
            // With a top-left origin the pattern 0 0 0 3 4 1 1 1 becomes 0x82 with one pixel, 0x01
            // with two, then 0x82 with one.
            while (i + raw < stored.size() && raw < 128 &&
                   (i + raw + 1 >= stored.size() || stored[i + raw] != stored[i + raw + 1])) {
                ++raw;
            }
            body += static_cast<char>(raw - 1);
            for (std::size_t k = 0; k < raw; ++k)
                body += stored[i + k];
            i += raw;
        }
    }
    Bytes id = "an image ID";
    Bytes map;
    if (d.imageType == 1) {
        // Type 2 keeps a 16-bit entry out of Encode's grey branch, and the one alpha bit lets the
        // entry's top bit carry the alpha.
        Depth entry{"", 2, d.mapBits, d.mapBits == 16 ? 1 : 0, 0, {}};
        for (const auto& p : palette)
            map += Encode(entry, p);
    }
    Bytes header(18, '\0');
    header[0] = static_cast<char>(id.size());
    header[1] = d.imageType == 1 ? 1 : 0;
    header[2] = static_cast<char>(d.imageType + (rle ? 8 : 0));
    if (d.imageType == 1) {
        // The first entry's number must match the 2 added to the stored indices; with six entries
        // the valid indices are 2 to 7.
        header[3] = 2;
        header[5] = static_cast<char>(palette.size());
        header[7] = static_cast<char>(d.mapBits);
    }
    // Just the low bytes of width and height are set, so both must stay below 256.
    header[12] = static_cast<char>(w);
    header[14] = static_cast<char>(h);
    header[16] = static_cast<char>(d.bits);
    header[17] = static_cast<char>(d.alphaBits | (right ? 0x10 : 0) | (top ? 0x20 : 0));
    Bytes footer = Bytes(8, '\0') + Bytes("TRUEVISION-XFILE.\0", 18);
    return {header + id + map + body + footer, image};
}

// The refusal test picks entries 0 and 8 by position, so a format inserted before them would
// change what it damages.
std::vector<Depth> Depths() {
    return {
        {"true 32", 2, 32, 8, 0, Colour},
        {"true 32, alpha bits 0", 2, 32, 0, 0, Colour},  // the fourth byte is kept all the same
        {"true 24", 2, 24, 0, 0, Opaque},
        {"true 16 with alpha bit", 2, 16, 1, 0, [](unsigned i) { return FiveBit(i, true); }},
        {"true 16 without alpha", 2, 16, 0, 0, [](unsigned i) { return FiveBit(i, false); }},
        {"true 15", 2, 15, 0, 0, [](unsigned i) { return FiveBit(i, false); }},
        {"grey 8", 3, 8, 0, 0, [](unsigned i) { return Grey(i, false); }},
        {"grey 16 with alpha", 3, 16, 8, 0, [](unsigned i) { return Grey(i, true); }},
        {"mapped 8, 24-bit map", 1, 8, 0, 24, {}},
        {"mapped 8, 32-bit map", 1, 8, 8, 32, {}},
        {"mapped 16, 16-bit map", 1, 16, 1, 16, {}},
        {"mapped 8, 15-bit map", 1, 8, 0, 15, {}},
    };
}

TEST(ReadTGA, EveryTypeDepthOriginAndCompression) {
    for (const auto& depth : Depths()) {
        for (int origin = 0; origin < 4; ++origin) {
            for (bool rle : {false, true}) {
                // Bit 0 of origin chooses top and bit 1 right, so 0 to 3 cover the four corners.
                const bool top = origin & 1;
                const bool right = origin & 2;
                Built built = Build(depth, 7, 4, top, right, rle);
                Bitmap b;
                DecodeTGA(reinterpret_cast<const std::uint8_t*>(built.file.data()),
                          built.file.size(), "t.tga", b);
                ASSERT_EQ(b.Width(), 7u);
                ASSERT_EQ(b.Height(), 4u);
                for (std::uint32_t y = 0; y < 4; ++y) {
                    for (std::uint32_t x = 0; x < 7; ++x) {
                        Pixel got;
                        std::memcpy(got.data(), b.ScanLine(y) + x * 4, 4);
                        ASSERT_EQ(got, built.expected[y * 7 + x])
                            << depth.name << " origin " << origin << " rle " << rle << " at " << x
                            << "," << y;
                    }
                }
            }
        }
    }
}

TEST(ReadTGA, RefusesWhatItCannotRead) {
    const Depth d32 = Depths()[0];
    const Depth mapped = Depths()[8];
    const Bytes good = Build(d32, 4, 4, true, false, false).file;
    const Bytes goodRle = Build(d32, 4, 4, true, false, true).file;
    auto with = [](Bytes b, std::size_t at, char c) {
        b[at] = c;
        return b;
    };
    struct Case {
        const char* what;
        Bytes file;
        const char* fault;
    };
    Bytes badIndex = Build(mapped, 2, 2, true, false, false).file;
    // Skips the header, the 11-byte ID and six three-byte map entries, which is offset 47; 99 lies
    // outside the map's 2 to 7.
    badIndex[18 + 11 + 6 * 3] = 99;  // the first pixel's colour index
    // The cuts count past the header and ID: 20 bytes leave five whole pixels of sixteen, and 3
    // run-length bytes leave a packet head with half of its four-byte pixel. The huge image gets
    // 0xFF in the high bytes of width and height, claiming 65284 x 65284 pixels over 64 bytes of
    // data.
    const Case cases[] = {
        {"empty", "", "shorter than the 18-byte header"},
        {"header only", good.substr(0, 17), "shorter than the 18-byte header"},
        {"truncated pixels", good.substr(0, 18 + 11 + 20), "pixel data is truncated"},
        {"truncated run-length data", goodRle.substr(0, 18 + 11 + 3), "pixel data is truncated"},
        {"unknown type", with(good, 2, 4), "image type 4 is not supported"},
        {"type 32", with(good, 2, 32), "image type 32 is not supported"},
        {"bad depth", with(good, 16, 12), "12 bits per pixel are not supported"},
        {"mapped without map", with(Build(mapped, 2, 2, true, false, false).file, 1, 0),
         "has no colour map"},
        {"index outside the map", badIndex, "colour index 99 lies outside the colour map"},
        {"huge image, few bytes", with(with(good, 13, '\xFF'), 15, '\xFF'),
         "pixel data is truncated"},
    };
    for (const auto& c : cases) {
        Bitmap b;
        try {
            DecodeTGA(reinterpret_cast<const std::uint8_t*>(c.file.data()), c.file.size(), "x.tga",
                      b);
            ADD_FAILURE() << c.what;
        } catch (const TgaError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("x.tga is not a readable TGA file: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.fault), std::string::npos) << c.what << ": " << message;
        }
    }
}

// The whole message is compared, path and system cause included; an exception of another type
// leaves the test body and fails it.
TEST(ReadTGA, MissingFileAndFolder) {
    TempDir dir;
    Bitmap b;
    const std::pair<std::string, std::string> cases[] = {
        {dir / "none.tga", "No such file or directory"}, {dir.Path(), "Is a directory"}};
    for (const auto& [path, cause] : cases) {
        try {
            exi::ReadTgaFile(path, b);
            ADD_FAILURE() << path;
        } catch (const exi::EFOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file " + path + ": " + cause);
        }
    }
}

#ifndef _WIN32  // ImageMagick and netpbm run on the Linux side only

// Files as another program writes them: ImageMagick and netpbm, from the same pixels.
// (ImageMagick 6 stores rows top first but marks them bottom-left unless told the orientation,
// so it is told; netpbm writes the usual bottom-left files.)
TEST(ReadTGA, FilesWrittenByOtherPrograms) {
    TempDir dir;
    const std::uint32_t w = 13;
    const std::uint32_t h = 6;
    Bytes rgb;
    for (std::uint32_t i = 0; i < w * h; ++i) {
        // k goes 0 0 0 0 4 1 1 1 8 2 2 2 and so on; the channel values made from it wrap modulo
        // 256.
        unsigned k = i % 4 == 0 ? i : i / 4;  // some runs, for the run-length forms
        rgb += static_cast<char>(k * 19);
        rgb += static_cast<char>(k * 7 + 3);
        rgb += static_cast<char>(255 - k * 5);
    }
    exi::test::WriteFile(dir / "in.ppm",
                         "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + rgb);
    const std::vector<std::string> commands = {
        "convert in.ppm -orient TopLeft -compress None plain.tga",
        "convert in.ppm -orient TopLeft -compress RLE rle.tga",
        "convert in.ppm -orient TopLeft -alpha on -compress RLE rle32.tga",
        "ppmtotga -rgb -norle in.ppm > netpbm.tga",
        "ppmtotga -rgb in.ppm > netpbm-rle.tga",
    };
    for (const auto& command : commands) {
        const std::string full = "cd '" + dir.Path() + "' && " + command + " 2>/dev/null";
        ASSERT_EQ(std::system(full.c_str()), 0) << command << " (scripts/install-deps)";
        // The output name is whatever follows the last space, so each command must end with its
        // output file.
        const std::string file = dir / command.substr(command.rfind(' ') + 1);
        Bitmap b;
        exi::ReadTgaFile(file, b);
        ASSERT_EQ(b.Width(), w) << command;
        ASSERT_EQ(b.Height(), h) << command;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* px = b.ScanLine(y) + x * 4;
                const std::size_t at = (std::size_t{y} * w + x) * 3;
                ASSERT_EQ(px[2], static_cast<std::uint8_t>(rgb[at])) << command;
                ASSERT_EQ(px[1], static_cast<std::uint8_t>(rgb[at + 1])) << command;
                ASSERT_EQ(px[0], static_cast<std::uint8_t>(rgb[at + 2])) << command;
                ASSERT_EQ(px[3], 255) << command;
            }
        }
    }
}

#endif

}  // namespace
}  // namespace targa

// The component's streaming forms: images go through sinks and sources row by row, and no
// image-sized buffer is ever allocated, whatever a file's header claims.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "targa.hpp"
#include "test_support.hpp"

namespace {
std::atomic<std::size_t> largestAllocation{0};
}

// The replacements below pair new with malloc and delete with free, which g++ cannot see once
// it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every allocation of this test program is measured.
void* operator new(std::size_t size) {
    std::size_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace targa {
namespace {

using exi::test::Bytes;

class BytesSink : public ByteSink {
  public:
    void Write(const std::uint8_t* data, std::size_t size) override {
        bytes.append(reinterpret_cast<const char*>(data), size);
        ++writes;
    }
    Bytes bytes;
    int writes = 0;
};

Bytes Header(int type, std::uint32_t w, std::uint32_t h, int bits, int descriptor) {
    Bytes header(18, '\0');
    header[2] = static_cast<char>(type);
    header[12] = static_cast<char>(w & 0xFF);
    header[13] = static_cast<char>(w >> 8);
    header[14] = static_cast<char>(h & 0xFF);
    header[15] = static_cast<char>(h >> 8);
    header[16] = static_cast<char>(bits);
    header[17] = static_cast<char>(descriptor);
    return header;
}

std::vector<std::string> Decode(const Bytes& file, Bitmap& b) {
    return DecodeTGA(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), "x.tga", b);
}

Bytes Pixels(const Bitmap& b) {
    return Bytes(reinterpret_cast<const char*>(b.Data()), b.ByteSize());
}

TEST(TgaEncoder, RowsInPiecesGiveTheWholeFile) {
    Bitmap b;
    b.SetSize(3, 5);
    for (std::size_t i = 0; i < b.ByteSize(); ++i)
        b.Data()[i] = static_cast<std::uint8_t>(i * 3);
    BytesSink whole;
    EXPECT_EQ(WriteTGA(whole, b, 1), 18u + 60u + 26u);
    BytesSink pieces;
    TgaEncoder encoder(pieces, 3, 5, 1);
    encoder.WriteRows(b.ScanLine(0), 2);
    encoder.WriteRows(b.ScanLine(2), 1);
    encoder.WriteRows(b.ScanLine(3), 2);
    EXPECT_EQ(encoder.Finish(), 104u);
    EXPECT_EQ(pieces.bytes, whole.bytes);
    EXPECT_EQ(pieces.writes, 5);  // header, three pieces, footer: nothing gathered in memory
    Bitmap back;
    Decode(pieces.bytes, back);
    EXPECT_EQ(Pixels(back), Pixels(b));
}

TEST(TgaEncoder, RefusesWhatItCannotWrite) {
    BytesSink sink;
    EXPECT_THROW(TgaEncoder(sink, 65536, 1, 1), TgaError);
    EXPECT_THROW(TgaEncoder(sink, 1, 1, 2), TgaError);
    EXPECT_TRUE(sink.bytes.empty());
    TgaEncoder short_(sink, 1, 2, 1);
    const std::uint8_t row[4] = {};
    short_.WriteRows(row, 1);
    EXPECT_THROW(short_.Finish(), TgaError);
    EXPECT_THROW(short_.WriteRows(row, 2), TgaError);
}

// Rows come out in the file's order with their place counted from the top.
TEST(TgaDecoder, RowsInTheFilesOrder) {
    for (int descriptor : {0x00, 0x20}) {
        Bytes file = Header(2, 1, 3, 32, descriptor | 8);
        for (char r : {'a', 'b', 'c'})
            file += Bytes(4, r);
        MemorySource source(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        TgaDecoder decoder(source, "x.tga");
        std::vector<std::pair<std::uint32_t, char>> rows;
        decoder.DecodeRows([&](std::uint32_t row, const std::uint8_t* pixels) {
            rows.emplace_back(row, static_cast<char>(pixels[0]));
        });
        using Rows = std::vector<std::pair<std::uint32_t, char>>;
        EXPECT_EQ(rows, descriptor ? (Rows{{0, 'a'}, {1, 'b'}, {2, 'c'}})
                                   : (Rows{{2, 'a'}, {1, 'b'}, {0, 'c'}}));
    }
}

// As PIL, ImageMagick, GraphicsMagick and gdk-pixbuf read them: the image's pixels are taken
// and the rest of the last packet ignored, with a warning; a packet that ends early is damage.
TEST(TgaDecoder, RunLengthPacketPastTheLastPixel) {
    const Bytes grey = Header(11, 2, 2, 8, 0x20);
    struct Case {
        const char* what;
        Bytes body;
        const char* pixels;  // the four grey values, from the top left
        const char* warning;
    };
    const Case cases[] = {
        {"one raw packet of 8 (gdk-pixbuf's rle-too-many-pixels)",
         "\x07"
         "ABCDEFGH",
         "ABCD",
         "x.tga: its last run-length packet holds 4 pixels more than the image; they were "
         "ignored."},
        {"one run packet of 128",
         "\xFF"
         "Z",
         "ZZZZ",
         "x.tga: its last run-length packet holds 124 pixels more than the image; they were "
         "ignored."},
        {"a raw packet, then a run past the end",
         "\x01"
         "AB"
         "\x83"
         "C",
         "ABCC",
         "x.tga: its last run-length packet holds 2 pixels more than the image; they were "
         "ignored."},
        {"exactly the image",
         "\x83"
         "Q",
         "QQQQ", nullptr},
    };
    for (const Case& c : cases) {
        Bitmap b;
        const std::vector<std::string> warnings = Decode(grey + c.body, b);
        ASSERT_EQ(b.Width(), 2u) << c.what;
        Bytes got;
        for (std::size_t p = 0; p < 4; ++p)
            got += static_cast<char>(b.Data()[p * 4]);
        EXPECT_EQ(got, c.pixels) << c.what;
        if (c.warning) {
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << c.what;
        } else {
            EXPECT_TRUE(warnings.empty()) << c.what;
        }
    }
    for (const Bytes& ended : {Bytes("\x07"
                                     "ABCDEF"),
                               Bytes("\x07"
                                     "ABC"),
                               Bytes("\x01"
                                     "AB")}) {
        Bitmap b;
        try {
            Decode(grey + ended, b);
            ADD_FAILURE() << ended.size();
        } catch (const TgaError& e) {
            EXPECT_NE(std::string(e.what()).find("the pixel data is truncated"), std::string::npos)
                << e.what();
        }
    }
}

// A 2 MB run-length file that claims 16384 x 16384 pixels and ends early: refused after one
// pass over its packets, with no buffer larger than a few rows.
TEST(TgaDecoder, ATruncatedHugeFileAllocatesNoImage) {
    const std::uint32_t side = 16384;
    Bytes file = Header(10, side, side, 32, 0x28);
    // Runs of 128 pixels, 5 bytes each: 2 MB hold 52 million of the 268 million pixels.
    file += exi::test::Repeat(Bytes("\xFF"
                                    "abcd",
                                    5),
                              2 * 1024 * 1024 / 5);
    MemorySource source(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    largestAllocation = 0;
    try {
        TgaDecoder decoder(source, "big.tga");
        ADD_FAILURE();
    } catch (const TgaError& e) {
        EXPECT_NE(std::string(e.what()).find("the pixel data is truncated"), std::string::npos);
    }
    EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);
}

// The whole check pass and the rows of a large valid file, one row at a time.
TEST(TgaDecoder, LargeImagesStreamRowByRow) {
    const std::uint32_t side = 4096;
    Bytes file = Header(10, side, side, 32, 0x08);
    const Bytes row = exi::test::Repeat(Bytes("\xFF"
                                              "abcd",
                                              5),
                                        side / 128);
    file += exi::test::Repeat(row, side);
    MemorySource source(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    largestAllocation = 0;
    TgaDecoder decoder(source, "big.tga");
    std::uint32_t rows = 0;
    bool same = true;
    decoder.DecodeRows([&](std::uint32_t, const std::uint8_t* pixels) {
        ++rows;
        same = same && std::memcmp(pixels, "abcd", 4) == 0 &&
               std::memcmp(pixels + (side - 1) * 4, "abcd", 4) == 0;
    });
    EXPECT_EQ(rows, side);
    EXPECT_TRUE(same);
    EXPECT_LT(largestAllocation.load(), std::size_t{1} << 20);  // the image is 64 MiB
}

}  // namespace
}  // namespace targa

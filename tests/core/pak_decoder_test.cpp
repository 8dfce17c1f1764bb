/*
 * Feeds DecompressPak hand-made, generated and stored packed streams and compares the output with
 * the expected plain bytes. The hand-made ones pin down single rules of the bit stream, such as
 * where a flag word stands and how far a reference reaches. For larger inputs a second decoder,
 * UnpackLzssLiterally, is run on the same bytes, so that a disagreement shows which side is off.
 * Damaged streams must end in EPackedDataError with a message that names the fault.
 */
#include <gtest/gtest.h>

#include "pak_decoder.hpp"
#include "test_support.hpp"

namespace exi {
namespace {

using test::Bytes;
using test::Hex;

// Faults pass through as EPackedDataError, which the damage test relies on. The output length is
// whatever the decoder produced, so a comparison with the result checks the size too.
Bytes Decode(const Bytes& packed) {
    MemoryBuffer out;
    DecompressPak(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size(), out);
    return Bytes(reinterpret_cast<const char*>(out.Data()), out.Size());
}

TEST(DecompressPak, WorkedExamples) {
    // After the 8 bytes of lead and size, the flag word is 0x3000, read from its top bit: 0, 0,
    // then 1 with code 100, then 0. That is A, B, a reference of 4 + 2 = 6 bytes, and "!". The
    // distance byte 0xFE means 256 - 254 = 2 back, giving 2 + 6 + 1 = 9 bytes.
    EXPECT_EQ(Decode(Hex({0, 0, 0, 0, 9, 0, 0, 0, 0x00, 0x30, 0x41, 0x42, 0xFE, 0x21})),
              "ABABABAB!");
    // The 16th bit of the first word starts a reference; its length bits come from the second
    // word, which stands before the distance byte.
    Bytes second = Hex({0, 0, 0, 0, 19, 0, 0, 0, 0x01, 0x00}) + "abcdefghijklmno" +
                   Hex({0x00, 0x20, 0xF1, 0x7A});
    // The second word 0x2000 begins with 001, so the length is 1 + 2 = 3. Distance byte 0xF1 is
    // 241, so the copy starts 256 - 241 = 15 back, at "a".
    EXPECT_EQ(Decode(second), "abcdefghijklmnoabcz");
}

TEST(DecompressPak, EdgeCasesOfTheBitStream) {
    struct Case {
        const char* what;
        Bytes packed;
        Bytes plain;
    };
    // A size of 16 and a flag word of sixteen zero bits, which means sixteen literals.
    const Bytes head16 = Hex({0, 0, 0, 0, 16, 0, 0, 0, 0x00, 0x00});
    // In the cut case 0x7000 gives a literal and then code 110, a reference of 8 bytes, of which
    // only 3 fit into a size of 4. In the last case 0x7800 gives code 111, the longest reference:
    // 1 + 9 = 10 bytes. Both copy from bytes they have just written, so the copy must go byte by
    // byte in effect.
    const Case cases[] = {
        {"empty output reads only the first flag word", Hex({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}),
         ""},
        // Sixteen literals: the last flag is the 16th bit, so a next flag word stands before the
        // last literal and none of its bits is used.
        {"16th bit is the last flag", head16 + "abcdefghijklmno" + Hex({0xFF, 0xFF}) + "p",
         "abcdefghijklmnop"},
        {"last reference cut at the output size",
         Hex({0, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x70}) + "a" + Hex({0xFF}), "aaaa"},
        {"distance 1 repeats the last byte",
         Hex({0, 0, 0, 0, 10, 0, 0, 0, 0x00, 0x78}) + "x" + Hex({0xFF}), Bytes(10, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(c.packed), c.plain) << c.what;
    }
}

TEST(DecompressPak, DistanceOf256CopiesFromExactlyThatFarBack) {
    Bytes content = test::Pseudorandom(256, 3) + "tail";
    // 256 literals, then a reference with D = 0 and count 2: the first two bytes again.
    Bytes plain = content.substr(0, 256) + content.substr(0, 2);
    Bytes packed = test::U32(0) + test::U32(258);
    for (std::size_t word = 0; word < 16; ++word) {
        packed += Hex({0x00, 0x00});
        // Using up a word's 16th flag brings in the next word before that literal's own byte. Word
        // 1 is thus followed by literal 15 and then by literals 16 to 30.
        if (word > 0) packed += plain.substr(word * 16 - 1, 1);
        packed += plain.substr(word * 16, 15);
    }
    // Literal 255's flag was the last bit of word 15; the next word starts with the
    // reference (1, code 000), whose distance byte 0 reaches 256 back.
    packed += Hex({0x00, 0x80}) + plain.substr(255, 1) + Hex({0x00});
    EXPECT_EQ(Decode(packed), plain);
}

TEST(DecompressPak, FixturesFromAnotherEncoder) {
    for (const char* name : {"text", "random", "runs", "records", "tiny", "empty"}) {
        const std::string base = std::string(EXI_FIXTURES_DIR) + "/lzss/" + name;
        const Bytes packed = test::ReadFile(base + ".packed");
        EXPECT_EQ(Decode(packed), test::ReadFile(base + ".plain")) << name;
        // Checking the second decoder against the fixtures as well justifies using it as the
        // reference in the next test.
        EXPECT_EQ(test::UnpackLzssLiterally(packed), test::ReadFile(base + ".plain")) << name;
    }
}

TEST(DecompressPak, MatchesTheLiteralDecoderOnManyShapes) {
    std::uint32_t seed = 1;
    // The sizes sit on both sides of the 16-flag word and of the 256-byte reach, and the last ones
    // are far beyond both.
    for (std::size_t size :
         {1u, 2u, 3u, 15u, 16u, 17u, 31u, 100u, 255u, 256u, 257u, 1000u, 4096u, 65536u, 100003u}) {
        const Bytes shapes[] = {
            test::TextLike(size, seed), test::Pseudorandom(size, seed), Bytes(size, 'z'),
            test::Repeat("ab", size / 2 + 1).substr(0, size),
            test::Repeat(test::Pseudorandom(7, seed) + Bytes(5, '\0'), size / 12 + 1)
                .substr(0, size)};
        for (const auto& content : shapes) {
            Bytes packed = test::PackLzss(content);
            // The packer's output is confirmed first, so a failure on the next line points at
            // DecompressPak.
            ASSERT_EQ(test::UnpackLzssLiterally(packed), content) << size;
            ASSERT_EQ(Decode(packed), content) << size;
        }
        ++seed;
    }
}

TEST(DecompressPak, DamagedDataIsRefusedWithoutReadingOutside) {
    struct Case {
        const char* what;
        Bytes packed;
        const char* fault;
    };
    Bytes good = test::PackLzss(test::TextLike(5000, 9));
    // Reading details: 0x80 in the top size byte makes the size negative as a signed number.
    // 0x8000 as the first flag word asks for a reference while the output is still empty. In the
    // last case fifteen literals are there, but the 16th flag calls for another word and the data
    // is at its end.
    const Case cases[] = {
        {"shorter than the header", Hex({0, 0, 0, 0, 1, 0, 0, 0, 0}), "shorter than its 10-byte"},
        {"negative size", Hex({0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0}), "negative"},
        {"size beyond what the bytes hold", Hex({0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 'a'}),
         "more than the packed data can hold"},
        {"items run out", good.substr(0, good.size() / 2), "ends before the member is complete"},
        {"reference before the start", Hex({0, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x80, 0xFF}),
         "before the start of the output"},
        {"flag word missing", Hex({0, 0, 0, 0, 16, 0, 0, 0, 0, 0}) + "abcdefghijklmno",
         "ends before"},
    };
    for (const auto& c : cases) {
        try {
            Decode(c.packed);
            ADD_FAILURE() << c.what;
        } catch (const EPackedDataError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace exi

/*
 * Checks that PakEncoder produces streams that unpack to their input and are as small as the
 * format allows. Its output goes through two decoders, and its size is held against a brute-force
 * search, a slower dynamic program, greedy packers and stored fixtures. Further tests vary the
 * match finder and the block length, neither of which may change the packed size. CheckPackedForm,
 * which compares a packed form with the content it should stand for, is tried on both good and
 * altered forms.
 */
#include <gtest/gtest.h>

#include "pak_decoder.hpp"
#include "pak_encoder.hpp"
#include "test_support.hpp"

namespace exi {
namespace {

using test::Bytes;

const std::uint8_t* Ptr(const Bytes& b) {
    return reinterpret_cast<const std::uint8_t*>(b.data());
}

// Takes the encoder from the caller, so a test can send several members through one object and see
// whether state left by an earlier one leaks into the next. The lead value becomes the first four
// bytes of the form.
Bytes Pack(PakEncoder& encoder, const Bytes& content, std::uint32_t lead = 0) {
    MemoryBuffer packed;
    encoder.Compress(Ptr(content), content.size(), lead, packed);
    return Bytes(reinterpret_cast<const char*>(packed.Data()), packed.Size());
}

// Starts from a new encoder, so the result depends on the content and lead alone and can serve as
// the reference for reused encoders.
Bytes Pack(const Bytes& content, std::uint32_t lead = 0) {
    PakEncoder encoder;
    return Pack(encoder, content, lead);
}

Bytes Decode(const Bytes& packed) {
    MemoryBuffer out;
    DecompressPak(Ptr(packed), packed.size(), out);
    return Bytes(reinterpret_cast<const char*>(out.Data()), out.Size());
}

// Shapes that exercise literals, short and long references, overlaps and flag-word edges.
std::vector<std::pair<std::string, Bytes>> Shapes(std::size_t size, std::uint32_t seed) {
    Bytes alphabet3 = test::Pseudorandom(size, seed);
    // The cast to unsigned char comes before the remainder because char may be signed. Byte 200
    // gives 200 % 3 = 2, hence 'c'; as the signed value -56 the remainder would be -2 and the
    // letter would fall below 'a'.
    for (auto& c : alphabet3)
        c = static_cast<char>('a' + static_cast<unsigned char>(c) % 3);
    // A period of 256 can still be reached by a reference, while one of 257 is just too far. Where
    // a pattern is repeated, one extra copy is made and then cut, so the result has exactly the
    // wanted size, including 0.
    return {
        {"text", test::TextLike(size, seed)},
        {"random", test::Pseudorandom(size, seed)},
        {"run", Bytes(size, 'z')},
        {"ab", test::Repeat("ab", size / 2 + 1).substr(0, size)},
        {"records",
         test::Repeat(test::Pseudorandom(7, seed) + Bytes(5, '\0'), size / 12 + 1).substr(0, size)},
        {"three letters", alphabet3},
        {"period 256", test::Repeat(test::Pseudorandom(256, seed), size / 256 + 1).substr(0, size)},
        {"period 257", test::Repeat(test::Pseudorandom(257, seed), size / 257 + 1).substr(0, size)},
    };
}

TEST(PakEncoder, RoundTripsThroughTheDecoder) {
    struct Case {
        const char* what;
        Bytes content;
    };
    // Literal runs of 15, 16 and 17 put the end of the data before, on and after the last flag of
    // the first word. The "abc" case places a reference's flag in the 16th bit and its length code
    // in the next word.
    const Case cases[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"two bytes", "xx"},
        {"run of 1000", Bytes(1000, 'a')},
        {"run of zero bytes", Bytes(4097, '\0')},
        {"alternating runs", test::Repeat(Bytes(9, 'a') + Bytes(10, 'b'), 300)},
        {"text", test::TextLike(70000, 5)},
        {"random", test::Pseudorandom(70000, 5)},
        {"2 MiB of text", test::TextLike(2u << 20, 7)},
        {"2 MiB of random", test::Pseudorandom(2u << 20, 7)},
        {"15 literals", "abcdefghijklmno"},
        {"16 literals", "abcdefghijklmnop"},
        {"17 literals", "abcdefghijklmnopq"},
        {"reference splitting a flag word", Bytes("abcdefghijklmno") + "abc" + "z"},
        {"exactly 256 back", test::Pseudorandom(256, 3) + test::Pseudorandom(256, 3).substr(0, 9)},
        {"257 back is out of reach",
         test::Pseudorandom(257, 4) + test::Pseudorandom(257, 4).substr(0, 9)},
    };
    PakEncoder shared;  // its tables carry over from member to member
    for (const auto& c : cases) {
        const Bytes packed = Pack(c.content, 0x04030201);
        EXPECT_EQ(Decode(packed), c.content) << c.what;
        EXPECT_EQ(test::UnpackLzssLiterally(packed), c.content) << c.what;
        // The lead is stored low byte first, so 0x04030201 reads 1, 2, 3, 4. The unpacked size
        // follows at offset 4.
        EXPECT_EQ(packed.substr(0, 4), test::Hex({1, 2, 3, 4})) << c.what;
        EXPECT_EQ(test::U32At(packed, 4), c.content.size()) << c.what;
        // Byte equality with a new encoder's output, not just an equal size: what the shared
        // encoder keeps from earlier members must not influence the parse.
        EXPECT_EQ(Pack(shared, c.content, 0x04030201), packed) << c.what;
        MemoryBuffer scratch;
        EXPECT_NO_THROW(
            CheckPackedForm(Ptr(packed), packed.size(), Ptr(c.content), c.content.size(), scratch))
            << c.what;
    }
}

// The two match finders find the same longest matches, so the parse and its size are the same;
// the distances may differ where several reach as far. Sizes around the 256-byte window and
// the nine-byte cap, and members one after the other through one encoder of each.
TEST(PakEncoder, BothMatchFindersGiveTheSameSize) {
    // The first argument is the block length. 1 << 18 is 262144, more than the largest member
    // here, so each member is parsed as one block and only the match finder differs.
    PakEncoder fastest(1u << 18, PakEncoder::MatchFinder::kFastest);
    PakEncoder chains(1u << 18, PakEncoder::MatchFinder::kHashChains);
    for (const std::size_t size : {1u, 2u, 9u, 10u, 255u, 256u, 257u, 300u, 5000u, 70000u}) {
        for (const auto& [shape, content] : Shapes(size, static_cast<std::uint32_t>(size))) {
            const Bytes a = Pack(fastest, content);
            const Bytes b = Pack(chains, content);
            // Only sizes are compared, since equally long matches at different distances give
            // different bytes.
            EXPECT_EQ(a.size(), b.size()) << shape << ", " << size << " bytes";
            EXPECT_EQ(Decode(a), content) << shape << ", " << size << " bytes";
        }
    }
    // An empty member, as a rebuild hands it over: from a buffer that holds nothing at all.
    for (PakEncoder* encoder : {&fastest, &chains}) {
        MemoryBuffer packed;
        // With size 0 the null pointer must not be read, and the result must still be a complete
        // form that decodes to nothing.
        encoder->Compress(nullptr, 0, 0, packed);
        EXPECT_EQ(Decode(Bytes(reinterpret_cast<const char*>(packed.Data()), packed.Size())), "");
    }
    // Small alphabets give matches of every length at many distances at once.
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        // Lengths run from 7 to 1400 bytes, and the remainder below leaves one to four distinct
        // byte values. Seed 4 gives 1 + 0 = 1 value, a run of zero bytes; seed 3 gives four.
        Bytes content = test::Pseudorandom(seed * 7 % 1500, seed);
        for (auto& c : content)
            c = static_cast<char>(static_cast<unsigned char>(c) % (1 + seed % 4));
        EXPECT_EQ(Pack(fastest, content).size(), Pack(chains, content).size()) << "seed " << seed;
    }
}

TEST(PakEncoder, SmallestSizeOverEveryParseOnSmallInputs) {
    std::uint32_t seed = 1;
    for (std::size_t size = 0; size <= 40; ++size) {
        // The seed is advanced once per size, so the shapes of one size share a seed and different
        // sizes get different data.
        for (const auto& [shape, content] : Shapes(size, seed++)) {
            const Bytes packed = Pack(content);
            ASSERT_EQ(Decode(packed), content) << shape << " " << size;
            // Decoding is checked first because a size says nothing about a form that does not
            // unpack. Equality is wanted here: a larger form means a missed parse, and a smaller
            // one means the two sides count differently.
            ASSERT_EQ(packed.size(), test::BruteForcePackedSize(content)) << shape << " " << size;
        }
    }
}

TEST(PakEncoder, SameSizeAsTheUnprunedDynamicProgram) {
    std::uint32_t seed = 100;
    // Beyond the sizes of the brute-force test, up to several times the 256-byte window, the
    // slower program takes over as the yardstick.
    for (std::size_t size : {61u, 255u, 256u, 257u, 1000u, 4099u}) {
        for (const auto& [shape, content] : Shapes(size, seed++)) {
            const Bytes packed = Pack(content);
            ASSERT_EQ(Decode(packed), content) << shape << " " << size;
            ASSERT_EQ(packed.size(), test::SlowOptimalPackedSize(content)) << shape << " " << size;
        }
    }
}

// A member longer than the parse's block is walked back block by block from checkpoints: the
// same parse as when every profile is kept.
TEST(PakEncoder, BlockByBlockGivesTheSameParse) {
    std::uint32_t seed = 300;
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 33u, 100u, 257u, 1000u, 3001u}) {
        for (const auto& [shape, content] : Shapes(size, seed++)) {
            const Bytes whole = Pack(content);
            // A block of 1 forces a boundary at every position, 16 and 48 fall on multiples of the
            // flag-word length, and 1024 splits only the 3001-byte members. The bytes must equal
            // those of the default encoder, not only the size.
            for (std::uint32_t block : {1u, 16u, 48u, 1024u}) {
                PakEncoder blockwise(block);
                ASSERT_EQ(Pack(blockwise, content), whole) << shape << " " << size << " " << block;
            }
            // The slow program is run up to 1000 bytes. For 3001 the test rests on the equality
            // between block lengths.
            if (size <= 1000) {
                ASSERT_EQ(whole.size(), test::SlowOptimalPackedSize(content))
                    << shape << " " << size;
            }
        }
    }
}

TEST(PakEncoder, NeverLargerThanGreedyEncoders) {
    std::uint32_t seed = 200;
    // The sums are needed because the checks for single shapes allow equality. An encoder that
    // merely parsed greedily could pass those, but not the strict comparison at the end.
    std::size_t optimal = 0;
    std::size_t greedy = 0;
    for (std::size_t size : {10u, 100u, 1000u, 5000u, 30000u}) {
        for (const auto& [shape, content] : Shapes(size, seed++)) {
            const std::size_t packed = Pack(content).size();
            const Bytes longest = test::PackGreedy(content);
            // Makes sure the greedy form is valid, since a broken one could make the size
            // comparison meaningless.
            ASSERT_EQ(Decode(longest), content) << shape << " " << size;
            EXPECT_LE(packed, longest.size()) << shape << " " << size;
            EXPECT_LE(packed, test::PackLzss(content).size()) << shape << " " << size;
            optimal += packed;
            greedy += longest.size();
        }
    }
    EXPECT_LT(optimal, greedy);  // strictly smaller somewhere
}

TEST(PakEncoder, FixturesFromAnotherEncoder) {
    for (const char* name : {"text", "random", "runs", "records", "tiny", "empty"}) {
        const std::string base = std::string(EXI_FIXTURES_DIR) + "/lzss/" + name;
        const Bytes content = test::ReadFile(base + ".plain");
        const Bytes theirs = test::ReadFile(base + ".packed");
        const Bytes ours = Pack(content);
        EXPECT_EQ(Decode(ours), content) << name;
        // The bytes may differ, because two encoders can choose different parses; only being
        // larger would be wrong.
        EXPECT_LE(ours.size(), theirs.size()) << name;
    }
}

TEST(PakEncoder, AFormThatDoesNotUnpackToTheContentIsRefused) {
    const Bytes content = test::TextLike(3000, 9);
    const Bytes packed = Pack(content);
    struct Case {
        const char* what;
        Bytes packed;
        Bytes content;
    };
    Bytes flipped = packed;
    // Offset 10 is the first item: 8 bytes of lead and size, then the 2-byte flag word. With
    // nothing written yet there is nothing to refer back to. The stream keeps its structure and
    // only the decoded byte changes.
    flipped[10] ^= 0x40;  // the first item is always a literal
    Bytes otherSize = packed;
    // Raises the stated size from 3000 to 3001. The low byte of 3000 is 0xB8, so adding one needs
    // no carry into the next byte.
    otherSize[4] = static_cast<char>(otherSize[4] + 1);
    // Some forms fail while being decoded and others decode but do not match. With the shorter
    // content the first 2999 bytes agree, so only a comparison of the lengths can catch it. Both
    // groups must end in EPackingError.
    const Case cases[] = {
        {"a changed literal", flipped, content},
        {"cut short", packed.substr(0, packed.size() - 3), content},
        {"another size", otherSize, content},
        {"other content", packed, test::TextLike(3000, 10)},
        {"shorter content", packed, content.substr(0, 2999)},
        {"no header", packed.substr(0, 6), content},
    };
    for (const auto& c : cases) {
        MemoryBuffer scratch;
        EXPECT_THROW(CheckPackedForm(Ptr(c.packed), c.packed.size(), Ptr(c.content),
                                     c.content.size(), scratch),
                     EPackingError)
            << c.what;
    }
}

}  // namespace
}  // namespace exi

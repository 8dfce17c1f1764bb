// `exi insert --pack`, through the real program on real files.
#include <gtest/gtest.h>

#include <cstdio>

#include "pak_decoder.hpp"
#include "pak_encoder.hpp"
#include "shell.hpp"
#include "test_support.hpp"

namespace {

using exi::test::Bytes;
using exi::test::PakMember;
using exi::test::Q;
using exi::test::ReadFile;
using exi::test::RemoveTree;
using exi::test::TempDir;
using exi::test::U32;
using exi::test::WriteFile;

// Runs exi with args and checks its exit status; what it printed goes with a failure.
void ExpectExi(const std::string& args, int status) {
    const exi::test::Result result =
        exi::test::Shell(Q(exi::test::HostPath(EXI_BINARY)) + " " + args + " 2>&1");
    EXPECT_EQ(result.status, status) << "exi " << args << "\n" << result.output;
}

// The engine's packed form of content, with lead in bytes 0 to 3.
Bytes Packed(const Bytes& content, std::uint32_t lead) {
    exi::PakEncoder encoder;
    exi::MemoryBuffer packed;
    encoder.Compress(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), lead,
                     packed);
    return Bytes(reinterpret_cast<const char*>(packed.Data()), packed.Size());
}

// Another encoder's packed form with lead in bytes 0 to 3; lead ~0u puts its own size there.
Bytes OldPacked(const Bytes& content, std::uint32_t lead) {
    Bytes packed = exi::test::PackLzss(content);
    packed.replace(0, 4, U32(lead == ~0u ? static_cast<std::uint32_t>(packed.size()) : lead));
    return packed;
}

PakMember PackedAs(const Bytes& name, const Bytes& stored, const Bytes& content) {
    return {name, stored, static_cast<std::int32_t>(content.size()), true};
}

class PackTest : public ::testing::Test {
  protected:
    // Extracts old into out, puts each (file name, content) over its extracted file, and
    // rebuilds into new with the given options; the new archive's bytes.
    Bytes Rebuild(const Bytes& old, const std::vector<std::pair<std::string, Bytes>>& edits,
                  const std::vector<std::string>& removed, const std::string& options) {
        WriteFile(dir / "d.pak", old);
        RemoveTree(dir / "out");
        RemoveTree(dir / "new");
        ExpectExi("extract -q -o " + Q(dir / "out") + " " + Q(dir / "d.pak"), 0);
        for (const auto& [file, content] : edits)
            WriteFile(dir / ("out/d.pak/" + file), content);
        for (const auto& file : removed)
            std::remove((dir / ("out/d.pak/" + file)).c_str());
        ExpectExi(
            "insert " + options + " -q -o " + Q(dir / "new") + " " + Q(dir / "out/result.log"), 0);
        return ReadFile(dir / "new/d.pak");
    }

    // What the new archive's members extract to.
    Bytes Extracted(const std::string& file) {
        RemoveTree(dir / "again");
        ExpectExi("extract -q -o " + Q(dir / "again") + " " + Q(dir / "new/d.pak"), 0);
        return ReadFile(dir / ("again/d.pak/" + file));
    }

    TempDir dir;
};

TEST_F(PackTest, ReplacedPackedMembersArePackedAgainWhenSmaller) {
    const Bytes text = exi::test::TextLike(40000, 1);
    const Bytes edited = exi::test::TextLike(52000, 2);
    const Bytes noise = exi::test::Pseudorandom(3000, 3);
    const Bytes kept = exi::test::TextLike(9000, 4);
    const Bytes plain = exi::test::TextLike(7000, 5);
    const Bytes old = exi::test::BuildPak({
        PackedAs("t.txt", OldPacked(text, 0), text),
        PackedAs("r.bin", OldPacked(kept, 0), kept),
        {"p.txt", plain},
        PackedAs("k.txt", OldPacked(kept, 0), kept),
    });
    // t.txt edited, r.bin now incompressible, p.txt as extracted, k.txt's file gone.
    const std::vector<std::pair<std::string, Bytes>> edits = {{"TXT/t.txt", edited},
                                                              {"BIN/r.bin", noise}};
    const Bytes rebuilt = Rebuild(old, edits, {"TXT/k.txt"}, "--pack");
    const Bytes packedEdit = Packed(edited, 0);
    ASSERT_LT(packedEdit.size(), edited.size());
    EXPECT_EQ(rebuilt, exi::test::BuildPak({
                           PackedAs("t.txt", packedEdit, edited),
                           {"r.bin", noise},
                           {"p.txt", plain},
                           PackedAs("k.txt", OldPacked(kept, 0), kept),
                       }));
    EXPECT_EQ(Extracted("TXT/t.txt"), edited);
    EXPECT_EQ(Extracted("BIN/r.bin"), noise);
    EXPECT_EQ(Extracted("TXT/p.txt"), plain);
    EXPECT_EQ(Extracted("TXT/k.txt"), kept);

    // Without --pack every replaced member is stored plain, as before.
    const Bytes plainRebuild = Rebuild(old, edits, {"TXT/k.txt"}, "");
    EXPECT_EQ(plainRebuild, exi::test::BuildPak({
                                {"t.txt", edited},
                                {"r.bin", noise},
                                {"p.txt", plain},
                                PackedAs("k.txt", OldPacked(kept, 0), kept),
                            }));
    EXPECT_EQ(plainRebuild.size() - rebuilt.size(), edited.size() - packedEdit.size());
}

// A packed member whose file was emptied: nothing to pack, stored plain and empty.
TEST_F(PackTest, AnEmptiedPackedMemberIsStoredEmpty) {
    const Bytes text = exi::test::TextLike(5000, 6);
    const Bytes old = exi::test::BuildPak({PackedAs("t.txt", OldPacked(text, 0), text)});
    const Bytes rebuilt = Rebuild(old, {{"TXT/t.txt", ""}}, {}, "--pack");
    EXPECT_EQ(rebuilt, exi::test::BuildPak({{"t.txt", ""}}));
    EXPECT_EQ(Extracted("TXT/t.txt"), "");
}

TEST_F(PackTest, TheFirstFourBytesFollowTheOldArchive) {
    const Bytes a = exi::test::TextLike(5000, 6);
    const Bytes b = exi::test::TextLike(6000, 7);
    const Bytes edited = exi::test::TextLike(8000, 8);
    const auto newSize = static_cast<std::uint32_t>(Packed(edited, 0).size());
    struct Case {
        const char* what;
        std::uint32_t leadA;  // ~0u: its own PackedSize
        std::uint32_t leadB;
        bool bPacked;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"the same four bytes in every packed member", 0x44434241, 0x44434241, true, 0x44434241},
        {"every packed member its own PackedSize", ~0u, ~0u, true, newSize},
        {"neither: the original member's bytes", 7, 0x09000000, true, 7},
        {"one packed member, its PackedSize there", ~0u, 0, false, newSize},
        {"one packed member, other bytes", 0x01020304, 0, false, 0x01020304},
    };
    for (const auto& c : cases) {
        const PakMember second =
            c.bPacked ? PackedAs("b.txt", OldPacked(b, c.leadB), b) : PakMember{"b.txt", b};
        const Bytes rebuilt =
            Rebuild(exi::test::BuildPak({PackedAs("a.txt", OldPacked(a, c.leadA), a), second}),
                    {{"TXT/a.txt", edited}}, {"TXT/b.txt"}, "--pack");
        EXPECT_EQ(rebuilt, exi::test::BuildPak(
                               {PackedAs("a.txt", Packed(edited, c.expected), edited), second}))
            << c.what;
        EXPECT_EQ(Extracted("TXT/a.txt"), edited) << c.what;
    }
}

// With --only-changed the members are packed one by one as the rebuild reaches them, instead
// of ahead on worker threads: the same archive.
TEST_F(PackTest, WithOnlyChangedUneditedMembersStayAsTheyWere) {
    const Bytes a = exi::test::TextLike(12000, 11);
    const Bytes b = exi::test::TextLike(13000, 12);
    const Bytes edited = exi::test::TextLike(15000, 13);
    const Bytes old = exi::test::BuildPak(
        {PackedAs("a.txt", OldPacked(a, 0), a), PackedAs("b.txt", OldPacked(b, 0), b)});
    const Bytes expected = exi::test::BuildPak(
        {PackedAs("a.txt", Packed(edited, 0), edited), PackedAs("b.txt", OldPacked(b, 0), b)});
    EXPECT_EQ(Rebuild(old, {{"TXT/a.txt", edited}}, {}, "--only-changed --pack"), expected);
    EXPECT_EQ(Rebuild(old, {{"TXT/a.txt", edited}}, {"TXT/b.txt"}, "--pack"), expected);
}

// Many members packed ahead: the archive is the one packing them one by one gives, and a
// replacement that cannot be read fails the run and leaves no archive.
TEST_F(PackTest, ManyMembersPackedAheadInOrder) {
    std::vector<PakMember> members;
    std::vector<PakMember> expected;
    std::vector<std::pair<std::string, Bytes>> edits;
    for (std::uint32_t i = 0; i < 60; ++i) {
        const Bytes name = "m" + std::to_string(i) + ".txt";
        const Bytes content = exi::test::TextLike(500 + 97 * i, i);
        const Bytes edited = i % 3 == 0 ? exi::test::Pseudorandom(300 + i, i)
                                        : exi::test::TextLike(700 + 89 * i, 100 + i);
        members.push_back(PackedAs(name, OldPacked(content, 0x11223344), content));
        if (i % 5 == 4) {
            expected.push_back(members.back());  // its file removed: kept
            continue;
        }
        edits.push_back({"TXT/" + name, edited});
        const Bytes packed = Packed(edited, 0x11223344);
        expected.push_back(packed.size() < edited.size() ? PackedAs(name, packed, edited)
                                                         : PakMember{name, edited});
    }
    std::vector<std::string> removed;
    for (std::uint32_t i = 4; i < 60; i += 5)
        removed.push_back("TXT/m" + std::to_string(i) + ".txt");
    // The default packs on every core, -j 1 in turn, -j 3 on three: one archive.
    for (const char* options : {"--pack", "--pack -j 1", "--pack -j 3"}) {
        EXPECT_EQ(Rebuild(exi::test::BuildPak(members), edits, removed, options),
                  exi::test::BuildPak(expected))
            << options;
    }

    // A folder where member 30's file was: it cannot be opened as a file.
    RemoveTree(dir / "new");
    std::remove((dir / "out/d.pak/TXT/m30.txt").c_str());
    exi::test::MakeDirs(dir / "out/d.pak/TXT/m30.txt");
    ExpectExi("insert --pack -q -o " + Q(dir / "new") + " " + Q(dir / "out/result.log"), 1);
    EXPECT_FALSE(exi::test::Exists(dir / "new/d.pak"));
}

// A member too large to be packed ahead is packed by the rebuild itself, between the others.
TEST_F(PackTest, ALargeMemberIsPackedInItsTurn) {
    const Bytes small = exi::test::TextLike(3000, 21);
    const Bytes large = exi::test::TextLike((5u << 20) + 17, 22);
    const Bytes old = exi::test::BuildPak({PackedAs("a.txt", OldPacked(small, 0), small),
                                           PackedAs("big.txt", OldPacked(small, 0), small),
                                           PackedAs("c.txt", OldPacked(small, 0), small)});
    const Bytes edited = exi::test::TextLike(4000, 23);
    EXPECT_EQ(Rebuild(old, {{"TXT/a.txt", edited}, {"TXT/big.txt", large}, {"TXT/c.txt", edited}},
                      {}, "--pack"),
              exi::test::BuildPak({PackedAs("a.txt", Packed(edited, 0), edited),
                                   PackedAs("big.txt", Packed(large, 0), large),
                                   PackedAs("c.txt", Packed(edited, 0), edited)}));
    EXPECT_EQ(Extracted("TXT/big.txt"), large);
}

TEST_F(PackTest, PackIsAnOptionOfInsertOnly) {
    WriteFile(dir / "d.pak", exi::test::BuildPak({{"p.txt", "plain"}}));
    ExpectExi("extract --pack -o " + Q(dir / "out") + " " + Q(dir / "d.pak"), 2);
    ExpectExi("list --pack " + Q(dir / "d.pak"), 2);
}

}  // namespace

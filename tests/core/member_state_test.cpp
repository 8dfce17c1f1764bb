/*
 * Checks how member states are counted and put into a summary line, and how a file is compared
 * with the member stored in a container. The comparison tests write both to disk, describe the
 * member by offset, stored size and a packed flag, and ask ContentComparer. Plain members are
 * compared by their stored bytes, packed ones by their unpacked content. One comparer serves all
 * calls of a test, so state left over from one comparison would spoil the next.
 */
#include <gtest/gtest.h>

#include "member_state.hpp"
#include "pak_decoder.hpp"
#include "test_support.hpp"

namespace exi {
namespace {

using test::Bytes;
using test::TempDir;
using test::WriteFile;

TEST(MemberState, NumbersAndSummaryLines) {
    struct Case {
        std::uint64_t n;
        const char* text;
    };
    // The values stand around the points where a comma is added: 999 has none, 1000 the first,
    // 1234567 two. 1000 and 100000 also need the zeros inside a group kept.
    for (Case c : {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"}, Case{9997, "9,997"},
                   Case{1234567, "1,234,567"}, Case{100000, "100,000"}}) {
        EXPECT_EQ(GroupedNumber(c.n), c.text);
    }
    BlockTally tally;
    for (int i = 0; i < 3; ++i)
        tally.Count(MemberState::kChanged);
    for (int i = 0; i < 9997; ++i)
        tally.Count(MemberState::kUnchanged);
    // With true, changed and unchanged are told apart; with false they become one number, 3 +
    // 9,997 = 10,000 replaced. Kept is shown even at 0, while mismatch and unreadable appear only
    // once they have been counted.
    EXPECT_EQ(SummaryLine("data.pak", tally, true), "data.pak: 3 changed, 9,997 unchanged, 0 kept");
    EXPECT_EQ(SummaryLine("data.pak", tally, false), "data.pak: 10,000 replaced, 0 kept");
    tally.Count(MemberState::kKept);
    tally.Count(MemberState::kMismatch);
    tally.Count(MemberState::kUnreadable);
    tally.Count(MemberState::kUnreadable);
    EXPECT_EQ(SummaryLine("s.mip", tally, true),
              "s.mip: 3 changed, 9,997 unchanged, 1 kept, 1 mismatch, 2 unreadable");
    for (MemberState s : {MemberState::kChanged, MemberState::kUnchanged, MemberState::kKept,
                          MemberState::kMismatch, MemberState::kUnreadable}) {
        EXPECT_FALSE(StateName(s).empty());
    }
}

class ComparerTest : public ::testing::Test {
  protected:
    // The container holds `stored` after a few bytes of something else.
    FileStream Container(const Bytes& stored) {
        // "lead" puts the member at offset 4, which the tests pass on. "tail" follows it, so
        // reading past the member's end would give real bytes and not the end of the file.
        WriteFile(dir / "c.bin", "lead" + stored + "tail");
        return FileStream::OpenRead(dir / "c.bin");
    }
    // Like Container, this writes to the same path on each call, so a stream from an earlier call
    // should not be read after the next one.
    FileStream File(const Bytes& content) {
        WriteFile(dir / "f.bin", content);
        return FileStream::OpenRead(dir / "f.bin");
    }
    TempDir dir;
    ContentComparer comparer;
};

TEST_F(ComparerTest, PlainContentIsComparedByteForByteAcrossBlocks) {
    // Two full blocks and 1000 bytes more leave room for a difference in the first block, in the
    // second and in the partial last one.
    const std::size_t big = ContentComparer::kBlockSize * 2 + 1000;
    const Bytes content = test::Pseudorandom(big, 4);
    struct Case {
        Bytes file;
        bool same;
    };
    Bytes lastByte = content;
    lastByte.back() ^= 1;
    Bytes firstByte = content;
    firstByte.front() ^= 1;
    Bytes secondBlock = content;
    secondBlock[ContentComparer::kBlockSize + 7] ^= 0x40;
    // The cut and the extended file agree with the member as far as both go, so only the length
    // tells them apart.
    for (const Case& c : {Case{content, true}, Case{lastByte, false}, Case{firstByte, false},
                          Case{secondBlock, false}, Case{content.substr(0, big - 1), false},
                          Case{content + "x", false}, Case{"", false}}) {
        FileStream container = Container(content);
        FileStream file = File(c.file);
        const StoredMember m{0, "m", 4, content.size(), false};
        EXPECT_EQ(comparer.SameContent(file, container, m), c.same) << c.file.size();
        EXPECT_EQ(comparer.ContentSize(container, m), content.size());
    }
    FileStream container = Container("");
    FileStream empty = File("");
    // Two empty contents are equal: reading zero bytes must not count as a difference.
    EXPECT_TRUE(comparer.SameContent(empty, container, {0, "m", 4, 0, false}));
}

TEST_F(ComparerTest, CopyingAFileComparesItOnTheWay) {
    const Bytes content = test::Pseudorandom(ContentComparer::kBlockSize * 2 + 5, 6);
    Bytes late = content;
    // The difference sits in the second block, when one equal block has already gone out; the copy
    // has to go on to the end all the same.
    late[ContentComparer::kBlockSize + 1] ^= 4;
    struct Case {
        Bytes file;
        bool same;
    };
    for (const Case& c : {Case{content, true}, Case{late, false}, Case{content + "more", false},
                          Case{content.substr(3), false}}) {
        FileStream container = Container(content);
        FileStream file = File(c.file);
        FileStream out = FileStream::Create(dir / "out.bin");
        // The copy goes to the current position of the output, so these four bytes must still
        // stand in front of it.
        out.WriteExact("head", 4);
        EXPECT_EQ(comparer.CopyComparing(file, container, 4, content.size(), out), c.same);
        out.Close();
        // The file's bytes go out whatever the answer.
        EXPECT_EQ(test::ReadFile(dir / "out.bin"), "head" + c.file) << c.file.size();
    }
}

TEST_F(ComparerTest, PackedMembersAreComparedByTheirUnpackedContent) {
    const Bytes content = test::TextLike(300000, 9);
    const Bytes packed = test::PackLzss(content);
    Bytes edited = content;
    // Picks a letter that is certain to differ from the one already there.
    edited[250000] = edited[250000] == 'q' ? 'r' : 'q';
    struct Case {
        Bytes file;
        bool same;
    };
    // The last file equals the stored bytes exactly and still counts as different, because the
    // unpacked content is what a member's file should hold.
    for (const Case& c : {Case{content, true}, Case{edited, false}, Case{content.substr(1), false},
                          Case{packed, false}}) {
        FileStream container = Container(packed);
        FileStream file = File(c.file);
        const StoredMember m{0, "m", 4, packed.size(), true};
        EXPECT_EQ(comparer.SameContent(file, container, m), c.same) << c.file.size();
        EXPECT_EQ(comparer.ContentSize(container, m), content.size());
    }
}

TEST_F(ComparerTest, DamagedPackedDataIsReportedNotCompared) {
    // The example member with its back reference moved before the start of the output.
    const Bytes damaged = test::Hex({0, 0, 0, 0, 9, 0, 0, 0, 0x00, 0x30, 0x41, 0x42, 0x00, 0x21});
    FileStream container = Container(damaged);
    // Nine bytes, the very size the header gives, so the lengths cannot settle the answer: the
    // data has to be unpacked, and the damage must come out as an exception and not as
    // "different".
    FileStream file = File("ABABABAB!");
    const StoredMember m{0, "m", 4, damaged.size(), true};
    EXPECT_THROW(comparer.SameContent(file, container, m), EPackedDataError);
    // The size is taken from the header, so it is known even when the body cannot be unpacked.
    EXPECT_EQ(comparer.ContentSize(container, m), 9u);
    // A header that says nothing sensible has no size.
    FileStream shortOne = Container(test::Hex({0, 0, 0}));
    // Three bytes are too few for a header; the answer is then "no size", without an exception.
    EXPECT_EQ(comparer.ContentSize(shortOne, {0, "m", 4, 3, true}), std::nullopt);
}

}  // namespace
}  // namespace exi

/*
 * Runs PAK archives through extraction, listing and rebuilding, with expected archives spelled out
 * byte by byte or made by BuildPak. An archive is the members' stored bytes, an entry count, the
 * directory entries, optional further bytes, and last the offset of the count. A rebuild reads a
 * log whose paths are matched to the members by position: a file that exists replaces its member
 * and is stored plain, a missing one leaves the member's stored bytes in use. The remaining tests
 * feed in damaged or odd directories and target folders that collide with the archive.
 */
#include <gtest/gtest.h>

#include "engine_run.hpp"
#include "pak.hpp"

namespace exi {
namespace {

using test::BuildPak;
using test::Bytes;
using test::EngineRun;
using test::ErrorOf;
using test::Hex;
using test::ReadFile;
using test::TempDir;
using test::U32;
using test::WriteFile;

// The two-member example archive: a.txt plain, b.bin packed.
const Bytes kPackedB = Hex({0, 0, 0, 0, 9, 0, 0, 0, 0x00, 0x30, 0x41, 0x42, 0xFE, 0x21});
// Layout: "abc" at 0, the packed member at 3, the count at 17, entry 0 at 21, entry 1 at 43, the
// directory offset at 65, 69 bytes in all. An entry is offset, size, packed size and name length,
// four bytes each, then the name with its zero byte. A packed size of 0 marks a plain member. The
// damage test patches these positions, so a change here has to be carried over there.
Bytes ExampleArchive() {
    return Bytes("abc") + kPackedB + U32(2) + U32(0) + U32(3) + U32(0) + U32(6) +
           Bytes("a.txt", 6) + U32(3) + U32(9) + U32(14) + U32(6) + Bytes("b.bin", 6) + U32(17);
}

class PakTest : public ::testing::Test {
  protected:
    // Extraction goes to out/ and rebuilding to new/. They are kept apart because extraction makes
    // a folder with the archive's name, which would block the rebuilt file.
    void SetUp() override {
        test::MakeDirs(dir / "out");
        test::MakeDirs(dir / "new");
    }
    // Writes the log an extraction would leave, with paths chosen by the test, and returns its
    // path for Insert. Give one entry per member in directory order; a path that does not exist
    // means that the member is kept. A second call in the same test overwrites run.log.
    std::string Log(const std::vector<std::string>& entries, const char* archive = "data.pak") {
        std::vector<std::string> lines = {"#Format: PAK", "#Source: " + (dir / archive)};
        lines.insert(lines.end(), entries.begin(), entries.end());
        WriteFile(dir / "run.log", test::Crlf(lines));
        return dir / "run.log";
    }
    TempDir dir;
};

TEST_F(PakTest, ExampleArchiveExtractsAndRebuildsByteForByte) {
    ASSERT_EQ(ExampleArchive().size(), 69u);
    WriteFile(dir / "data.pak", ExampleArchive());
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    const std::string folder = dir / "out/data.pak";
    EXPECT_EQ(ReadFile(folder + "/TXT/a.txt"), "abc");
    EXPECT_EQ(ReadFile(folder + "/BIN/b.bin"), "ABABABAB!");
    EXPECT_EQ(ReadFile(dir / "out/result.log"),
              test::Crlf({"#Format: PAK", "#Source: " + (dir / "data.pak"), folder + "/TXT/a.txt",
                          folder + "/BIN/b.bin"}));
    // The counter goes from 0 up to the two members, then back to 0, and the status text is
    // cleared at the end.
    EXPECT_EQ(run.status.extracted, (std::vector<std::string>{"Extracted: 0", "Extracted: 1",
                                                              "Extracted: 2", "Extracted: 0", ""}));

    // A five-byte a.txt and no b.bin: 71 bytes, b.bin's packed bytes unchanged.
    WriteFile(dir / "a5.txt", "12345");
    EngineRun edit;
    edit.Insert(dir / "new", {Log({dir / "a5.txt", "/none/b.bin"})});
    // With a.txt two bytes longer, b.bin moves from offset 3 to 5 and the directory from 17 to 19.
    // Size 9 and packed size 14 stay, because the packed bytes are copied as they are.
    const Bytes expected = Bytes("12345") + kPackedB + U32(2) + U32(0) + U32(5) + U32(0) + U32(6) +
                           Bytes("a.txt", 6) + U32(5) + U32(9) + U32(14) + U32(6) +
                           Bytes("b.bin", 6) + U32(19);
    EXPECT_EQ(ReadFile(dir / "new/data.pak"), expected);
    EXPECT_EQ(expected.size(), 71u);

    // No file present: the same 69 bytes.
    EngineRun none;
    // Only the count and order of the entries matter here; names in the log need not match the
    // member names.
    none.Insert(dir / "new", {Log({"/none/a", "/none/b"})});
    EXPECT_EQ(ReadFile(dir / "new/data.pak"), ExampleArchive());
}

TEST_F(PakTest, RebuildAfterFullExtractionStoresEveryMemberPlain) {
    const Bytes content = test::TextLike(20000, 4);
    WriteFile(dir / "data.pak",
              BuildPak({test::PackedMember("Long.TXT", content), {"x.bin", "xyz"}},
                       "extra-after-entries"));
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    // The name is lowercased on disk, while the rebuilt directory below still says "Long.TXT".
    EXPECT_EQ(ReadFile(dir / "out/data.pak/TXT/long.txt"), content);
    EngineRun insert;
    insert.Insert(dir / "new", {dir / "out/result.log"});
    // The packed member comes back plain, and the bytes between the last entry and the directory
    // offset are carried along.
    EXPECT_EQ(ReadFile(dir / "new/data.pak"),
              BuildPak({{"Long.TXT", content}, {"x.bin", "xyz"}}, "extra-after-entries"));
    // The total counts unpacked bytes: 20000 for the packed text plus 3 for "xyz".
    EXPECT_EQ(run.status.results,
              std::vector<std::string>{"Total " + std::to_string(20003) + " bytes extracted."});
}

TEST_F(PakTest, SmallestArchive) {
    // Eight zero bytes are a count of 0 at offset 0, followed by a directory offset of 0 that
    // points to it.
    WriteFile(dir / "data.pak", Bytes(8, '\0'));
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    EXPECT_EQ(test::ListTree(dir / "out"), (std::vector<std::string>{"data.pak/", "result.log"}));
    EngineRun insert;
    insert.Insert(dir / "new", {dir / "out/result.log"});
    EXPECT_EQ(ReadFile(dir / "new/data.pak"), Bytes(8, '\0'));
}

TEST_F(PakTest, NamesWithoutExtensionAndEmptyMembers) {
    // The last name has 251 + 4 = 255 characters, 256 with its zero byte, the greatest name length
    // accepted. A folder inside a name is dropped on extraction, and a name without an extension
    // goes to NON and gains ".non".
    WriteFile(dir / "data.pak", BuildPak({{"readme", "r"},
                                          {"dir\\Empty.Bin", ""},
                                          {Bytes(251, 'n') + ".txt", "long name"}}));
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    EXPECT_EQ(ReadFile(dir / "out/data.pak/NON/readme.non"), "r");
    EXPECT_EQ(ReadFile(dir / "out/data.pak/BIN/empty.bin"), "");
    EXPECT_EQ(ReadFile(dir / "out/data.pak/TXT/" + Bytes(251, 'n') + ".txt"), "long name");
}

TEST_F(PakTest, ReplayIntoTheExtractionFolderFailsAndWritesNothing) {
    WriteFile(dir / "data.pak", ExampleArchive());
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    // Taken before the insert, so the comparison at the end also shows a leftover temporary or
    // partly written file.
    const auto before = test::ListTree(dir / "out");
    EngineRun insert;
    // The rebuilt archive would have to be created at out/data.pak, where the extraction has
    // already made a folder.
    EXPECT_EQ(ErrorOf([&] { insert.Insert(dir / "out", {dir / "out/result.log"}); }),
              "Cannot create file " + (dir / "out/data.pak"));
    EXPECT_EQ(test::ListTree(dir / "out"), before);
}

TEST_F(PakTest, DamagedDirectoriesAreRefusedBeforeAnyFile) {
    const Bytes good = ExampleArchive();
    // Overwrites bytes in place and leaves the length alone, so the offsets of the other fields
    // still hold and a case differs from the sound archive in one field.
    auto with = [&](std::size_t at, const Bytes& bytes) {
        Bytes b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    struct Case {
        const char* what;
        Bytes archive;
        const char* fault;
    };
    // Fields within an entry are at +0 offset, +4 size, +8 packed size and +12 name length. A
    // directory offset of 64 leaves no room for the count before the final field at 65. A name
    // length of 8 would end entry 1 at 43 + 16 + 8 = 67, two bytes into that field. Offset 60 with
    // 14 packed bytes would end at 74 in a file of 69.
    const Case cases[] = {
        {"too short", Bytes(5, '\0'), "shorter than the smallest archive"},
        {"negative directory offset", with(65, U32(0xFFFFFFF0)), "is negative"},
        {"directory offset outside", with(65, U32(64)), "lies outside the file"},
        {"too many entries", with(17, U32(1000)), "runs past the end of the file"},
        {"name length 0", with(21 + 12, U32(0)), "name length of 0"},
        {"name length above 256", with(21 + 12, U32(300)), "name length of 300"},
        {"name without zero byte", with(37 + 5, "x"), "no terminating zero byte"},
        {"member outside", with(43, U32(60)), "member 1 (b.bin) lies outside the file"},
        {"negative size", with(21 + 4, U32(0xFFFFFFFF)), "negative offset or size"},
        {"negative offset", with(21, U32(0xFFFFFFFF)), "negative offset or size"},
        {"negative packed size", with(43 + 8, U32(0xFFFFFFFF)), "negative offset or size"},
        {"packed member outside", with(43 + 8, U32(100)), "member 1 (b.bin) lies outside"},
        {"entry over the directory offset", with(43 + 12, U32(8)),
         "directory entry 1 runs into the directory offset"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "bad.pak", c.archive);
        EngineRun run;
        std::string error = ErrorOf([&] { run.Extract(kPakKind, dir / "out", {dir / "bad.pak"}); });
        EXPECT_NE(error.find((dir / "bad.pak") + " is damaged: "), std::string::npos) << c.what;
        EXPECT_NE(error.find(c.fault), std::string::npos) << c.what << ": " << error;
        // The out folder stays empty, without even the archive's folder, so the whole directory
        // has to be checked before the first output is made.
        EXPECT_TRUE(test::ListTree(dir / "out").empty()) << c.what;
    }
}

TEST_F(PakTest, DamagedPackedMemberLeavesNoFileOfItsOwn) {
    Bytes broken = kPackedB;
    // Index 12 follows 8 header bytes, the 2-byte flag word and the literals A and B. It is the
    // distance byte, and only two bytes have been written when it is used.
    broken[12] = static_cast<char>(0x00);  // distance 256 back, before the start
    WriteFile(dir / "data.pak", BuildPak({{"a.txt", "abc"}, {"b.bin", broken, 9, true}}));
    EngineRun run;
    std::string error = ErrorOf([&] { run.Extract(kPakKind, dir / "out", {dir / "data.pak"}); });
    EXPECT_NE(error.find("packed member 1 (b.bin): a back reference reaches before"),
              std::string::npos)
        << error;
    // The directory is sound, so the fault shows only once b.bin is unpacked. The member before it
    // stays on disk, and b.bin leaves neither a file nor a BIN folder.
    EXPECT_EQ(test::ListTree(dir / "out"),
              (std::vector<std::string>{"data.pak/", "data.pak/TXT/", "data.pak/TXT/a.txt"}));
    // The two header lines and the entry for a.txt; the failed member is not logged.
    EXPECT_EQ(run.session.RunLog.size(), 3u);
}

// Empty members at offsets past the end and before the start; a packed member whose Size says -1.
Bytes OddFieldsArchive() {
    // Offset 0x7FFFFF00 is 2147483392, far past the end, and 0xFFFFFFFB is -5. Both belong to
    // members of size 0, which have no bytes to locate, so the range check must let them pass. For
    // b.bin the size field of -1 is not needed, since the packed bytes carry their own size of 9.
    return kPackedB + Bytes("abc") + U32(4) + U32(0x7FFFFF00) + U32(0) + U32(0) + U32(7) +
           Bytes("e1.txt", 7) + U32(0xFFFFFFFB) + U32(0) + U32(0) + U32(7) + Bytes("e2.txt", 7) +
           U32(0) + U32(0xFFFFFFFF) + U32(14) + U32(6) + Bytes("b.bin", 6) + U32(14) + U32(3) +
           U32(0) + U32(6) + Bytes("c.txt", 6) + U32(17);
}

TEST_F(PakTest, EmptyMembersAnywhereAndPackedMembersOfAnySizeAreSound) {
    WriteFile(dir / "data.pak", OddFieldsArchive());
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    const std::string folder = dir / "out/data.pak";
    EXPECT_EQ(ReadFile(folder + "/TXT/e1.txt"), "");
    EXPECT_EQ(ReadFile(folder + "/TXT/e2.txt"), "");
    EXPECT_EQ(ReadFile(folder + "/BIN/b.bin"), "ABABABAB!");
    EXPECT_EQ(ReadFile(folder + "/TXT/c.txt"), "abc");
    // Two header lines and four members, so the odd ones were logged like the rest.
    EXPECT_EQ(run.session.RunLog.size(), 6u);

    Listing listing = ListPak(dir / "data.pak");
    ASSERT_EQ(listing.rows.size(), 4u);
    // The listing shows the fields as stored, read as signed numbers, rather than corrected
    // values.
    EXPECT_EQ(listing.rows[0], (std::vector<std::string>{"0", "e1.txt", "0", "0", "2147483392"}));
    EXPECT_EQ(listing.rows[1], (std::vector<std::string>{"1", "e2.txt", "0", "0", "-5"}));
    EXPECT_EQ(listing.rows[2], (std::vector<std::string>{"2", "b.bin", "-1", "14", "0"}));

    // Kept members: the empty ones get the new Offset, the packed one keeps its Size.
    const Bytes kept = kPackedB + Bytes("abc") + U32(4) + U32(0) + U32(0) + U32(0) + U32(7) +
                       Bytes("e1.txt", 7) + U32(0) + U32(0) + U32(0) + U32(7) + Bytes("e2.txt", 7) +
                       U32(0) + U32(0xFFFFFFFF) + U32(14) + U32(6) + Bytes("b.bin", 6) + U32(14) +
                       U32(3) + U32(0) + U32(6) + Bytes("c.txt", 6) + U32(17);
    EngineRun none;
    // At offset 0, where both empty members are rebuilt, nothing has been written yet, so 0 is the
    // current position. The packed member follows there as well, as the empty ones take no space.
    none.Insert(dir / "new", {Log({"/none/1", "/none/2", "/none/3", "/none/4"})});
    EXPECT_EQ(ReadFile(dir / "new/data.pak"), kept);

    // Every extracted file back: all plain, the empty ones still empty.
    EngineRun full;
    // The files now exist, so b.bin is stored plain and its size field becomes the true 9 instead
    // of -1.
    full.Insert(dir / "new", {dir / "out/result.log"});
    EXPECT_EQ(ReadFile(dir / "new/data.pak"),
              BuildPak({{"e1.txt", ""}, {"e2.txt", ""}, {"b.bin", "ABABABAB!"}, {"c.txt", "abc"}}));
}

TEST_F(PakTest, ExtractingIntoTheArchivesOwnFolderSaysWhatToDo) {
    WriteFile(dir / "data.pak", ExampleArchive());
    EngineRun run;
    // With the archive's own folder as the target, the member folder would need the path of the
    // archive file itself.
    EXPECT_EQ(ErrorOf([&] { run.Extract(kPakKind, dir.Path(), {dir / "data.pak"}); }),
              "Cannot create file " + (dir / "data.pak") + ": " + (dir / "data.pak") +
                  " is the archive itself; choose another target folder");
    // Neither a result.log nor any other new entry may appear, and the archive must be untouched.
    EXPECT_EQ(test::ListTree(dir.Path()), (std::vector<std::string>{"data.pak", "new/", "out/"}));
    EXPECT_EQ(ReadFile(dir / "data.pak"), ExampleArchive());
}

// A directory region far larger than its entries: the bytes after the last entry are carried
// over by the rebuild without being held.
TEST_F(PakTest, LargeDirectoryRegionIsCarriedOverUnchanged) {
    // 3 MiB of random bytes between the last entry and the directory offset, which a rebuild has
    // to copy exactly although they mean nothing to it.
    const Bytes tail = test::Pseudorandom(3 << 20, 5);
    WriteFile(dir / "data.pak", BuildPak({{"a.txt", "abc"}, {"b.txt", "de"}}, tail));
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    // "changed" is four bytes longer than "abc", so the directory and the tail behind it move to a
    // new position and cannot simply stay where they were.
    WriteFile(dir / "out/data.pak/TXT/a.txt", "changed");
    EngineRun insert;
    insert.Insert(dir / "new", {dir / "out/result.log"});
    EXPECT_EQ(ReadFile(dir / "new/data.pak"),
              BuildPak({{"a.txt", "changed"}, {"b.txt", "de"}}, tail));
}

TEST_F(PakTest, ManyEntriesAreRewrittenPastTheMemoryWindow) {
    std::vector<test::PakMember> members;
    std::vector<std::string> lines;
    for (int i = 0; i < 5000; ++i) {
        members.push_back({"member" + std::to_string(i) + ".txt", std::to_string(i)});
        // Every third member, starting with 0, points to the same file x.txt; the others are kept.
        // Replacing "12" by "x" shortens the data by one byte, so the offsets of later entries
        // have to be recalculated throughout the directory.
        lines.push_back(i % 3 == 0 ? dir / "x.txt" : "/none");
    }
    WriteFile(dir / "x.txt", "x");
    // The tail shows that copying resumes at the right place after 5000 rewritten entries.
    WriteFile(dir / "data.pak", BuildPak(members, "tail"));
    EngineRun insert;
    insert.Insert(dir / "new", {Log(lines)});
    for (int i = 0; i < 5000; i += 3)
        members[static_cast<std::size_t>(i)].stored = "x";
    EXPECT_EQ(ReadFile(dir / "new/data.pak"), BuildPak(members, "tail"));
}

TEST_F(PakTest, ListsTheDirectory) {
    WriteFile(dir / "data.pak", ExampleArchive());
    Listing listing = ListPak(dir / "data.pak");
    EXPECT_EQ(listing.header,
              (std::vector<std::string>{"index", "name", "size", "packed size", "offset"}));
    // The columns come in the order of the header, not of the stored entry, where the offset
    // stands first.
    EXPECT_EQ(listing.rows[1], (std::vector<std::string>{"1", "b.bin", "9", "14", "3"}));
}

}  // namespace
}  // namespace exi

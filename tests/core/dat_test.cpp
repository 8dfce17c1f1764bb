/*
 * Extracts and rebuilds small DAT archives through engine runs and compares files, log, status and
 * error texts exactly. Extraction writes the members below an output folder and lists their paths
 * in result.log; Insert reads such a log, takes the source archive and one line per member, and
 * writes an archive of the same name into another folder. A member whose file is missing keeps its
 * stored bytes, hence paths such as /none. An archive is a 16-byte header, then 76 bytes per
 * member (size at byte 4, offset at 8, a 64-byte name at 12), then the data; the patched positions
 * are sums of these.
 */
#include <gtest/gtest.h>

#include "dat.hpp"
#include "engine_run.hpp"

namespace exi {
namespace {

using test::BuildDat;
using test::Bytes;
using test::EngineRun;
using test::ErrorOf;
using test::ReadFile;
using test::TempDir;
using test::U32;
using test::U32At;
using test::WriteFile;

// Each test runs on a fixture of its own, so the folders are fresh: in for source archives, out
// for extracted files, new for rebuilt ones. A rebuilt archive takes the name of its source, so it
// has to go to a folder other than in.
class DatTest : public ::testing::Test {
  protected:
    std::string In(const std::string& name) { return dir / ("in/" + name); }
    std::string Out() { return dir / "out"; }
    void SetUp() override {
        test::MakeDirs(dir / "in");
        test::MakeDirs(dir / "out");
        test::MakeDirs(dir / "new");
    }
    TempDir dir;
};

TEST_F(DatTest, ExtractsEveryMemberIntoExtensionFolders) {
    // The names cover mixed case, a backslash folder, an empty member and a missing extension. The
    // folder part is dropped, the name goes to lower case, the extension in capitals becomes the
    // folder, and a name without one gets "non" for both.
    WriteFile(In("a.dat"), BuildDat({{"Intro.TXT", "hello", 7},
                                     {"gfx\\Logo.tga", Bytes(1024, 'L')},
                                     {"empty.bin", ""},
                                     {"noext", "x"}}));
    EngineRun run;
    ASSERT_EQ(run.Extract(kDatKind, Out(), {In("a.dat")}), RunOutcome::kCompleted);
    EXPECT_EQ(ReadFile(Out() + "/TXT/intro.txt"), "hello");
    EXPECT_EQ(ReadFile(Out() + "/TGA/logo.tga"), Bytes(1024, 'L'));
    EXPECT_EQ(ReadFile(Out() + "/BIN/empty.bin"), "");
    EXPECT_EQ(ReadFile(Out() + "/NON/noext.non"), "x");
    // The log lists the members in directory order, which matters because the rebuild matches
    // lines to members by position.
    EXPECT_EQ(
        ReadFile(Out() + "/result.log"),
        test::Crlf({"#Format: DAT", "#Source: " + In("a.dat"), Out() + "/TXT/intro.txt",
                    Out() + "/TGA/logo.tga", Out() + "/BIN/empty.bin", Out() + "/NON/noext.non"}));
    // Progress of four members: 0 (unchanged), 25, 50, 75; then the run's reset to 0.
    EXPECT_EQ(run.status.progress, (std::vector<int>{0, 25, 50, 75, 0}));
    // The total counts member bytes alone, not the log: 5 + 1024 + 0 + 1 = 1030.
    EXPECT_EQ(run.status.results, std::vector<std::string>{"Total 1030 bytes extracted."});
    EXPECT_EQ(run.status.messages.front(), "Processing a.dat...");
    EXPECT_EQ(run.status.messages.back(), "");
}

TEST_F(DatTest, NamesWithoutZeroByteUseAllSixtyFourBytes) {
    // 60 + 4 characters fill the name field exactly, so there is no closing zero byte and the
    // reader has to stop at the field's end.
    Bytes name = Bytes(60, 'n') + ".txt";
    WriteFile(In("a.dat"), BuildDat({{name, "x"}}));
    EngineRun run;
    run.Extract(kDatKind, Out(), {In("a.dat")});
    EXPECT_EQ(ReadFile(Out() + "/TXT/" + Bytes(60, 'n') + ".txt"), "x");
}

TEST_F(DatTest, RoundTripsEditsIntoTheCanonicalForm) {
    // Members out of order with a gap and trailing bytes in the old archive.
    Bytes lead = "LEADBYTE";
    Bytes names[3] = {"one.txt", "two.txt", "three.txt"};
    Bytes data[3] = {"1111", "22", "333"};
    Bytes gap = "GAPGAP";
    // The data starts after the header, three records and the six gap bytes: 16 + 228 + 6 = 250.
    const std::uint32_t prefix = 16 + 76 * 3 + 6;
    Bytes dir_;
    // Offsets 250, 270 and 254 put the third member before the second: four bytes of one.txt,
    // three of three.txt, then 13 unused bytes up to 270.
    std::uint32_t offsets[3] = {prefix, prefix + 20, prefix + 4};
    for (int i = 0; i < 3; ++i) {
        // What follows the name's zero byte is still part of the record: the rebuild has to carry
        // "junk" over instead of writing a freshly padded name.
        Bytes n = names[i] + Bytes(1, '\0') + "junk";
        n.resize(64, '\0');
        dir_ += U32(100u + static_cast<unsigned>(i)) +
                U32(static_cast<std::uint32_t>(data[i].size())) + U32(offsets[i]) + n;
    }
    Bytes body = data[0] + data[2] + Bytes(13, '?') + data[1] + "TRAILER";
    WriteFile(In("a.dat"), lead + U32(3) + U32(0) + dir_ + gap + body);

    EngineRun extract;
    extract.Extract(kDatKind, Out(), {In("a.dat")});
    // One edit of each sort: a longer file, an empty file, which replaces the member by nothing,
    // and a deleted file, whose member keeps its old bytes.
    WriteFile(Out() + "/TXT/one.txt", "a longer first member");
    WriteFile(Out() + "/TXT/two.txt", "");
    std::remove((Out() + "/TXT/three.txt").c_str());

    EngineRun insert;
    insert.Insert(dir / "new", {Out() + "/result.log"});
    Bytes rebuilt = ReadFile(dir / "new/a.dat");
    Bytes expectedData = Bytes("a longer first member") + "" + "333";
    Bytes expectedDir;
    std::uint32_t offset = prefix;
    const Bytes newData[3] = {"a longer first member", "", "333"};
    // The new data is packed in directory order without holes: offsets 250, 271 and 271, as the
    // first member takes 21 bytes and the second none. The end, 274, goes into the header's last
    // word. The 13 unused bytes and the trailer are gone, while the gap before the data stays.
    for (int i = 0; i < 3; ++i) {
        Bytes n = names[i] + Bytes(1, '\0') + "junk";
        n.resize(64, '\0');
        expectedDir += U32(100u + static_cast<unsigned>(i)) +
                       U32(static_cast<std::uint32_t>(newData[i].size())) + U32(offset) + n;
        offset += static_cast<std::uint32_t>(newData[i].size());
    }
    EXPECT_EQ(rebuilt, lead + U32(3) + U32(offset) + expectedDir + gap + expectedData);

    // The canonical archive rebuilds byte for byte once no member file is left.
    WriteFile(dir / "in/b.dat", rebuilt);
    // The block needs a line for each of the three members even though none of these paths exists.
    test::WriteFile(dir / "b.log", test::Crlf({"#Format: DAT", "#Source: " + (dir / "in/b.dat"),
                                               "/none/1", "/none/2", "/none/3"}));
    EngineRun again;
    again.Insert(dir / "out", {dir / "b.log"});
    EXPECT_EQ(ReadFile(dir / "out/b.dat"), rebuilt);
}

TEST_F(DatTest, EmptyArchiveExtractsNothingAndRebuildsItsHeader) {
    // With neither directory nor data, the end of the data is the header's own size, so the old
    // 999 becomes 16 while the eight lead bytes stay.
    WriteFile(In("e.dat"), Bytes("12345678") + U32(0) + U32(999));
    EngineRun run;
    run.Extract(kDatKind, Out(), {In("e.dat")});
    EXPECT_EQ(test::ListTree(Out()), std::vector<std::string>{"result.log"});
    EngineRun insert;
    insert.Insert(dir / "new", {Out() + "/result.log"});
    EXPECT_EQ(ReadFile(dir / "new/e.dat"), Bytes("12345678") + U32(0) + U32(16));
}

TEST_F(DatTest, DamagedArchivesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* fault;
    };
    Bytes good = BuildDat({{"a.txt", "abc"}, {"b.txt", "defg"}});
    Bytes outside = good;
    // This is the offset field of record 1: 16 for the header, 76 for record 0 and 8 for the
    // fields before it.
    outside.replace(16 + 76 + 8, 4, U32(10000));
    // Two records need 16 + 152 = 168 bytes, so the cut at 100 falls inside the second. The huge
    // count times 76 does not fit in 32 bits and must still be seen as running past the end.
    const Case cases[] = {
        {"short header", Bytes(10, 'x'), "shorter than its 16-byte header"},
        {"short directory", good.substr(0, 100), "directory of 2 members runs past the end"},
        {"member outside", outside, "member 1 (b.txt) lies outside the file"},
        {"huge count", Bytes(8, 'x') + U32(0xFFFFFFFF) + U32(0), "runs past the end"},
    };
    for (const auto& c : cases) {
        WriteFile(In("bad.dat"), c.bytes);
        EngineRun run;
        std::string error = ErrorOf([&] { run.Extract(kDatKind, Out(), {In("bad.dat")}); });
        EXPECT_NE(error.find(In("bad.dat") + " is damaged"), std::string::npos) << c.what;
        EXPECT_NE(error.find(c.fault), std::string::npos) << c.what << ": " << error;
        // Not even a log or an extension folder is there: the whole directory is checked first, so
        // the sound member 0 of the "member outside" case is not extracted either.
        EXPECT_TRUE(test::ListTree(Out()).empty()) << c.what;
    }
}

TEST_F(DatTest, RebuildRefusesWhatWouldDestroyData) {
    WriteFile(In("a.dat"), BuildDat({{"a.txt", "abc"}}));
    EngineRun run;
    run.Extract(kDatKind, Out(), {In("a.dat")});
    // Held in memory to show that the refused run below leaves its own source whole.
    const Bytes original = ReadFile(In("a.dat"));

    // Into the old archive's own folder.
    EngineRun own;
    EXPECT_EQ(ErrorOf([&] { own.Insert(dir / "in", {Out() + "/result.log"}); }),
              "Cannot create file " + In("a.dat"));
    EXPECT_EQ(ReadFile(In("a.dat")), original);

    // A folder in the way of the new archive.
    test::MakeDirs(dir / "new/a.dat");
    EngineRun folder;
    EXPECT_EQ(ErrorOf([&] { folder.Insert(dir / "new", {Out() + "/result.log"}); }),
              "Cannot create file " + (dir / "new/a.dat"));

    // A member line naming the old archive itself.
    WriteFile(dir / "self.log",
              test::Crlf({"#Format: DAT", "#Source: " + In("a.dat"), In("a.dat")}));
    EngineRun self;
    EXPECT_EQ(ErrorOf([&] { self.Insert(dir / "out", {dir / "self.log"}); }),
              "Cannot open file " + In("a.dat"));
    EXPECT_FALSE(test::Exists(dir / "out/a.dat"));

    // A short block: nothing is written.
    WriteFile(In("two.dat"), BuildDat({{"a.txt", "abc"}, {"b.txt", "x"}}));
    WriteFile(dir / "short.log",
              test::Crlf({"#Format: DAT", "#Source: " + In("two.dat"), Out() + "/TXT/a.txt"}));
    const auto before = test::ListTree(dir / "out");
    EngineRun shortBlock;
    // Member lines follow the format and source lines, so member 1 is looked up at index 2 + 1 =
    // 3, and this log ends at index 2.
    EXPECT_EQ(ErrorOf([&] { shortBlock.Insert(dir / "out", {dir / "short.log"}); }),
              "List index out of bounds (3)");
    EXPECT_FALSE(test::Exists(dir / "out/two.dat"));
    EXPECT_EQ(test::ListTree(dir / "out"), before);  // no temporary file left either
}

TEST_F(DatTest, EmptyMembersMayStandAtAnyOffset) {
    Bytes archive = BuildDat({{"a.txt", "abc"}, {"e.txt", ""}, {"f.txt", ""}});
    // Records 1 and 2 now point far outside the file. With size 0 there is nothing to read there,
    // so the range check has to let them pass. The listing shows the offset unsigned: 0xFFFFFFF0
    // is 4294967280.
    archive.replace(16 + 76 + 8, 4, U32(0xFFFFFFF0));
    archive.replace(16 + 152 + 8, 4, U32(0x7FFFFFFF));
    WriteFile(In("a.dat"), archive);
    EngineRun run;
    ASSERT_EQ(run.Extract(kDatKind, Out(), {In("a.dat")}), RunOutcome::kCompleted);
    EXPECT_EQ(ReadFile(Out() + "/TXT/e.txt"), "");
    EXPECT_EQ(ReadFile(Out() + "/TXT/f.txt"), "");
    EXPECT_EQ(ListDat(In("a.dat")).rows[1],
              (std::vector<std::string>{"1", "e.txt", "0", "4294967280"}));
    WriteFile(dir / "a.log",
              test::Crlf({"#Format: DAT", "#Source: " + In("a.dat"), "/none", "/none", "/none"}));
    EngineRun insert;
    insert.Insert(dir / "new", {dir / "a.log"});
    // The odd offsets are not copied: an empty member gets the running offset, just as BuildDat
    // assigns it.
    EXPECT_EQ(ReadFile(dir / "new/a.dat"),
              BuildDat({{"a.txt", "abc"}, {"e.txt", ""}, {"f.txt", ""}}));
}

TEST_F(DatTest, RebuildKeepsAnEarlierFileWhenItFails) {
    WriteFile(In("a.dat"), BuildDat({{"a.txt", "abc"}, {"b.txt", "x"}}));
    WriteFile(dir / "new/a.dat", "earlier");
    test::MakeDirs(dir / "folder.txt");
    // The missing path for member 0 only means "keep". The folder named for member 1 does exist,
    // so it must count as an error and not as one more missing file.
    WriteFile(dir / "fail.log",
              test::Crlf({"#Format: DAT", "#Source: " + In("a.dat"), "/none", dir / "folder.txt"}));
    EngineRun run;
    EXPECT_EQ(ErrorOf([&] { run.Insert(dir / "new", {dir / "fail.log"}); }),
              "Cannot open file " + (dir / "folder.txt") + ": Is a directory");
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), "earlier");
    EXPECT_EQ(test::ListTree(dir / "new"), std::vector<std::string>{"a.dat"});
}

TEST_F(DatTest, RecordZeroInsideTheDirectoryIsRefusedByTheRebuild) {
    Bytes archive = BuildDat({{"a.txt", "abc"}});
    // Offset 20 is inside the file but also inside the directory, which covers bytes 16 to 91. The
    // rebuild starts the new data at member 0's offset, so here it would write over the directory.
    archive.replace(16 + 8, 4, U32(20));
    WriteFile(In("a.dat"), archive);
    WriteFile(dir / "a.log", test::Crlf({"#Format: DAT", "#Source: " + In("a.dat"), "/none"}));
    EngineRun run;
    EXPECT_NE(ErrorOf([&] {
                  run.Insert(dir / "new", {dir / "a.log"});
              }).find("member 0's data starts inside the directory"),
              std::string::npos);
    EXPECT_FALSE(test::Exists(dir / "new/a.dat"));
}

TEST_F(DatTest, ListsTheDirectory) {
    WriteFile(In("a.dat"), BuildDat({{"a.txt", "abc"}, {"b\x01.bin", "x"}}));
    Listing listing = ListDat(In("a.dat"));
    ASSERT_EQ(listing.rows.size(), 2u);
    // The columns are index, name, size and offset. The control byte in the name is shown as an
    // underscore, and the offset is 16 + 152 + 3 = 171.
    EXPECT_EQ(listing.rows[1], (std::vector<std::string>{"1", "b_.bin", "1", "171"}));
}

}  // namespace
}  // namespace exi

#include <gtest/gtest.h>

#include "engine_run.hpp"

namespace exi {
namespace {

using test::BuildDat;
using test::BuildPak;
using test::Bytes;
using test::EngineRun;
using test::ErrorOf;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class ReplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::MakeDirs(dir / "new");
        WriteFile(dir / "a.dat", BuildDat({{"a.txt", "old-a"}}));
        WriteFile(dir / "b.pak", BuildPak({{"b.txt", "old-b"}}));
        WriteFile(dir / "a.txt", "new-a");
        WriteFile(dir / "b.txt", "new-b");
    }
    void Replay(const std::vector<std::string>& lines) {
        WriteFile(dir / "run.log", test::Crlf(lines));
        run.Insert(dir / "new", {dir / "run.log"});
    }
    std::string Src(const char* name) { return "#Source: " + (dir / name); }
    TempDir dir;
    EngineRun run;
};

TEST_F(ReplayTest, EachBlockGoesToTheInserterOfItsFormat) {
    Replay({"#Format: DAT", Src("a.dat"), dir / "a.txt", "some note", "", "#Format: PAK",
            Src("b.pak"), dir / "b.txt"});
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), BuildDat({{"a.txt", "new-a"}}));
    EXPECT_EQ(ReadFile(dir / "new/b.pak"), BuildPak({{"b.txt", "new-b"}}));
}

TEST_F(ReplayTest, MissingContainersAndUnknownFormatsAreSkipped) {
    Replay({"#Format: DAT", Src("gone.dat"), dir / "a.txt", "#Format: ZIP", Src("a.dat"),
            dir / "a.txt", "#Format: DAT", Src("a.dat"), dir / "a.txt"});
    EXPECT_EQ(test::ListTree(dir / "new"), std::vector<std::string>{"a.dat"});
}

TEST_F(ReplayTest, SourceBeforeAnyFormatLineCallsNoInserter) {
    Replay({Src("a.dat"), dir / "a.txt"});
    EXPECT_TRUE(test::ListTree(dir / "new").empty());
}

TEST_F(ReplayTest, KeywordsAreExact) {
    // Lower case is ignored; an indented format line loses its word; an indented source line is
    // cut from the line's start and so names nothing.
    Replay({"#format: DAT", "#source: " + (dir / "a.dat"), "  #Format: DAT", Src("a.dat"),
            dir / "a.txt"});
    EXPECT_TRUE(test::ListTree(dir / "new").empty());
    Replay({"\t#Format: DAT", "#Format: DAT", " " + Src("a.dat")});
    EXPECT_TRUE(test::ListTree(dir / "new").empty());
}

TEST_F(ReplayTest, ShortFinalBlockFailsBeforeWriting) {
    WriteFile(dir / "two.dat", BuildDat({{"a.txt", "1"}, {"b.txt", "2"}}));
    EXPECT_EQ(ErrorOf([&] {
                  Replay({"#Format: DAT", Src("a.dat"), dir / "a.txt", "#Format: DAT",
                          Src("two.dat"), dir / "a.txt"});
              }),
              "List index out of bounds (6)");
    EXPECT_EQ(test::ListTree(dir / "new"), std::vector<std::string>{"a.dat"});
    EXPECT_FALSE(run.session.SourceStream.has_value());
}

TEST_F(ReplayTest, ShortBlockTakesTheNextLinesAsItsMembers) {
    WriteFile(dir / "two.dat", BuildDat({{"a.txt", "1"}, {"b.txt", "2"}}));
    Replay({"#Format: DAT", Src("two.dat"), dir / "a.txt", dir / "b.txt", "#Format: DAT",
            Src("a.dat"), "/none"});
    EXPECT_EQ(ReadFile(dir / "new/two.dat"), BuildDat({{"a.txt", "new-a"}, {"b.txt", "new-b"}}));
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), BuildDat({{"a.txt", "old-a"}}));
}

TEST_F(ReplayTest, StatusFollowsTheWalk) {
    Replay({"#Format: DAT", Src("a.dat"), dir / "a.txt", "x", "y"});
    // Examined lines: 0, 1 (the inserter takes line 2), 3, 4 of five.
    EXPECT_EQ(run.status.totals, (std::vector<int>{0, 0, 0, 25, 75, 100, 0, 0}));
    EXPECT_EQ(run.status.messages[0], "Processing run.log...");
    EXPECT_NE(
        std::find(run.status.messages.begin(), run.status.messages.end(), "Processing a.dat..."),
        run.status.messages.end());
}

TEST_F(ReplayTest, EmptyAndOneLineLogs) {
    Replay({});
    Replay({"#Format: DAT"});
    EXPECT_TRUE(test::ListTree(dir / "new").empty());
}

TEST_F(ReplayTest, LogThatCannotBeOpened) {
    EXPECT_EQ(ErrorOf([&] { run.Insert(dir / "new", {dir / "none.log"}); }),
              "Cannot open file " + (dir / "none.log") + ": No such file or directory");
}

TEST_F(ReplayTest, SourceThatIsAFolderCannotBeOpened) {
    test::MakeDirs(dir / "folder.dat");
    EXPECT_EQ(ErrorOf([&] {
                  Replay({"#Format: DAT", Src("folder.dat")});
              }),
              "Cannot open file " + (dir / "folder.dat") + ": Is a directory");
}

}  // namespace
}  // namespace exi

/*
 * Replays run logs against small archives and checks which archives are rebuilt, with what
 * content, and what is reported for blocks that are not. A log is walked line by line: a format
 * line sets the format for the source lines after it, and a source line starts a block whose next
 * lines name one file per member. Blocks with an unusable format or a missing source are skipped
 * with a warning and the walk goes on; other faults end the run with an error. The fixture writes
 * each log afresh and sends the output to a folder of its own, so listing that folder shows what
 * was rebuilt.
 */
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

// Archives hold "old" content and the loose files "new" content, so the bytes of a rebuilt member
// tell where they came from. A test may replay several logs, and they then go through the same
// EngineRun.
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
        // The same file is overwritten by each call, so a test that needs two logs at once has to
        // write them itself.
        WriteFile(dir / "run.log", test::Crlf(lines));
        run.Insert(dir / "new", {dir / "run.log"});
    }
    std::string Src(const char* name) { return "#Source: " + (dir / name); }
    // Declared before run, so the folder exists before run is made and is destroyed after it.
    TempDir dir;
    EngineRun run;
};

TEST_F(ReplayTest, EachBlockGoesToTheInserterOfItsFormat) {
    // a.dat has one member and takes one line. The note and the empty line after it belong to no
    // block and are passed over.
    Replay({"#Format: DAT", Src("a.dat"), dir / "a.txt", "some note", "", "#Format: PAK",
            Src("b.pak"), dir / "b.txt"});
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), BuildDat({{"a.txt", "new-a"}}));
    EXPECT_EQ(ReadFile(dir / "new/b.pak"), BuildPak({{"b.txt", "new-b"}}));
}

TEST_F(ReplayTest, MissingContainersAndUnknownFormatsAreSkipped) {
    // The first block has no source file and the second has an unknown format, although its a.dat
    // exists. The third shows that a skipped block does not harm the ones after it.
    Replay({"#Format: DAT", Src("gone.dat"), dir / "a.txt", "#Format: ZIP", Src("a.dat"),
            dir / "a.txt", "#Format: DAT", Src("a.dat"), dir / "a.txt"});
    EXPECT_EQ(test::ListTree(dir / "new"), std::vector<std::string>{"a.dat"});
    EXPECT_EQ(run.session.blocksSkipped, 2u);
    EXPECT_EQ(run.session.blocksInserted, 1u);
}

TEST_F(ReplayTest, SourceBeforeAnyFormatLineCallsNoInserter) {
    Replay({Src("a.dat"), dir / "a.txt"});
    EXPECT_TRUE(test::ListTree(dir / "new").empty());
    // Lines are counted from 1 in messages, and a block is named by its source line, not by its
    // format line.
    EXPECT_EQ(run.status.results,
              std::vector<std::string>{"Warning: skipped the block at line 1 of " +
                                       (dir / "run.log") + ": no format line comes before it."});
}

// The skip stays, but every skipped block says where it is and why.
TEST_F(ReplayTest, SkippedBlocksSayWhy) {
    const std::string log = dir / "run.log";
    Replay({"#Format: dat", Src("a.dat"), dir / "a.txt", "#Format: DAT", Src("a.dat") + " ",
            dir / "a.txt", Src("moved.dat"), dir / "a.txt", "#Format: ", Src("a.dat"),
            dir / "a.txt", "#Format: PAK", Src("b.pak"), dir / "b.txt"});
    const std::string at = "Warning: skipped the block at line ";
#ifdef _WIN32
    // Windows drops blanks at the end of a path, as every Windows program sees it: the block
    // with "a.dat " finds a.dat.
    EXPECT_EQ(run.status.results,
              (std::vector<std::string>{
                  at + "2 of " + log + ": unknown format word 'dat'.",
                  at + "7 of " + log + ": the source '" + (dir / "moved.dat") + "' does not exist.",
                  at + "10 of " + log + ": its format line names no format."}));
    EXPECT_EQ(run.session.blocksSkipped, 3u);
    EXPECT_EQ(run.session.blocksInserted, 2u);
    EXPECT_EQ(test::ListTree(dir / "new"), (std::vector<std::string>{"a.dat", "b.pak"}));
#else
    EXPECT_EQ(run.status.results,
              (std::vector<std::string>{
                  at + "2 of " + log + ": unknown format word 'dat'.",
                  at + "5 of " + log + ": the source '" + (dir / "a.dat") + " ' does not exist.",
                  at + "7 of " + log + ": the source '" + (dir / "moved.dat") + "' does not exist.",
                  at + "10 of " + log + ": its format line names no format."}));
    EXPECT_EQ(run.session.blocksSkipped, 4u);
    EXPECT_EQ(run.session.blocksInserted, 1u);
    EXPECT_EQ(test::ListTree(dir / "new"), std::vector<std::string>{"b.pak"});
#endif
}

// A hand-edited log with a line of a megabyte gives messages and warnings a window can show:
// their start and end, and how much was left out between them.
TEST_F(ReplayTest, LinesOfMegabytesGiveMessagesOfBoundedLength) {
    // A little over a million characters. A member file that is simply not there, such as "/none"
    // below, leaves the old bytes in place, whereas this path makes the run fail.
    const std::string huge = "/" + std::string(1 << 20, 'x');
    const std::string error = ErrorOf([&] { Replay({"#Format: DAT", Src("a.dat"), huge}); });
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(error.rfind("Cannot open file /xxx", 0), 0u) << error.substr(0, 100);
    EXPECT_NE(error.find("bytes left out"), std::string::npos);
    EXPECT_LE(error.size(), kMessageLimit);
    // Looks in the last 200 characters, where the end of the path and the reason after it must
    // have survived the shortening. The message has to be longer than that, or the start position
    // would wrap round.
    EXPECT_NE(error.find("xxx: ", error.size() - 200), std::string::npos);  // the cause is kept
    // Without its slash the long text serves as a format word. That is no error but a skipped
    // block, so the limit is tested on a warning as well.
    Replay({"#Format: " + huge.substr(1), Src("a.dat")});
    ASSERT_EQ(run.status.results.size(), 1u);
    const std::string& warning = run.status.results.front();
    EXPECT_EQ(warning.rfind("Warning: skipped the block at line 2 of ", 0), 0u);
    EXPECT_NE(warning.find("bytes left out"), std::string::npos);
    EXPECT_LE(warning.size(), kMessageLimit);
    EXPECT_EQ(LimitLength("short"), "short");
}

// g1/data.dat and g2/data.dat in one run would both become new/data.dat: the second fails the
// run and the first rebuild stays, within one log or across two.
TEST_F(ReplayTest, OneRunNeverWritesOneArchiveTwice) {
    test::MakeDirs(dir / "g1");
    test::MakeDirs(dir / "g2");
    for (const char* name : {"data.dat", "data.pak"}) {
        const bool dat = std::string(name) == "data.dat";
        const std::string g1 = dir / ("g1/" + std::string(name));
        const std::string g2 = dir / ("g2/" + std::string(name));
        const std::string output = dir / ("new/" + std::string(name));
        WriteFile(g1, dat ? BuildDat({{"a.txt", "one"}}) : BuildPak({{"a.txt", "one"}}));
        // The two archives differ in content, so an output overwritten by the second would show
        // "two" or an empty trace of the first.
        WriteFile(g2, dat ? BuildDat({{"a.txt", "two"}}) : BuildPak({{"a.txt", "two"}}));
        const std::string format = dat ? "#Format: DAT" : "#Format: PAK";
        WriteFile(dir / "1.log", test::Crlf({format, "#Source: " + g1, dir / "a.txt"}));
        // "/none" names no file. The run must fail over the output name before the member matters.
        WriteFile(dir / "2.log", test::Crlf({format, "#Source: " + g2, "/none"}));
        WriteFile(dir / "both.log", test::Crlf({format, "#Source: " + g1, dir / "a.txt", format,
                                                "#Source: " + g2, "/none"}));
        const std::string expected =
            "Cannot create file " + output + " twice in one run: it was rebuilt from " + g1 +
            ", and " + g2 + " has the same file name; rebuild it into another target folder";
        const Bytes first = dat ? BuildDat({{"a.txt", "new-a"}}) : BuildPak({{"a.txt", "new-a"}});
        // First both blocks in one log, then one block in each of two logs given to the same run.
        for (const auto& logs : std::vector<std::vector<std::string>>{
                 {dir / "both.log"}, {dir / "1.log", dir / "2.log"}}) {
            // Removes what the previous round built, so that the comparison below sees the work of
            // this run.
            std::remove(output.c_str());
            // A new engine for each round, since the rule is about one run; reusing one would mix
            // up the rounds.
            EngineRun twice;
            EXPECT_EQ(ErrorOf([&] { twice.Insert(dir / "new", logs); }), expected);
            EXPECT_EQ(ReadFile(output), first);
        }
        // One archive given twice, as by its log named twice.
        std::remove(output.c_str());
        EngineRun again;
        // The same source twice gets a message of its own, as another target folder would not help
        // there.
        EXPECT_EQ(ErrorOf([&] {
                      again.Insert(dir / "new", {dir / "1.log", dir / "1.log"});
                  }),
                  "Cannot create file " + output + " twice in one run: " + g1 +
                      " was rebuilt already; give each archive's block once");
        EXPECT_EQ(ReadFile(output), first);
    }
}

TEST_F(ReplayTest, KeywordsAreExact) {
    // Lower case is ignored; an indented format line loses its word; an indented source line is
    // cut from the line's start and so names nothing.
    Replay({"#format: DAT", "#source: " + (dir / "a.dat"), "  #Format: DAT", Src("a.dat"),
            dir / "a.txt"});
    EXPECT_TRUE(test::ListTree(dir / "new").empty());
    // Taking nine characters, the length of "#Source: ", from the start of the indented line
    // leaves a blank before the path, and no file has that name.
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
    // The source file must not be left open after a failure.
    EXPECT_FALSE(run.session.SourceStream.has_value());
}

TEST_F(ReplayTest, ShortBlockTakesTheNextLinesAsItsMembers) {
    WriteFile(dir / "two.dat", BuildDat({{"a.txt", "1"}, {"b.txt", "2"}}));
    // two.dat has two members and so uses up the two lines after its source. The walk goes on at
    // the second format line. As "/none" does not exist, a.dat is rebuilt with the bytes it had.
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
    // The edges of the walk: no line at all, and a single line whose last index is 0, which would
    // be the divisor of the percentage.
    Replay({});
    Replay({"#Format: DAT"});
    EXPECT_TRUE(test::ListTree(dir / "new").empty());
}

TEST_F(ReplayTest, LogThatCannotBeOpened) {
    EXPECT_EQ(ErrorOf([&] { run.Insert(dir / "new", {dir / "none.log"}); }),
              "Cannot open file " + (dir / "none.log") + ": No such file or directory");
}

TEST_F(ReplayTest, SourceThatIsAFolderCannotBeOpened) {
    // A folder does exist, so the block is not skipped as one with a missing source; it fails when
    // it is opened, and that ends the run.
    test::MakeDirs(dir / "folder.dat");
    EXPECT_EQ(ErrorOf([&] {
                  Replay({"#Format: DAT", Src("folder.dat")});
              }),
              "Cannot open file " + (dir / "folder.dat") + ": Is a directory");
}

}  // namespace
}  // namespace exi

/*
 * Runs whole extractions and replays on small archives built in temporary folders, then compares
 * the files on disk, result.log, the status calls and the error texts. An extraction writes
 * members into folders named after their extension and lists them in result.log, one block per
 * container; a replay reads such a log and rebuilds the archives from it. The later tests set a
 * stop flag from inside status callbacks, which reach the test while RunJobs is still working. In
 * both failed and stopped extractions, the log may name finished containers only.
 */
#include <gtest/gtest.h>

#include "engine_run.hpp"
#include "mip.hpp"
#include "paths.hpp"

namespace exi {
namespace {

using test::BuildDat;
using test::Bytes;
using test::EngineRun;
using test::ErrorOf;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(Run, TwoArchivesGiveTwoBlocksAndSuffixedDuplicates) {
    TempDir dir;
    test::MakeDirs(dir / "out");
    WriteFile(dir / "a.dat", BuildDat({{"readme.txt", "first"}, {"x.wav", "w"}}));
    WriteFile(dir / "b.dat", BuildDat({{"README.TXT", "second"}}));
    EngineRun run;
    run.Extract(kDatKind, dir / "out", {dir / "a.dat", dir / "b.dat"});
    const std::string out = dir / "out";
    EXPECT_EQ(ReadFile(out + "/result.log"),
              test::Crlf({"#Format: DAT", "#Source: " + (dir / "a.dat"), out + "/TXT/readme.txt",
                          out + "/WAV/x.wav", "#Format: DAT", "#Source: " + (dir / "b.dat"),
                          out + "/TXT/readme_0000.txt"}));
    EXPECT_EQ(ReadFile(out + "/TXT/readme_0000.txt"), "second");
}

TEST(Run, TotalShowsEachEntrysShareAndReturnsToZero) {
    TempDir dir;
    for (const char* n : {"a.dat", "b.dat", "c.dat"})
        WriteFile(dir / n, BuildDat({}));
    EngineRun run;
    run.Extract(kDatKind, dir.Path(), {dir / "a.dat", dir / "b.dat", dir / "c.dat"});
    // With three entries, each one starts at its share in whole percent: 0, 33, 66. The other two
    // zeros are the resets before the first entry and after the last.
    EXPECT_EQ(run.status.totals, (std::vector<int>{0, 0, 33, 66, 0}));
    EXPECT_TRUE(run.status.results.empty());  // nothing extracted: no total line
    EXPECT_EQ(run.status.extracted.back(), "");
}

TEST(Run, ReplacesAnEarlierResultLogAndWritesNoneForReplays) {
    TempDir dir;
    WriteFile(dir / "a.dat", BuildDat({{"a.txt", "x"}}));
    WriteFile(dir / "b.dat", BuildDat({{"b.txt", "y"}}));
    EngineRun first;
    first.Extract(kDatKind, dir.Path(), {dir / "a.dat"});
    EngineRun second;
    second.Extract(kDatKind, dir.Path(), {dir / "b.dat"});
    const std::string log = ReadFile(dir / "result.log");
    EXPECT_EQ(log.find("a.dat"), std::string::npos);
    EXPECT_NE(log.find("b.dat"), std::string::npos);

    test::MakeDirs(dir / "new");
    WriteFile(dir / "new/result.log", "keep");
    EngineRun replay;
    // The replay gets a folder that already holds a result.log, so a log written by mistake would
    // replace "keep".
    replay.Insert(dir / "new", {dir / "result.log"});
    EXPECT_EQ(ReadFile(dir / "new/result.log"), "keep");
    EXPECT_TRUE(test::Exists(dir / "new/b.dat"));
}

// The containers finished before the error stay usable: their blocks are saved.
TEST(Run, FailureSavesTheFinishedContainersInResultLog) {
    TempDir dir;
    WriteFile(dir / "a.dat", BuildDat({{"a.txt", "x"}}));
    WriteFile(dir / "b.dat", BuildDat({{"b.txt", "y"}, {"c.txt", "z"}}));
    // The directory starts at byte 16 and takes 76 bytes a member, so one member needs 92 bytes.
    // Cut at 50, the archive opens but fails the check of its directory.
    WriteFile(dir / "bad.dat", BuildDat({{"d.txt", "w"}}).substr(0, 50));
    EngineRun run;
    const std::string error = ErrorOf([&] {
        run.Extract(kDatKind, dir.Path(), {dir / "a.dat", dir / "b.dat", dir / "bad.dat"});
    });
    EXPECT_EQ(error, (dir / "bad.dat") +
                         " is damaged: the directory of 1 members runs past the "
                         "end of the file; result.log holds the 2 containers "
                         "finished before the error");
    EXPECT_EQ(ReadFile(dir / "result.log"),
              test::Crlf({"#Format: DAT", "#Source: " + (dir / "a.dat"), dir / "TXT/a.txt",
                          "#Format: DAT", "#Source: " + (dir / "b.dat"), dir / "TXT/b.txt",
                          dir / "TXT/c.txt"}));

    // Extracting again after the fault was mended: the saved log is what an insert needs.
    test::MakeDirs(dir / "new");
    EngineRun insert;
    insert.Insert(dir / "new", {dir / "result.log"});
    EXPECT_EQ(ReadFile(dir / "new/b.dat"), ReadFile(dir / "b.dat"));

    // Failing in the first container: nothing finished, no log, the message as it was.
    TempDir other;
    // A log from an earlier run must survive when no container of this run was finished, so it
    // cannot be replaced as soon as the run starts.
    WriteFile(other / "result.log", "earlier");
    EngineRun first;
    EXPECT_EQ(ErrorOf([&] { first.Extract(kDatKind, other.Path(), {dir / "missing.dat"}); }),
              "Cannot open file " + (dir / "missing.dat") + ": No such file or directory");
    EXPECT_EQ(ReadFile(other / "result.log"), "earlier");

    // One finished container.
    TempDir one;
    EngineRun single;
    EXPECT_EQ(ErrorOf([&] {
                  // The empty second entry fails to open after a.dat is finished, which also
                  // covers the singular "1 container" in the message.
                  single.Extract(kDatKind, one.Path(), {dir / "a.dat", ""});
              }),
              "Cannot open file : No such file or directory; result.log holds the 1 container "
              "finished before the error");
}

// A replay that fails writes no log, whatever it had done.
TEST(Run, FailedReplayWritesNoLog) {
    TempDir dir;
    test::MakeDirs(dir / "new");
    WriteFile(dir / "a.dat", BuildDat({{"a.txt", "x"}}));
    // The member file /none does not exist, so the rebuild keeps the old content of that member
    // and a.dat is completed. Only the second log raises the error; the archive built before it
    // stays, and the listing shows no result.log or partial file beside it.
    WriteFile(dir / "a.log", test::Crlf({"#Format: DAT", "#Source: " + (dir / "a.dat"), "/none"}));
    EngineRun run;
    EXPECT_EQ(ErrorOf([&] {
                  run.Insert(dir / "new", {dir / "a.log", dir / "missing.log"});
              }),
              "Cannot open file " + (dir / "missing.log") + ": No such file or directory");
    EXPECT_EQ(test::ListTree(dir / "new"), std::vector<std::string>{"a.dat"});
}

// result.log holds one path a line: a path with a line break is refused before anything is done.
#ifndef _WIN32  // Windows holds no name with a line break

TEST(Run, PathsWithLineBreaksAreRefusedBeforeTheRun) {
    TempDir dir;
    WriteFile(dir / "my\ngame.dat", BuildDat({{"a.txt", "x"}}));
    WriteFile(dir / "a.dat", BuildDat({{"a.txt", "x"}}));
    test::MakeDirs(dir / "out\r");
    struct Case {
        std::string target;
        std::vector<std::string> jobs;
        std::string shown;
    };
    // In the first case a good archive stands before the bad one: a check made entry by entry
    // would already have extracted a.dat. The message shows the break as a visible escape, so that
    // it stays on one line.
    const Case cases[] = {
        {dir / "out", {dir / "a.dat", dir / "my\ngame.dat"}, dir / "my\\ngame.dat"},
        {dir / "out\r", {dir / "a.dat"}, dir / "out\\r"},
    };
    for (const auto& c : cases) {
        EngineRun run;
        EXPECT_EQ(ErrorOf([&] { run.Extract(kDatKind, c.target, c.jobs); }),
                  "The path " + c.shown +
                      " holds a line break, which result.log cannot hold; rename it first");
        EXPECT_EQ(test::ListTree(dir.Path()),
                  (std::vector<std::string>{"a.dat", "my\ngame.dat", "out\r/"}));
    }
}

#endif

TEST(Run, EmptyEntryFailsToOpen) {
    TempDir dir;
    EngineRun run;
    EXPECT_EQ(ErrorOf([&] { run.Extract(kDatKind, dir.Path(), {""}); }),
              "Cannot open file : No such file or directory");
}

// Stops once the given number of files has been written.
struct StoppingStatus : test::RecordingStatus {
    std::atomic<bool>* flag = nullptr;
    // The flag is set on the call that brings the count to exactly zero, so later files do not set
    // it again. With the default 0 the first call gives -1, and the null flag is never touched.
    int after = 0;
    void FileWritten(const std::string&) override {
        if (--after == 0) flag->store(true);
    }
};

TEST(Run, StopKeepsFilesAndOnlyCompleteBlocks) {
    // One thread stops before the member after the one being written; with workers, members
    // written beside it may stand complete as well, never partly.
    for (unsigned jobs : {1u, 8u}) {
        TempDir dir;
        WriteFile(dir / "a.dat", BuildDat({{"a.txt", "x"}, {"b.txt", "y"}}));
        WriteFile(dir / "b.dat", BuildDat({{"c.txt", "z"}, {"d.txt", "w"}, {"e.txt", "v"}}));
        std::atomic<bool> stop{false};
        StoppingStatus status;
        status.flag = &stop;
        // The third file written is c.txt, the first member of b.dat. The block of a.dat is
        // complete by then and belongs in the log; that of b.dat has to stay out although c.txt is
        // on disk.
        status.after = 3;
        Session session(status, &stop);
        session.jobs = jobs;
        session.TargetDir = dir.Path();
        EXPECT_EQ(RunJobs(session, kDatKind, 1, {dir / "a.dat", dir / "b.dat"}),
                  RunOutcome::kStopped);
        EXPECT_EQ(test::ReadFile(dir / "result.log"),
                  test::Crlf({"#Format: DAT", "#Source: " + (dir / "a.dat"), dir / "TXT/a.txt",
                              dir / "TXT/b.txt"}));
        EXPECT_TRUE(test::Exists(dir / "TXT/c.txt"));
        if (jobs == 1) {
            EXPECT_FALSE(test::Exists(dir / "TXT/d.txt"));
            EXPECT_FALSE(test::Exists(dir / "TXT/e.txt"));
        } else {
            for (const auto& [name, content] : {std::pair{"d.txt", "w"}, std::pair{"e.txt", "v"}}) {
                const std::string path = dir / (std::string("TXT/") + name);
                if (test::Exists(path)) {
                    EXPECT_EQ(test::ReadFile(path), content);
                }
            }
        }
    }
}

TEST(Run, StopInsideARebuildLeavesNoArchive) {
    TempDir dir;
    test::MakeDirs(dir / "new");
    WriteFile(dir / "a.dat", BuildDat({{"a.txt", "x"}, {"b.txt", "y"}, {"c.txt", "z"}}));
    WriteFile(dir / "a.txt", "new");
    WriteFile(dir / "a.log", test::Crlf({"#Format: DAT", "#Source: " + (dir / "a.dat"),
                                         dir / "a.txt", dir / "a.txt", dir / "a.txt"}));
    std::atomic<bool> stop{false};
    struct StopAtSecondMember : test::RecordingStatus {
        std::atomic<bool>* flag;
        void ShowFileProgress(int percent) override {
            // One of three members done is 33 percent, so the stop comes with the new archive
            // partly written. The empty target folder afterwards shows that the partial file was
            // removed as well.
            if (percent == 33) flag->store(true);
        }
    } status;
    status.flag = &stop;
    Session session(status, &stop);
    session.TargetDir = dir / "new";
    EXPECT_EQ(RunJobs(session, kLogKind, 5, {dir / "a.log"}), RunOutcome::kStopped);
    EXPECT_TRUE(test::ListTree(dir / "new").empty());
}

// Asks the run to stop when an entry starts, or when the status names a given file.
struct StopWhen : test::RecordingStatus {
    std::atomic<bool> flag{false};
    std::string message;  // empty: at the start of the entry
    void EntryStarted() override {
        if (message.empty()) flag.store(true);
    }
    void SetCurrentMessage(const std::string& text) override {
        // The base class still records the text; the override adds only the comparison.
        RecordingStatus::SetCurrentMessage(text);
        if (!message.empty() && text == message) flag.store(true);
    }
};

// Big directories whose last member is damaged: a stop during the checks before the run acts
// at once, instead of after the whole directory was read.
TEST(Run, StopActsDuringTheChecksBeforeAnArchive) {
    TempDir dir;
    constexpr std::uint32_t kMembers = 20000;
    // Each record takes 76 bytes after a 16-byte header, so the last one starts at 16 + 76 * 19999
    // = 1519940. The patches keep the length of the file and leave the first 19999 records intact,
    // so the damage is found only by a check that runs to the end.
    Bytes dat = BuildDat(std::vector<test::DatMember>(kMembers, {"a.txt", "", 0}));
    dat.replace(16 + 76 * (kMembers - 1) + 4, 4, test::U32(1));  // the last member: 1 byte
    dat.replace(16 + 76 * (kMembers - 1) + 8, 4, test::U32(0x7FFFFFFF));
    WriteFile(dir / "big.dat", dat);
    Bytes pak = test::BuildPak(std::vector<test::PakMember>(kMembers, {"a.txt", ""}));
    // These positions count back from the end of the file, 30 and 26 bytes before it, because the
    // directory of this archive stands last.
    pak.replace(pak.size() - 4 - 10 - 16, 4, test::U32(0x7FFFFFFF));  // the last entry's Offset
    pak.replace(pak.size() - 4 - 10 - 12, 4, test::U32(1));
    WriteFile(dir / "big.pak", pak);
    Bytes mip = test::BuildMip(std::vector<test::MipImage>(kMembers, {0, 0, ""}));
    mip.replace(12 + 12 * (kMembers - 1), 12,
                test::U32(1) + test::U32(1) + test::U32(0x7FFFFFFF));  // the last image
    WriteFile(dir / "big.mip", mip);
    struct Case {
        JobKind kind;
        const char* name;
        const char* word;
    };
    for (const Case& c : {Case{kDatKind, "big.dat", "DAT"}, Case{kPakKind, "big.pak", "PAK"},
                          Case{kMipKind, "big.mip", "MIP"}}) {
        const JobKind kind = c.kind;
        const std::string archive = dir / c.name;
        // First proves that the archive is refused when nothing stops the run. The stopped run
        // below uses the same archive, so kStopped can only mean that the checks ended before they
        // reached the damaged member.
        EngineRun damaged;
        EXPECT_NE(ErrorOf([&] { damaged.Extract(kind, dir / "out", {archive}); }).find("damaged"),
                  std::string::npos);

        StopWhen status;
        Session session(status, &status.flag);
        session.TargetDir = dir / "out";
        EXPECT_EQ(RunJobs(session, kind, FilterIndexOfKind(kind), {archive}), RunOutcome::kStopped);

        std::vector<std::string> lines = {"#Format: " + std::string(c.word), "#Source: " + archive};
        // A block needs one line per member after its two heading lines. With fewer, the replay
        // would fail on the missing line and never get to the stop.
        lines.resize(kMembers + 2, "/none");
        WriteFile(dir / "big.log", test::Crlf(lines));
        test::MakeDirs(dir / "new");
        StopWhen inserting;
        // Stopping at the start of the entry would already act while the log is read. Waiting for
        // the message that names the archive puts the stop after that, at the checks of the
        // archive itself.
        inserting.message = "Processing " + std::string(HostFileName(archive)) + "...";
        Session replay(inserting, &inserting.flag);
        replay.TargetDir = dir / "new";
        EXPECT_EQ(RunJobs(replay, kLogKind, FilterIndexOfKind(kLogKind), {dir / "big.log"}),
                  RunOutcome::kStopped);
        EXPECT_TRUE(test::ListTree(dir / "new").empty());
    }
    EXPECT_EQ(ReadFile(dir / "big.mip"), mip);
}

// Reading a long log before the replay, and the check of its MIP blocks, stop when asked.
TEST(Run, StopActsWhileALogIsRead) {
    TempDir dir;
    WriteFile(dir / "a.mip", test::BuildMip({{1, 1, "abcd"}}));
    WriteFile(dir / "b.mip", test::BuildMip({{1, 1, "efgh"}}));
    // One TGA named for two sets: refused when the check runs to its end.
    WriteFile(dir / "two.log",
              test::Crlf({"#Format: MIP", "#Source: " + (dir / "a.mip"), dir / "x.tga",
                          "#Source: " + (dir / "b.mip"), dir / "x.tga"}));
    // Shows that this log is refused when nothing interferes, which gives the stopped runs below
    // their meaning. The second #Source has no #Format line before it: MIP stays in force from the
    // first block.
    EngineRun refused;
    EXPECT_NE(ErrorOf([&] {
                  refused.Insert(dir.Path(), {dir / "two.log"});
              }).find("names " + (dir / "x.tga") + " for two image sets"),
              std::string::npos);

    StopWhen status;
    Session session(status, &status.flag);
    session.TargetDir = dir.Path();
    EXPECT_EQ(RunJobs(session, kLogKind, FilterIndexOfKind(kLogKind), {dir / "two.log"}),
              RunOutcome::kStopped);

    // The flag is set before the load begins, so even a log of five lines must look at it at least
    // once. The same object is then loaded without a flag, which needs a stopped load to leave it
    // usable.
    std::atomic<bool> stop{true};
    LogLines lines;
    EXPECT_THROW(lines.Load(dir / "two.log", &stop), StopRequested);
    lines.Load(dir / "two.log");
    test::RecordingStatus quiet;
    Session stopped(quiet, &stop);
    // Run to its end, the check would raise the refusal seen above instead of StopRequested.
    EXPECT_THROW(CheckMipLogNames(lines, dir / "two.log", &stopped), StopRequested);
}

}  // namespace
}  // namespace exi

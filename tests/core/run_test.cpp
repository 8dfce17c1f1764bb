#include <gtest/gtest.h>

#include "engine_run.hpp"

namespace exi {
namespace {

using test::BuildDat;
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
    replay.Insert(dir / "new", {dir / "result.log"});
    EXPECT_EQ(ReadFile(dir / "new/result.log"), "keep");
    EXPECT_TRUE(test::Exists(dir / "new/b.dat"));
}

TEST(Run, FailureEndsTheRunWithoutResultLog) {
    TempDir dir;
    WriteFile(dir / "a.dat", BuildDat({{"a.txt", "x"}}));
    EngineRun run;
    EXPECT_EQ(ErrorOf([&] {
                  run.Extract(kDatKind, dir.Path(), {dir / "a.dat", dir / "missing.dat", ""});
              }),
              "Cannot open file " + (dir / "missing.dat") + ": No such file or directory");
    EXPECT_FALSE(test::Exists(dir / "result.log"));
    EXPECT_TRUE(test::Exists(dir / "TXT/a.txt"));
    EXPECT_EQ(run.session.RunLog.size(), 5u);  // kept in memory as the run left it
}

TEST(Run, EmptyEntryFailsToOpen) {
    TempDir dir;
    EngineRun run;
    EXPECT_EQ(ErrorOf([&] { run.Extract(kDatKind, dir.Path(), {""}); }),
              "Cannot open file : No such file or directory");
}

// Stops once the given number of files has been written.
struct StoppingStatus : test::RecordingStatus {
    std::atomic<bool>* flag = nullptr;
    int after = 0;
    void FileWritten(const std::string&) override {
        if (--after == 0) flag->store(true);
    }
};

TEST(Run, StopKeepsFilesAndOnlyCompleteBlocks) {
    TempDir dir;
    WriteFile(dir / "a.dat", BuildDat({{"a.txt", "x"}, {"b.txt", "y"}}));
    WriteFile(dir / "b.dat", BuildDat({{"c.txt", "z"}, {"d.txt", "w"}, {"e.txt", "v"}}));
    std::atomic<bool> stop{false};
    StoppingStatus status;
    status.flag = &stop;
    status.after = 3;
    Session session(status, &stop);
    session.TargetDir = dir.Path();
    EXPECT_EQ(RunJobs(session, kDatKind, 1, {dir / "a.dat", dir / "b.dat"}), RunOutcome::kStopped);
    EXPECT_EQ(test::ReadFile(dir / "result.log"),
              test::Crlf({"#Format: DAT", "#Source: " + (dir / "a.dat"), dir / "TXT/a.txt",
                          dir / "TXT/b.txt"}));
    EXPECT_TRUE(test::Exists(dir / "TXT/c.txt"));
    EXPECT_FALSE(test::Exists(dir / "TXT/d.txt"));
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
            if (percent == 33) flag->store(true);
        }
    } status;
    status.flag = &stop;
    Session session(status, &stop);
    session.TargetDir = dir / "new";
    EXPECT_EQ(RunJobs(session, kLogKind, 5, {dir / "a.log"}), RunOutcome::kStopped);
    EXPECT_TRUE(test::ListTree(dir / "new").empty());
}

}  // namespace
}  // namespace exi

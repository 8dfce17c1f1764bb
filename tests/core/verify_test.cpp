/*
 * Builds sound and damaged containers and logs, runs the verifier over them and compares the
 * problem lines it reports. Damage is made by cutting bytes off a good file or overwriting one
 * field at a known offset, so each case differs from a sound one in a single respect. The lines
 * arrive through a recording sink, while a totals object passed to each call adds up containers
 * and problems. Container problems start from the file's own path or name it, whereas problems of
 * a log block lead with the log's path and line number.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine_run.hpp"
#include "mip_undo.hpp"
#include "tga_file.hpp"
#include "verify.hpp"

namespace exi {
namespace {

using test::Bytes;
using test::Crlf;
using test::TempDir;
using test::U32;
using test::WriteFile;

// Keeps the lines in the order they are reported, so a test can compare the whole list and notice
// extra or reordered problems.
struct RecordingProblems : VerifySink {
    void Problem(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

// The example member with its back reference moved before the start of the output.
const Bytes kBadReference = test::Hex({0, 0, 0, 0, 9, 0, 0, 0, 0x00, 0x30, 0x41, 0x42, 0x00, 0x21});
// The example member without its last byte.
const Bytes kCutShort = test::Hex({0, 0, 0, 0, 9, 0, 0, 0, 0x00, 0x30, 0x41, 0x42, 0xFE});

TEST(Verify, EveryKindOfContainerProblem) {
    const Bytes dat = test::BuildDat({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    Bytes datInsideDirectory = dat;
    // Skips the 16-byte header and overwrites the field 8 bytes into the first directory record.
    // The new offset 100 still lies within the file, so only the check against the directory can
    // catch it.
    datInsideDirectory.replace(16 + 8, 4, U32(100));
    const Bytes pak =
        test::BuildPak({test::PackedMember("t.txt", test::TextLike(5000, 1)), {"p.bin", "plain"}});
    Bytes pakOutside = pak;
    // The last four bytes of a PAK hold the offset of its directory. 0x7000 is the 28672 that the
    // expected message names.
    pakOutside.replace(pakOutside.size() - 4, 4, U32(0x7000));
    const Bytes mip = test::BuildMip({{2, 2, Bytes(16, 'x')}, {1, 1, "abcd"}});
    Bytes mipOutside = mip;
    // Steps over the 12-byte header and the 12-byte record of image 0, then overwrites the field 8
    // bytes into the record of image 1. That is why the message names image 1.
    mipOutside.replace(12 + 12 + 8, 4, U32(5000));
    struct Case {
        const char* name;
        JobKind kind;
        Bytes bytes;
        std::vector<std::string> problems;  // "@" stands for the container's path
    };
    // "packed.pak" has a sound member between two bad ones, to show that the check goes on after
    // the first failure. "cut.mip" loses one byte of the last image's four. "wide.mip" needs no
    // pixels because its height is 0, while its width of 70000 exceeds the 65535 that the 16-bit
    // width field of a TGA can hold.
    const std::vector<Case> cases = {
        {"good.dat", kDatKind, dat, {}},
        {"good.pak", kPakKind, pak, {}},
        {"good.mip", kMipKind, mip, {}},
        {"short.dat",
         kDatKind,
         "0123456789",
         {"@ is damaged: the file is shorter than its 16-byte header"}},
        {"cut.dat",
         kDatKind,
         dat.substr(0, dat.size() - 1),
         {"@ is damaged: member 1 (b.txt) lies outside the file (offset 173, size 4)"}},
        {"inside.dat",
         kDatKind,
         datInsideDirectory,
         {"@ is damaged: member 0's data starts inside the directory"}},
        {"dir.pak",
         kPakKind,
         pakOutside,
         {"@ is damaged: the directory offset 28672 lies outside the file"}},
        {"packed.pak",
         kPakKind,
         test::BuildPak({{"one.bin", kBadReference, 9, true},
                         {"fine.bin", "fine"},
                         {"two.bin", kCutShort, 9, true}}),
         {"@ is damaged: packed member 0 (one.bin): a back reference reaches before the start of "
          "the output",
          "@ is damaged: packed member 2 (two.bin): the packed data ends before the member is "
          "complete"}},
        {"cut.mip",
         kMipKind,
         mip.substr(0, mip.size() - 1),
         {"image 1 of @ ends early: 1 of its 4 bytes lie past the end of the file"}},
        {"outside.mip",
         kMipKind,
         mipOutside,
         {"@ is damaged: the pixels of image 1 lie outside the file"}},
        {"wide.mip",
         kMipKind,
         test::BuildMip({{70000, 0, ""}}),
         {"Image 0 of @ is 70000 x 0 pixels, larger than a TGA file can hold"}},
    };
    TempDir dir;
    VerifyTotals totals;
    std::uint64_t expectedProblems = 0;
    for (const Case& c : cases) {
        WriteFile(dir / c.name, c.bytes);
        RecordingProblems problems;
        VerifyContainer(dir / c.name, c.kind, problems, totals);
        std::vector<std::string> expected;
        // Taken by value because the placeholder is overwritten. Each expected text must contain
        // an "@": without one, find returns npos and replace throws.
        for (std::string p : c.problems) {
            p.replace(p.find('@'), 1, dir / c.name);
            expected.push_back(p);
        }
        EXPECT_EQ(problems.lines, expected) << c.name;
        expectedProblems += expected.size();
    }
    // A container that cannot be opened is reported as a problem, not raised as an exception, and
    // it still counts as a container.
    RecordingProblems missing;
    VerifyContainer(dir / "none.dat", kDatKind, missing, totals);
    EXPECT_EQ(missing.lines, std::vector<std::string>{"Cannot open file " + (dir / "none.dat") +
                                                      ": No such file or directory"});
    // The same totals went through every call above, so they hold sums: 11 cases and the absent
    // file make 12 containers, and 9 expected problems and the failed opening make 10.
    EXPECT_EQ(totals.containers, cases.size() + 1);
    EXPECT_EQ(totals.problems, expectedProblems + 1);
    EXPECT_EQ(VerifySummary(totals), std::to_string(cases.size() + 1) + " containers verified, " +
                                         std::to_string(expectedProblems + 1) + " problems");
    EXPECT_EQ(VerifySummary({1, 1}), "1 container verified, 1 problem");
}

TEST(Verify, EveryKindOfLogProblem) {
    TempDir dir;
    WriteFile(dir / "a.dat", test::BuildDat({{"a.txt", "alpha"}, {"b.txt", "beta"}}));
    WriteFile(dir / "p.pak", test::BuildPak({{"x.bin", "x"}, {"y.bin", kBadReference, 9, true}}));
    WriteFile(dir / "s.mip",
              test::BuildMip({{2, 2, Bytes(16, 'x')}, {1, 1, "abcd"}, {1, 1, "efgh"}}));
    WriteFile(dir / "a.txt", "edited");
    test::MakeDirs(dir / "folder");
    targa::Bitmap b;
    b.SetSize(2, 2);
    WriteTgaFile(dir / "right.tga", b);
    b.SetSize(3, 1);
    WriteTgaFile(dir / "wrong.tga", b);
    WriteFile(dir / "bad.tga", "not a TGA");
    const std::vector<std::string> lines = {
        "#Format: DAT",                    // 1
        "#Source: " + (dir / "none.dat"),  // 2
        "#Format: ZIP",                    // 3
        "#Source: " + (dir / "a.dat"),     // 4
        "#Format: DAT",                    // 5
        "#Source: " + (dir / "a.dat"),     // 6
        dir / "a.txt",                     // 7
        dir / "folder",                    // 8
        "#Format: PAK",                    // 9
        "#Source: " + (dir / "p.pak"),     // 10
        dir / "p.pak",                     // 11
        dir / "gone.bin",                  // 12
        "#Format: MIP",                    // 13
        "#Source: " + (dir / "s.mip"),     // 14
        dir / "right.tga",                 // 15
        dir / "wrong.tga",                 // 16
        dir / "bad.tga",                   // 17
        "#Source: " + (dir / "s.mip"),     // 18
        dir / "right.tga",                 // 19
    };
    WriteFile(dir / "run.log", Crlf(lines));
    RecordingProblems problems;
    VerifyTotals totals;
    VerifyLog(dir / "run.log", problems, totals);
    const std::string log = dir / "run.log";
    // An assertion that ends the test, because the checks below index into the list.
    ASSERT_EQ(problems.lines.size(), 8u) << ::testing::PrintToString(problems.lines);
    EXPECT_EQ(problems.lines[0], log + ":2: " + (dir / "none.dat") +
                                     ": no such container; the insert would skip its block");
    EXPECT_EQ(problems.lines[1], log + ":4: " + (dir / "a.dat") +
                                     ": no DAT, PAK or MIP format line comes before it; the "
                                     "insert would skip its block");
    EXPECT_EQ(problems.lines[2],
              log + ":8: Cannot open file " + (dir / "folder") + ": Is a directory");
    // This line has no log prefix: the damage is in the container itself, not in what the log says
    // about it.
    EXPECT_EQ(problems.lines[3], (dir / "p.pak") +
                                     " is damaged: packed member 1 (y.bin): a back reference "
                                     "reaches before the start of the output");
    EXPECT_EQ(problems.lines[4], log + ":11: Cannot open file " + (dir / "p.pak"));
    EXPECT_EQ(problems.lines[5], log + ":16: Warning: " + (dir / "wrong.tga") +
                                     " is 3 x 1 pixels, image 1 of " + (dir / "s.mip") +
                                     " is 1 x 1; only the top-left 1 x 1 pixels were replaced.");
    // Only the prefix and the file name are fixed here; the wording of the TGA error in between is
    // left free.
    EXPECT_EQ(problems.lines[6].rfind(log + ":17: ", 0), 0u) << problems.lines[6];
    EXPECT_NE(problems.lines[6].find("bad.tga"), std::string::npos);
    EXPECT_EQ(problems.lines[7], log + ":18: List index out of bounds (19): the block of " +
                                     (dir / "s.mip") + " has 1 lines for 3 members");
    EXPECT_EQ(totals.containers, 4u);
    EXPECT_EQ(totals.problems, 8u);

    RecordingProblems unreadable;
    VerifyLog(dir / "missing.log", unreadable, totals);
    EXPECT_EQ(unreadable.lines,
              std::vector<std::string>{"Cannot open file " + (dir / "missing.log") +
                                       ": No such file or directory"});
}

TEST(Verify, ASetWhosePatchWasCutShort) {
    TempDir dir;
    WriteFile(dir / "s.mip", test::BuildMip({{1, 1, "abcd"}}));
    // The set itself is sound, so the one problem expected comes from the undo file beside it.
    WriteFile(MipUndoPath(dir / "s.mip"), "EXIUNDO");  // never marked complete
    RecordingProblems problems;
    VerifyTotals totals;
    VerifyContainer(dir / "s.mip", kMipKind, problems, totals);
    ASSERT_EQ(problems.lines.size(), 1u);
    EXPECT_EQ(problems.lines[0].rfind((dir / "s.mip") + " was being patched", 0), 0u)
        << problems.lines[0];
}

#ifndef _WIN32  // file permissions and root: POSIX

TEST(Verify, ASourceTheInsertCannotOpenForWriting) {
    // Root is not bound by permission bits, so the opening for writing would succeed and no
    // problem would be reported.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    TempDir dir;
    WriteFile(dir / "a.dat", test::BuildDat({{"a.txt", "alpha"}}));
    // Read-only for everyone: the verifier can still read the container, and only the opening for
    // writing fails.
    ASSERT_EQ(::chmod((dir / "a.dat").c_str(), 0444), 0);
    WriteFile(dir / "run.log", Crlf({"#Format: DAT", "#Source: " + (dir / "a.dat"), "x"}));
    RecordingProblems problems;
    VerifyTotals totals;
    VerifyLog(dir / "run.log", problems, totals);
    EXPECT_EQ(problems.lines, std::vector<std::string>{
                                  (dir / "run.log") + ":2: Cannot open file " + (dir / "a.dat") +
                                  ": Permission denied (the insert opens it for writing)"});
}

#endif

}  // namespace
}  // namespace exi

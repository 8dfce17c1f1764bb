/*
 * Runs the built exi program through the shell and checks its exit status, its printed text and
 * the files it leaves. A round trip builds a container in a TempDir, extracts it, may edit the
 * extracted files, and inserts them again through the result.log that the extraction wrote. Exi
 * merges both output streams, for tests that compare a whole message; ExiSplit keeps them apart,
 * for tests where the table and the summary matter separately. The expected statuses are 0 for
 * success, 1 for a run that failed and 2 for a wrong command line.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>

#include "shell.hpp"
#include "test_support.hpp"

namespace {

using exi::test::Bytes;
using exi::test::HostPath;
using exi::test::Q;
using exi::test::ReadFile;
using exi::test::Result;
using exi::test::Shell;
using exi::test::TempDir;
using exi::test::WriteFile;

const std::string kExi = Q(HostPath(EXI_BINARY));

// Into the folder, and on Windows onto its drive.
std::string Cd(const std::string& dir) {
#ifdef _WIN32
    // The trailing && makes the command appended by the caller run only if the folder change
    // succeeded.
    return "cd /d " + Q(HostPath(dir)) + " && ";
#else
    return "cd " + Q(dir) + " && ";
#endif
}

// The C library's text for ENOENT, which ends the message expected for an absent container.
const std::string kNoFile = ": No such file or directory";

// Standard error joins the output, so a test that expects an empty output also proves that no
// warning was printed.
Result Exi(const std::string& args) {
    return Shell(kExi + " " + args + " 2>&1");
}

TEST(Cli, UsageHelpAndVersion) {
    EXPECT_EQ(Exi("--help").status, 0);
    EXPECT_NE(Exi("--help").output.find("exi extract"), std::string::npos);
    EXPECT_NE(Exi("--help").output.find("exi undo SET..."), std::string::npos);
    // rfind with position 0 can match only at the very start, so this is a prefix test; the
    // version text after it is left open.
    EXPECT_EQ(Exi("--version").output.rfind("exi ", 0), 0u);
    // These are wrong as command lines, which gives 2; a missing or damaged file gives 1, as
    // FailuresExitWithOneAndTheMessage shows. "insert x.log" differs from the successful inserts
    // below in having no -o.
    for (const char* bad : {"", "frobnicate x", "extract", "extract --bogus x.dat", "insert x.log",
                            "extract x.zip", "extract -o"}) {
        EXPECT_EQ(Exi(bad).status, 2) << bad;
    }
    EXPECT_NE(Exi("frobnicate").output.find("exi: unknown command frobnicate\n"),
              std::string::npos);
}

TEST(Cli, DatRoundTrip) {
    TempDir dir;
    using exi::test::BuildDat;
    WriteFile(
        dir / "a.dat",
        BuildDat({{"readme.txt", "first"}, {"Big.BIN", Bytes(300000, 'b')}, {"keep.txt", "keep"}}));
    WriteFile(dir / "b.dat", BuildDat({{"readme.txt", "second"}}));
    Result extract =
        Exi("extract -o " + Q(dir / "out") + " " + Q(dir / "a.dat") + " " + Q(dir / "b.dat"));
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_EQ(extract.output, "");
    const std::string out = dir / "out";
    // Files are sorted into folders named after the extension in capitals, with their own names in
    // lower case: Big.BIN becomes BIN/big.bin. Both archives share the target folder, so the
    // second readme.txt becomes readme_0000.txt instead of replacing the first.
    EXPECT_EQ(ReadFile(out + "/result.log"),
              HostPath(exi::test::Crlf(
                  {"#Format: DAT", "#Source: " + (dir / "a.dat"), out + "/TXT/readme.txt",
                   out + "/BIN/big.bin", out + "/TXT/keep.txt", "#Format: DAT",
                   "#Source: " + (dir / "b.dat"), out + "/TXT/readme_0000.txt"})));
    // The three changes cover a longer member, an emptied one and one whose file is gone. Emptied
    // and gone differ: an empty file gives an empty member, a missing file keeps the old content.
    WriteFile(out + "/TXT/readme.txt", "an edited, longer first member");
    WriteFile(out + "/BIN/big.bin", "");
    std::remove((out + "/TXT/keep.txt").c_str());
    Result insert = Exi("insert -o " + Q(dir / "new") + " " + Q(out + "/result.log"));
    ASSERT_EQ(insert.status, 0) << insert.output;
    // Member names come from the old archive, not from the extracted files, so Big.BIN has its
    // capitals back.
    EXPECT_EQ(ReadFile(dir / "new/a.dat"),
              BuildDat({{"readme.txt", "an edited, longer first member"},
                        {"Big.BIN", ""},
                        {"keep.txt", "keep"}}));
    EXPECT_EQ(ReadFile(dir / "new/b.dat"), BuildDat({{"readme.txt", "second"}}));
    EXPECT_FALSE(exi::test::Exists(dir / "new/result.log"));
}

TEST(Cli, PakRoundTripAndListing) {
    TempDir dir;
    const Bytes content = exi::test::TextLike(50000, 2);
    WriteFile(dir / "d.pak",
              exi::test::BuildPak({exi::test::PackedMember("t.txt", content), {"p.bin", "plain"}}));
    Result list = Exi("list " + Q(dir / "d.pak"));
    ASSERT_EQ(list.status, 0);
    EXPECT_EQ(list.output.substr(0, list.output.find('\n')),
              "index\tname\tsize\tpacked size\toffset");
    // Row of member 1: size 5 for "plain", and packed size 0 because it is stored unpacked. The
    // offset that follows is not checked.
    EXPECT_NE(list.output.find("\n1\tp.bin\t5\t0\t"), std::string::npos) << list.output;
    ASSERT_EQ(Exi("extract -q -o " + Q(dir / "out") + " " + Q(dir / "d.pak")).status, 0);
    EXPECT_EQ(ReadFile(dir / "out/d.pak/TXT/t.txt"), content);
    ASSERT_EQ(Exi("insert -o " + Q(dir / "new") + " " + Q(dir / "out/result.log")).status, 0);
    // Not the bytes of the old archive: without --pack, the packed t.txt comes back as a plain
    // member.
    EXPECT_EQ(ReadFile(dir / "new/d.pak"),
              exi::test::BuildPak({{"t.txt", content}, {"p.bin", "plain"}}));
}

TEST(Cli, MipRoundTripThroughAProjectList) {
    TempDir dir;
    const Bytes set = exi::test::BuildMip({{2, 2, exi::test::Pseudorandom(16, 1)}});
    WriteFile(dir / "s.mip", set);
    ASSERT_EQ(Exi("extract --format mip -o " + Q(dir / "out") + " " + Q(dir / "s.mip")).status, 0);
    WriteFile(dir / "p.lst", exi::test::Crlf({dir / "out/result.log"}));
    Result insert = Exi("insert -v -o " + Q(dir / "new") + " " + Q(dir / "p.lst"));
    ASSERT_EQ(insert.status, 0) << insert.output;
    // The set is compared at its own path, not under new: images go back into the MIP file that
    // the log names, whatever -o says.
    EXPECT_EQ(ReadFile(dir / "s.mip"), set);
}

TEST(Cli, RelativePathsResolveAgainstTheWorkingDirectory) {
    TempDir dir;
    WriteFile(dir / "a.dat", exi::test::BuildDat({{"a.txt", "x"}}));
    // One shell runs both commands, so the Cd at the front holds for the insert too and its
    // relative paths start from the same folder.
    const std::string command = Cd(dir.Path()) + kExi + " extract -o out/sub a.dat && " + kExi +
                                " insert -o new out/sub/result.log";
    ASSERT_EQ(Shell(command).status, 0);
    // a.dat was given as a relative path, yet the log must hold the full one, so that the log does
    // not depend on the folder it was made in.
    EXPECT_NE(ReadFile(dir / "out/sub/result.log").find("#Source: " + HostPath(dir / "a.dat")),
              std::string::npos);
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), ReadFile(dir / "a.dat"));
}

#ifndef _WIN32  // symbolic links and /dev/full: POSIX only

// "link/../x.dat" is what cat opens: the parent of the symlink's target, not the folder that
// holds the link.
TEST(Cli, DotDotAfterASymlinkIsResolvedByTheKernel) {
    TempDir dir;
    exi::test::MakeDirs(dir / "real/deep");
    ASSERT_EQ(::symlink((dir / "real/deep").c_str(), (dir / "link").c_str()), 0);
    WriteFile(dir / "real/x.dat", exi::test::BuildDat({{"real.txt", "r"}}));
    // The decoy lies where dropping "link/.." from the text would lead. The link points to
    // real/deep, so the kernel takes link/../x.dat to real/x.dat; reading the wrong file would
    // extract decoy.txt, and writing to the wrong place would create out beside the link.
    WriteFile(dir / "x.dat", exi::test::BuildDat({{"decoy.txt", "d"}}));
    const std::string command =
        "cd " + Q(dir.Path()) + " && " + EXI_BINARY + " extract -o link/../out link/../x.dat 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "real/out/TXT/real.txt"), "r");
    EXPECT_FALSE(exi::test::Exists(dir / "out"));
    // The log keeps "link/.." in its paths, only made absolute; collapsing it there would send a
    // later insert to the decoy.
    EXPECT_EQ(ReadFile(dir / "real/out/result.log"),
              exi::test::Crlf({"#Format: DAT", "#Source: " + (dir / "link/../x.dat"),
                               dir / "link/../out/TXT/real.txt"}));
}

// Output that cannot be written is a failure, not a success.
TEST(Cli, AFailedWriteToStandardOutputExitsWithOne) {
    TempDir dir;
    WriteFile(dir / "d.pak", exi::test::BuildPak({{"p.bin", "plain"}}));
    for (const std::string& args : {"list " + Q(dir / "d.pak"), std::string("--help")}) {
        // The order of the redirections matters: 2>&1 first ties standard error to the captured
        // output, then standard output alone moves to /dev/full. The other way round, the error
        // message would go to /dev/full as well.
        Result full = Shell(std::string(EXI_BINARY) + " " + args + " 2>&1 >/dev/full");
        EXPECT_EQ(full.status, 1) << args;
        EXPECT_EQ(full.output,
                  "exi: Stream write error: standard output: No space left on device\n")
            << args;
    }
}

#endif

TEST(Cli, InsertThatSkipsEveryBlockSaysSoAndFails) {
    TempDir dir;
    WriteFile(dir / "a.dat", exi::test::BuildDat({{"a.txt", "x"}}));
    WriteFile(dir / "lower.log",
              exi::test::Crlf({"#Format: dat", "#Source: " + (dir / "a.dat"), "/none"}));
    Result skipped = Exi("insert -o " + Q(dir / "new") + " " + Q(dir / "lower.log"));
    EXPECT_EQ(skipped.status, 1);
    EXPECT_EQ(skipped.output, "Warning: skipped the block at line 2 of " + (dir / "lower.log") +
                                  ": unknown format word 'dat'.\nexi: nothing was inserted\n");
    // One skipped block beside one that can be inserted: the warning remains, but the status is 0
    // because something was inserted.
    WriteFile(dir / "mixed.log",
              exi::test::Crlf({"#Format: DAT", "#Source: " + (dir / "moved.dat"), "/none",
                               "#Format: DAT", "#Source: " + (dir / "a.dat"), "/none"}));
    Result mixed = Exi("insert -o " + Q(dir / "new") + " " + Q(dir / "mixed.log"));
    EXPECT_EQ(mixed.status, 0);
    EXPECT_EQ(mixed.output, "Warning: skipped the block at line 2 of " + (dir / "mixed.log") +
                                ": the source '" + (dir / "moved.dat") + "' does not exist.\n");
    // /none is no existing file, so a.txt keeps its old content and the rebuilt archive equals the
    // old one byte for byte.
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), ReadFile(dir / "a.dat"));
    // A file of no block at all, such as a list of files given for a log.
    WriteFile(dir / "none.log", exi::test::Crlf({dir / "a.dat"}));
    Result none = Exi("insert -o " + Q(dir / "new") + " " + Q(dir / "none.log"));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, "Warning: " + (dir / "none.log") +
                               " names no container (no #Source: line); nothing in it was "
                               "inserted.\nexi: nothing was inserted\n");
}

// Escape sequences in a hand-made log never reach the terminal: a warning or an error that
// names such a path shows its control bytes as "_".
TEST(Cli, ControlBytesFromALogAreNotWrittenToTheTerminal) {
    TempDir dir;
    WriteFile(dir / "a.dat", exi::test::BuildDat({{"a.txt", "x"}}));
    // Two escape bytes and a bell, each of which must turn into one "_" below. A hex escape in C++
    // takes in all hex digits that follow, so a letter from a to f placed right after one would
    // change the byte.
    const std::string evil = "/tmp/\x1b]0;title\x07\x1b[31mred";
    WriteFile(dir / "esc.log",
              exi::test::Crlf({"#Format: DAT", "#Source: " + evil, "/none", "#Format: DAT",
                               "#Source: " + (dir / "a.dat"), "/none"}));
    Result insert = Exi("insert -o " + Q(dir / "new") + " " + Q(dir / "esc.log"));
    EXPECT_EQ(insert.status, 0) << insert.output;
    EXPECT_EQ(insert.output.find('\x1b'), std::string::npos) << insert.output;
    EXPECT_NE(insert.output.find("the source '/tmp/_]0;title__[31mred' does not exist"),
              std::string::npos)
        << insert.output;
#ifndef _WIN32  // a command line of cmd.exe is no place for escape bytes, nor a file name
    // The same bytes, now from the command line into an error message about a file that cannot be
    // opened.
    Result list = Exi("list " + Q(evil + ".dat"));
    EXPECT_EQ(list.status, 1) << list.output;
    EXPECT_EQ(list.output.find('\x1b'), std::string::npos) << list.output;
    // A container whose own name holds them, in the status table.
    const std::string named = dir / "\x1b[2Jx.dat";
    WriteFile(named, exi::test::BuildDat({{"a.txt", "x"}}));
    WriteFile(dir / "named.log", exi::test::Crlf({"#Format: DAT", "#Source: " + named, "/none"}));
    Result status = Exi("status " + Q(dir / "named.log"));
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_EQ(status.output.find('\x1b'), std::string::npos) << status.output;
    // Member 0 counts as kept because its file, /none, does not exist.
    EXPECT_NE(status.output.find("_[2Jx.dat\t0\tkept"), std::string::npos) << status.output;
#endif
}

TEST(Cli, ExtractingAPakInItsOwnFolderSaysWhatToDo) {
    TempDir dir;
    // The members of a PAK go into a folder named after the archive, as in out/d.pak above.
    // Without -o that folder would land here under the name data.pak, which the archive itself
    // holds.
    WriteFile(dir / "data.pak", exi::test::BuildPak({{"a.txt", "abc"}}));
    Result own = Shell(Cd(dir.Path()) + kExi + " extract data.pak 2>&1");
    EXPECT_EQ(own.status, 1);
    EXPECT_EQ(own.output, "exi: Cannot create file " + HostPath(dir / "data.pak") + ": " +
                              HostPath(dir / "data.pak") +
                              " is the archive itself; choose another target folder with -o\n");
    // The refusal must leave nothing behind, neither a folder nor a log.
    EXPECT_EQ(exi::test::ListTree(dir.Path()), std::vector<std::string>{"data.pak"});
}

TEST(Cli, FailuresExitWithOneAndTheMessage) {
    TempDir dir;
    // Five bytes cannot hold the 16-byte header, so the damage shows before any member is looked
    // at.
    WriteFile(dir / "bad.dat", Bytes(5, 'x'));
    Result damaged = Exi("extract -o " + Q(dir / "out") + " " + Q(dir / "bad.dat"));
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.output, "exi: " + HostPath(dir / "bad.dat") +
                                  " is damaged: the file is shorter than its 16-byte "
                                  "header\n");
    Result missing = Exi("extract -o " + Q(dir / "out") + " " + Q(dir / "none.dat"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output,
              "exi: Cannot open file " + HostPath(dir / "none.dat") + kNoFile + "\n");
}

}  // namespace

#ifndef _WIN32  // netpbm and ImageMagick run on the Linux side only

namespace {

// Images saved again by other programs, as editors save them (24-bit bottom-left, run-length
// compressed), go back into the set exactly.
TEST(Cli, MipImagesSavedByOtherProgramsGoBackExactly) {
    TempDir dir;
    Bytes pixels;
    for (int i = 0; i < 9 * 5; ++i) {
        // Mixes runs with single pixels so that the run-length files hold both: k goes 0, 0, 0, 3,
        // 1, 1, 6, 2, 2 along the first row. The product k * 17 passes 255 from k = 18 on and
        // keeps its low byte.
        int k = i % 3 == 0 ? i : i / 3;
        pixels += static_cast<char>(k * 17);
        pixels += static_cast<char>(k * 5 + 1);
        pixels += static_cast<char>(200 - k);
        pixels += '\xFF';  // opaque: a 24-bit file holds no alpha
    }
    const Bytes set = exi::test::BuildMip({{9, 5, pixels}, {9, 5, pixels}, {9, 5, pixels}});
    WriteFile(dir / "s.mip", set);
    ASSERT_EQ(Exi("extract -o " + Q(dir / "out") + " " + Q(dir / "s.mip")).status, 0);
    const std::string out = dir / "out";
    // Each image is saved in another form: uncompressed, run-length compressed by netpbm, and
    // run-length compressed from the top left by ImageMagick. The results go to a temporary name
    // first, because the shell would empty a file redirected onto itself before tgatoppm had read
    // it.
    const std::string resave =
        "cd " + Q(out) +
        " && tgatoppm s_00.tga | ppmtotga -rgb -norle > t && mv t s_00.tga"
        " && tgatoppm s_01.tga | ppmtotga -rgb > t && mv t s_01.tga"
        " && convert s_02.tga -orient TopLeft -compress RLE t.tga && mv t.tga s_02.tga";
    ASSERT_EQ(std::system(resave.c_str()), 0) << "netpbm and ImageMagick (scripts/install-deps)";
    // Everything past the first 48 bytes is zeroed at unchanged size, so the comparison at the end
    // holds only if the insert really wrote the pixels back.
    WriteFile(dir / "s.mip", Bytes(set.size(), '\0').replace(0, 48, set.substr(0, 48)));
    ASSERT_EQ(Exi("insert -o " + Q(dir / "new") + " " + Q(out + "/result.log")).status, 0);
    EXPECT_EQ(ReadFile(dir / "s.mip"), set);
}

}  // namespace

#endif

namespace {

// What ExiSplit returns; the texts are copies, so they outlast the next call, which overwrites
// stdout.txt and stderr.txt.
struct SplitResult {
    int status;
    std::string out;
    std::string err;
};

// stdout and stderr apart.
SplitResult ExiSplit(const std::string& args, const TempDir& dir) {
    const std::string command =
        kExi + " " + args + " >" + Q(dir / "stdout.txt") + " 2>" + Q(dir / "stderr.txt");
#ifdef _WIN32
    // cmd.exe strips the first and last quote of a command line like this one; the extra pair is
    // there to be stripped, leaving the inner quotes whole.
    const int status = std::system(("\"" + command + "\"").c_str());
    // Written as text by the console's rules: CR LF.
    auto lf = [](Bytes text) {
        // Drops only the CR of each pair; a CR without LF stays and would show up in a comparison.
        for (std::size_t at; (at = text.find("\r\n")) != Bytes::npos;)
            text.erase(at, 1);
        return text;
    };
    return {status, lf(ReadFile(dir / "stdout.txt")), lf(ReadFile(dir / "stderr.txt"))};
#else
    const int status = std::system(command.c_str());
    // std::system returns a wait status here, so the exit code must be taken out of it. A shell
    // ended by a signal has none, and -1 equals no status a test expects.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir / "stdout.txt"),
            ReadFile(dir / "stderr.txt")};
#endif
}

TEST(Cli, StatusVerifyAndOnlyChangedOnUntouchedExtractions) {
    TempDir dir;
    const Bytes text = exi::test::TextLike(40000, 7);
    WriteFile(dir / "a.dat", exi::test::BuildDat({{"one.txt", "first"}, {"two.bin", text}}));
    WriteFile(dir / "p.pak", exi::test::BuildPak(
                                 {exi::test::PackedMember("t.txt", text), {"plain.bin", "plain"}}));
    const Bytes mip = exi::test::BuildMip({{2, 2, exi::test::Pseudorandom(16, 3)}});
    WriteFile(dir / "s.mip", mip);
    for (const char* name : {"a.dat", "p.pak", "s.mip"}) {
        const std::string out = dir / (std::string("out-") + name);
        ASSERT_EQ(Exi("extract -o " + Q(out) + " " + Q(dir / name)).status, 0);
        SplitResult status = ExiSplit("status " + Q(out + "/result.log"), dir);
        EXPECT_EQ(status.status, 0) << status.err;
        EXPECT_EQ(status.out.rfind("container\tindex\tstate\told size\tnew size\tfile\tnote\n", 0),
                  0u);
        EXPECT_EQ(status.out.find("\tchanged\t"), std::string::npos) << status.out;
        // The MIP set holds one image, the two archives two members each.
        const std::size_t members = std::string(name) == "s.mip" ? 1 : 2;
        // The summary goes to standard error, apart from the table, and names the container
        // without its folder.
        EXPECT_EQ(status.err, std::string(name) + ": 0 changed, " + std::to_string(members) +
                                  " unchanged, 0 kept\n");

        SplitResult insert = ExiSplit(
            "insert --only-changed -o " + Q(dir / "new") + " " + Q(out + "/result.log"), dir);
        ASSERT_EQ(insert.status, 0) << insert.err;
        EXPECT_EQ(insert.err, "");
        // A MIP set is updated in place, so new/s.mip is not looked for; the set itself is
        // compared after the loop.
        if (std::string(name) != "s.mip") {
            EXPECT_EQ(ReadFile(dir / "new" + "/" + name), ReadFile(dir / name)) << name;
        }
        SplitResult verify =
            ExiSplit("verify " + Q(dir / name) + " " + Q(out + "/result.log"), dir);
        EXPECT_EQ(verify.status, 0);
        // The count is 2 because the container is given directly and again through the log that
        // names it.
        EXPECT_EQ(verify.out, "2 containers verified, 0 problems\n");
    }
    EXPECT_EQ(ReadFile(dir / "s.mip"), mip);

    // One edit shows as a row of its own.
    WriteFile(dir / "out-a.dat/TXT/one.txt", "edited!");
    SplitResult status = ExiSplit("status " + Q(dir / "out-a.dat/result.log"), dir);
    // Index 0, old size 5 for "first", new size 7 for "edited!", then the file and an empty note.
    EXPECT_NE(status.out.find(HostPath(dir / "a.dat") + "\t0\tchanged\t5\t7\t" +
                              HostPath(dir / "out-a.dat/TXT/one.txt") + "\t\n"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(status.err, "a.dat: 1 changed, 1 unchanged, 0 kept\n");
    EXPECT_EQ(ExiSplit("status -q " + Q(dir / "out-a.dat/result.log"), dir).err, "");
    // A project list stands for the logs it lists.
    WriteFile(dir / "jobs.lst", exi::test::Crlf({dir / "out-a.dat/result.log"}));
    // Only standard output is compared: the table must be the same whether the log is given
    // directly or through the list.
    EXPECT_EQ(ExiSplit("status " + Q(dir / "jobs.lst"), dir).out, status.out);
}

TEST(Cli, VerifyReportsProblemsAndFails) {
    TempDir dir;
    WriteFile(dir / "bad.dat", "short");
    WriteFile(dir / "good.pak", exi::test::BuildPak({{"a", "b"}}));
    WriteFile(dir / "x.log", exi::test::Crlf({"#Format: DAT", "#Source: " + (dir / "none.dat")}));
    SplitResult verify = ExiSplit(
        "verify " + Q(dir / "bad.dat") + " " + Q(dir / "good.pak") + " " + Q(dir / "x.log"), dir);
    EXPECT_EQ(verify.status, 1);
    // The two containers are bad.dat and good.pak; the absent none.dat is not counted as verified
    // but is a problem, reported at its #Source line. good.pak gets no line of its own.
    EXPECT_EQ(verify.out, (dir / "bad.dat") +
                              " is damaged: the file is shorter than its 16-byte header\n" +
                              (dir / "x.log") + ":2: " + (dir / "none.dat") +
                              ": no such container; the insert would skip its block\n"
                              "2 containers verified, 2 problems\n");
    EXPECT_EQ(ExiSplit("verify --format pak " + Q(dir / "good.pak"), dir).status, 0);
    // In turn: an unsupported extension, an option that extract does not take, and a command
    // without its file.
    for (const char* bad : {"verify x.zip", "extract --only-changed x.dat", "status"}) {
        EXPECT_EQ(Exi(bad).status, 2) << bad;
    }
    EXPECT_NE(Exi("--help").output.find("--only-changed"), std::string::npos);
}

}  // namespace

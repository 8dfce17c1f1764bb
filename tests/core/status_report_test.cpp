/*
 * Checks the report that compares each member of the containers named in a log with the file that
 * an insert would take for it. ReportLogStatus reads the log, passes one row per member to a sink
 * and adds a summary line per block, without changing the containers. The tests build a container,
 * put the member files into a chosen state, by hand or by extracting and then editing them, and
 * compare the recorded rows in member order. Skipped blocks, logs that end early and cut images
 * are covered as well.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_run.hpp"
#include "status_report.hpp"
#include "tga_file.hpp"

namespace exi {
namespace {

using test::Bytes;
using test::Crlf;
using test::EngineRun;
using test::ErrorOf;
using test::TempDir;
using test::WriteFile;

struct RecordingReport : StatusReportSink {
    void Member(const MemberReport& r) override { members.push_back(r); }
    void Summary(const std::string& line) override { summaries.push_back(line); }
    std::vector<MemberReport> members;
    std::vector<std::string> summaries;
};

// Sizes are compared as the text shown to the user: bytes for DAT and PAK members, "9 x 5" for
// images. The new size is empty when the file is missing or cannot be read.
struct Expected {
    MemberState state;
    const char* oldSize;
    const char* newSize;
};

void ExpectRows(const RecordingReport& report, const std::string& container,
                const std::vector<Expected>& expected) {
    // A wrong count ends this function at once, so the loop never indexes past the recorded rows.
    // ASSERT_EQ returns without a value, which is why the helper has to be void.
    ASSERT_EQ(report.members.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MemberReport& r = report.members[i];
        EXPECT_EQ(r.container, container) << i;
        EXPECT_EQ(r.index, i);
        // Compared by name, so that a failure prints the word for the state.
        EXPECT_EQ(StateName(r.state), StateName(expected[i].state)) << i;
        EXPECT_EQ(r.oldSize, expected[i].oldSize) << i;
        EXPECT_EQ(r.newSize, expected[i].newSize) << i;
    }
}

class StatusReportTest : public ::testing::Test {
  protected:
    // A second call within one test replaces the log of the first, as the name is fixed.
    std::string Log(const std::vector<std::string>& lines) {
        WriteFile(dir / "run.log", Crlf(lines));
        return dir / "run.log";
    }
    TempDir dir;
};

// Log line i after the two headings belongs to member i. Equal sizes do not settle the state:
// "abcd" against "abce" is 4 and 4 bytes, yet changed. A missing file means the member is kept,
// while a folder in its place is unreadable and carries a note with the reason.
TEST_F(StatusReportTest, DatMembersInEveryState) {
    WriteFile(dir / "a.dat", test::BuildDat({{"same.txt", "hello"},
                                             {"edit.txt", "old"},
                                             {"gone.txt", "kept"},
                                             {"dir.txt", "x"},
                                             {"samesize.txt", "abcd"},
                                             {"self.dat", "y"}}));
    WriteFile(dir / "same.txt", "hello");
    WriteFile(dir / "edit.txt", "new content");
    test::MakeDirs(dir / "dir.txt");
    WriteFile(dir / "samesize.txt", "abce");
    RecordingReport report;
    ReportLogStatus(
        Log({"#Format: DAT", "#Source: " + (dir / "a.dat"), dir / "same.txt", dir / "edit.txt",
             dir / "gone.txt", dir / "dir.txt", dir / "samesize.txt", dir / "a.dat"}),
        report);
    ExpectRows(report, dir / "a.dat",
               {{MemberState::kUnchanged, "5", "5"},
                {MemberState::kChanged, "3", "11"},
                {MemberState::kKept, "4", ""},
                {MemberState::kUnreadable, "1", ""},
                {MemberState::kChanged, "4", "4"},
                {MemberState::kUnreadable, "1", ""}});
    EXPECT_EQ(report.members[3].note, "Cannot open file " + (dir / "dir.txt") + ": Is a directory");
    // The old archive itself is refused as a member's content, as the insert refuses it.
    EXPECT_EQ(report.members[5].note, "Cannot open file " + (dir / "a.dat"));
    EXPECT_EQ(report.members[1].file, dir / "edit.txt");
    // Changed, unchanged and kept are counted even when zero, as other tests here show; mismatch
    // is left out because no row has that state.
    EXPECT_EQ(report.summaries,
              std::vector<std::string>{"a.dat: 2 changed, 1 unchanged, 1 kept, 2 unreadable"});
}

TEST_F(StatusReportTest, PackedMemberEditedBackToItsContentIsUnchanged) {
    const Bytes text = test::TextLike(50000, 3);
    const Bytes other = test::TextLike(20000, 4);
    WriteFile(dir / "d.pak", test::BuildPak({test::PackedMember("t.txt", text),
                                             {"p.bin", "plain"},
                                             test::PackedMember("o.txt", other),
                                             test::PackedMember("k.txt", other)}));
    test::MakeDirs(dir / "out");
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "d.pak"});
    const std::string folder = dir / "out/d.pak/TXT";
    // Edited, saved, then edited back to what it was.
    WriteFile(folder + "/t.txt", "something else");
    WriteFile(folder + "/t.txt", text);
    Bytes edited = other;
    // One flipped bit leaves the size at 20000, so only a comparison of the unpacked contents can
    // find it. The rewritten t.txt is the opposite case: a newer file with the old content counts
    // as unchanged.
    edited[12345] ^= 1;
    WriteFile(folder + "/o.txt", edited);
    std::remove((folder + "/k.txt").c_str());
    RecordingReport report;
    ReportLogStatus(dir / "out/result.log", report);
    ExpectRows(report, dir / "d.pak",
               {{MemberState::kUnchanged, "50000", "50000"},
                {MemberState::kUnchanged, "5", "5"},
                {MemberState::kChanged, "20000", "20000"},
                {MemberState::kKept, "20000", ""}});
    EXPECT_EQ(report.summaries, std::vector<std::string>{"d.pak: 1 changed, 2 unchanged, 1 kept"});
}

#ifndef _WIN32  // netpbm and ImageMagick run on the Linux side only

TEST_F(StatusReportTest, MipImagesInEveryState) {
    Bytes pixels;
    for (int i = 0; i < 9 * 5; ++i) {
        pixels += static_cast<char>(i * 17);
        pixels += static_cast<char>(i * 5 + 1);
        pixels += static_cast<char>(200 - i);
        pixels += '\xFF';  // opaque, so that a 24-bit file holds the same pixels
    }
    // All six images start out equal, so each difference between the rows comes from what is done
    // to the extracted files s_00.tga to s_05.tga.
    std::vector<test::MipImage> images(6, test::MipImage{9, 5, pixels});
    WriteFile(dir / "s.mip", test::BuildMip(images));
    test::MakeDirs(dir / "out");
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "s.mip"});
    const std::string out = dir / "out";
    // 0: re-saved by ImageMagick, run-length compressed; 1: by netpbm, 24 bits, bottom-left.
    const std::string resave = "cd '" + out +
                               "' && convert s_00.tga -orient TopLeft -compress RLE t.tga && "
                               "mv t.tga s_00.tga && tgatoppm s_01.tga | ppmtotga -rgb > t && "
                               "mv t s_01.tga";
    ASSERT_EQ(std::system(resave.c_str()), 0) << "netpbm and ImageMagick (scripts/install-deps)";
    targa::Bitmap b;
    ReadTgaFile(out + "/s_02.tga", b);
    // The smallest possible change to one byte, with the size kept: the row must read changed
    // although both sizes are 9 x 5.
    b.Data()[5] ^= 1;
    WriteTgaFile(out + "/s_02.tga", b);
    // The same bitmap is cut down for image 3. An image of another size is a mismatch rather than
    // unreadable, so its row still shows the new size.
    b.SetSize(4, 4);
    WriteTgaFile(out + "/s_03.tga", b);
    WriteFile(out + "/s_04.tga", "no image at all");
    std::remove((out + "/s_05.tga").c_str());

    RecordingReport report;
    ReportLogStatus(out + "/result.log", report);
    ExpectRows(report, dir / "s.mip",
               {{MemberState::kUnchanged, "9 x 5", "9 x 5"},
                {MemberState::kUnchanged, "9 x 5", "9 x 5"},
                {MemberState::kChanged, "9 x 5", "9 x 5"},
                {MemberState::kMismatch, "9 x 5", "4 x 4"},
                {MemberState::kUnreadable, "9 x 5", ""},
                {MemberState::kKept, "9 x 5", ""}});
    EXPECT_EQ(report.members[3].note, "Warning: " + out + "/s_03.tga is 4 x 4 pixels, image 3 of " +
                                          (dir / "s.mip") +
                                          " is 9 x 5; only the top-left 4 x 4 pixels were "
                                          "replaced.");
    EXPECT_NE(report.members[4].note.find("s_04.tga"), std::string::npos);
    EXPECT_EQ(report.summaries,
              std::vector<std::string>{
                  "s.mip: 1 changed, 2 unchanged, 1 kept, 1 mismatch, 1 unreadable"});
    // Status wrote nothing.
    EXPECT_EQ(test::ReadFile(dir / "s.mip"), test::BuildMip(images));
}

#endif

TEST_F(StatusReportTest, BlocksTheInsertSkipsAndShortBlocks) {
    WriteFile(dir / "a.dat", test::BuildDat({{"a.txt", "a"}, {"b.txt", "b"}}));
    RecordingReport report;
    // ZIP is no known format and also cancels the DAT set before it, so the second block has none
    // in force although its container exists. The third block sets DAT again; its two member files
    // do not exist, hence 2 kept.
    ReportLogStatus(Log({"#Format: DAT", "#Source: " + (dir / "none.dat"), dir / "x",
                         "#Format: ZIP", "#Source: " + (dir / "a.dat"), dir / "y", "#Format: DAT",
                         "#Source: " + (dir / "a.dat"), dir / "a.txt", dir / "b.txt"}),
                    report);
    EXPECT_EQ(report.summaries,
              (std::vector<std::string>{"none.dat: no such container; the insert skips its block",
                                        "a.dat: no format in force; the insert skips its block",
                                        "a.dat: 0 changed, 0 unchanged, 2 kept"}));
    // Both rows come from the third block: a skipped block gives a summary line but no rows.
    EXPECT_EQ(report.members.size(), 2u);

    // A block whose log ends early fails as the insert fails, before any row.
    for (const char* format : {"DAT", "MIP"}) {
        if (std::string(format) == "MIP") {
            // The container keeps the name a.dat while its content becomes an image set: the
            // #Format line decides how it is read, not the extension.
            WriteFile(dir / "a.dat", test::BuildMip({{1, 1, "abcd"}, {1, 1, "efgh"}}));
        }
        RecordingReport shortReport;
        const std::string log =
            Log({std::string("#Format: ") + format, "#Source: " + (dir / "a.dat"), dir / "a.txt"});
        EXPECT_EQ(ErrorOf([&] { ReportLogStatus(log, shortReport); }),
                  "List index out of bounds (3)");
        EXPECT_TRUE(shortReport.members.empty());
    }
    RecordingReport none;
    EXPECT_EQ(ErrorOf([&] { ReportLogStatus(dir / "missing.log", none); }),
              "Cannot open file " + (dir / "missing.log") + ": No such file or directory");
}

}  // namespace
}  // namespace exi

namespace exi {
namespace {

// An image cut by the end of the set comes out with zeros for what is missing; written back,
// only its bytes inside the file count, so the untouched file is unchanged.
TEST(StatusReportCut, ACutImageIsComparedByItsBytesInsideTheFile) {
    TempDir dir;
    test::MakeDirs(dir / "out");
    const Bytes whole = test::BuildMip({{2, 2, test::Pseudorandom(16, 5)}});
    // The 2 x 2 image takes 16 bytes, of which the cut leaves 10. The extracted file has zeros in
    // the last 6, and comparing all 16 would report a change that nobody made.
    const Bytes cut = whole.substr(0, whole.size() - 6);
    WriteFile(dir / "s.mip", cut);
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "s.mip"});
    RecordingReport report;
    ReportLogStatus(dir / "out/result.log", report);
    ASSERT_EQ(report.members.size(), 1u);
    EXPECT_EQ(StateName(report.members[0].state), "unchanged");
    EXPECT_EQ(report.summaries, std::vector<std::string>{"s.mip: 0 changed, 1 unchanged, 0 kept"});
}

}  // namespace
}  // namespace exi

/*
 * Extracts small DAT, PAK and MIP containers, inserts the extracted files again with onlyChanged
 * set, and compares the resulting container bytes and summary line. Insert works from a log that
 * names the source container and then one file per member, usually the result.log left by an
 * earlier Extract, so the extracting run has to come first. DAT and PAK rebuilds land in new/,
 * while a MIP set is updated where it lies, so its tests look at the source path and its
 * modification time. One test leaves the option alone to pin down how the default differs.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <chrono>
#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "engine_run.hpp"
#include "tga_file.hpp"

namespace exi {
namespace {

using test::Bytes;
using test::EngineRun;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The option is set in the constructor, so it is already on when a test calls Insert. Extraction
// in these tests uses a plain EngineRun.
struct OnlyChangedRun : EngineRun {
    OnlyChangedRun() { session.insertOptions.onlyChanged = true; }
};

// A moment long past, so that any write to the file shows in its modification time.
#ifdef _WIN32
void MakeOld(const std::string& path) {
    // A whole number of seconds, so that what ModifiedAt reads back can be compared for equality
    // with the same literal in the tests.
    const std::chrono::sys_seconds old{std::chrono::seconds(1000000000)};
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(old));
}

std::int64_t ModifiedAt(const std::string& path) {
    // Cut down to whole seconds since the system clock's epoch, the unit the POSIX variant
    // returns, so one expected value serves both platforms.
    const auto at = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path));
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}
#else
void MakeOld(const std::string& path) {
    // The first entry is the access time and the second the modification time; utimensat takes
    // both.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // A failing ASSERT returns from this helper only, and the calling test goes on. ASSERT also
    // needs a function that returns void, so ModifiedAt has to use EXPECT.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t ModifiedAt(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim.tv_sec;
}
#endif

struct Container {
    const char* name;
    JobKind kind;
    Bytes bytes;
};

// The order matters, since tests pick the PAK by index 1. They also call TextLike(70000, 5) again
// for their expected archives, which relies on the same arguments giving the same text.
std::vector<Container> Containers() {
    const Bytes text = test::TextLike(70000, 5);
    // A pixel takes four bytes: 3 x 2 pixels need 24 and 1 x 1 needs 4. The 0 x 0 image has no
    // pixel data but still counts as a member in the summary.
    std::vector<test::MipImage> images = {
        {3, 2, test::Pseudorandom(24, 1)}, {1, 1, test::Pseudorandom(4, 2)}, {0, 0, ""}};
    return {
        {"a.dat", kDatKind,
         test::BuildDat({{"one.txt", "first"}, {"empty.bin", ""}, {"big.bin", text}})},
        {"p.pak", kPakKind,
         test::BuildPak({test::PackedMember("t.txt", text),
                         {"plain.bin", "plain"},
                         {"empty", ""},
                         test::PackedMember("u.txt", text.substr(0, 999))})},
        {"s.mip", kMipKind, test::BuildMip(images)},
    };
}

TEST(OnlyChanged, AnUneditedExtractionRebuildsEveryContainerByteForByte) {
    for (const Container& c : Containers()) {
        TempDir dir;
        WriteFile(dir / c.name, c.bytes);
        test::MakeDirs(dir / "out");
        test::MakeDirs(dir / "new");
        EngineRun extract;
        extract.Extract(c.kind, dir / "out", {dir / c.name});
        // Done after the extraction and just before the insert, so a newer time afterwards can
        // only come from the insert.
        MakeOld(dir / c.name);
        OnlyChangedRun insert;
        insert.Insert(dir / "new", {dir / "out/result.log"});
        // A MIP set has no copy in new/ to compare. Equal bytes alone would not show whether it
        // had been rewritten with the same content, so the time is checked as well.
        if (c.kind == kMipKind) {
            EXPECT_EQ(ReadFile(dir / c.name), c.bytes);
            EXPECT_EQ(ModifiedAt(dir / c.name), 1000000000) << "an unchanged set is not written";
        } else {
            EXPECT_EQ(ReadFile(dir / "new" + "/" + c.name), c.bytes) << c.name;
        }
        const std::uint64_t members = c.kind == kMipKind ? 3 : c.kind == kDatKind ? 3 : 4;
        EXPECT_EQ(insert.status.summaries,
                  std::vector<std::string>{std::string(c.name) + ": 0 changed, " +
                                           std::to_string(members) + " unchanged, 0 kept"});
    }
}

// Without the option a file that is present replaces its member even if it was never edited. The
// packed t.txt and u.txt therefore come back stored plain, and the summary says "replaced" rather
// than "changed".
TEST(OnlyChanged, TheDefaultStillTakesEveryFilePresent) {
    const Container pak = Containers()[1];
    TempDir dir;
    WriteFile(dir / pak.name, pak.bytes);
    test::MakeDirs(dir / "out");
    test::MakeDirs(dir / "new");
    EngineRun extract;
    extract.Extract(pak.kind, dir / "out", {dir / pak.name});
    EngineRun insert;
    insert.Insert(dir / "new", {dir / "out/result.log"});
    const Bytes text = test::TextLike(70000, 5);
    EXPECT_EQ(ReadFile(dir / "new/p.pak"), test::BuildPak({{"t.txt", text},
                                                           {"plain.bin", "plain"},
                                                           {"empty", ""},
                                                           {"u.txt", text.substr(0, 999)}}));
    EXPECT_EQ(insert.status.summaries, std::vector<std::string>{"p.pak: 4 replaced, 0 kept"});
}

TEST(OnlyChanged, AnEditedPackedMemberIsStoredPlainAndTheOthersStayPacked) {
    const Bytes text = test::TextLike(70000, 5);
    TempDir dir;
    WriteFile(dir / "p.pak", Containers()[1].bytes);
    test::MakeDirs(dir / "out");
    test::MakeDirs(dir / "new");
    EngineRun extract;
    extract.Extract(kPakKind, dir / "out", {dir / "p.pak"});
    // PAK members are extracted below a folder named after the archive, then one named after the
    // extension. The DAT test further down has no archive folder in its path.
    WriteFile(dir / "out/p.pak/TXT/u.txt", "edited");
    // A member whose file is gone keeps its old bytes and is counted as kept. That leaves t.txt
    // and the empty member as the 2 unchanged, and u.txt as the 1 changed.
    std::remove((dir / "out/p.pak/BIN/plain.bin").c_str());
    OnlyChangedRun insert;
    insert.Insert(dir / "new", {dir / "out/result.log"});
    EXPECT_EQ(ReadFile(dir / "new/p.pak"), test::BuildPak({test::PackedMember("t.txt", text),
                                                           {"plain.bin", "plain"},
                                                           {"empty", ""},
                                                           {"u.txt", "edited"}}));
    EXPECT_EQ(insert.status.summaries,
              std::vector<std::string>{"p.pak: 1 changed, 2 unchanged, 1 kept"});
}

TEST(OnlyChanged, AnEditOfTheSameLengthIsTaken) {
    TempDir dir;
    test::MakeDirs(dir / "out");
    test::MakeDirs(dir / "new");
    WriteFile(dir / "a.dat", test::BuildDat({{"one.txt", "first"}, {"two.txt", "second"}}));
    EngineRun extract;
    extract.Extract(kDatKind, dir / "out", {dir / "a.dat"});
    // Both words have six bytes, so comparing sizes would miss this edit; the contents have to be
    // compared.
    WriteFile(dir / "out/TXT/two.txt", "SECOND");
    OnlyChangedRun insert;
    insert.Insert(dir / "new", {dir / "out/result.log"});
    EXPECT_EQ(ReadFile(dir / "new/a.dat"),
              test::BuildDat({{"one.txt", "first"}, {"two.txt", "SECOND"}}));
    EXPECT_EQ(insert.status.summaries,
              std::vector<std::string>{"a.dat: 1 changed, 1 unchanged, 0 kept"});
}

TEST(OnlyChanged, APackedMemberThatCannotBeUnpackedIsReplacedByItsFile) {
    // The distance byte 0x00 means 256 back, but only the two literals A and B have been written
    // by then, so unpacking fails. With no old content to compare against, the file counts as an
    // edit and is stored plain.
    const Bytes damaged = test::Hex({0, 0, 0, 0, 9, 0, 0, 0, 0x00, 0x30, 0x41, 0x42, 0x00, 0x21});
    TempDir dir;
    WriteFile(dir / "p.pak", test::BuildPak({{"b.bin", damaged, 9, true}}));
    WriteFile(dir / "b.bin", "ABABABAB!");
    // The log is written by hand because extracting this archive would fail on its only member.
    WriteFile(dir / "run.log",
              test::Crlf({"#Format: PAK", "#Source: " + (dir / "p.pak"), dir / "b.bin"}));
    test::MakeDirs(dir / "new");
    OnlyChangedRun insert;
    insert.Insert(dir / "new", {dir / "run.log"});
    EXPECT_EQ(ReadFile(dir / "new/p.pak"), test::BuildPak({{"b.bin", "ABABABAB!"}}));
}

TEST(OnlyChanged, OnlyTheImagesWhosePixelsChangedAreWritten) {
    const std::vector<test::MipImage> images = {{2, 2, test::Pseudorandom(16, 7)},
                                                {2, 1, test::Pseudorandom(8, 8)}};
    TempDir dir;
    WriteFile(dir / "s.mip", test::BuildMip(images));
    test::MakeDirs(dir / "out");
    test::MakeDirs(dir / "new");
    EngineRun extract;
    extract.Extract(kMipKind, dir / "out", {dir / "s.mip"});
    targa::Bitmap b;
    ReadTgaFile(dir / "out/s_01.tga", b);
    b.Data()[0] ^= 0x22;  // blue in the bitmap, the file's third byte
    WriteTgaFile(dir / "out/s_01.tga", b);
    OnlyChangedRun insert;
    insert.Insert(dir / "new", {dir / "out/result.log"});
    Bytes expected = test::BuildMip(images);
    // The edited image's pixels start at offset 52, and blue is the third byte of a pixel there,
    // hence + 2. The rest of the file must stay as it was.
    expected[52 + 2] ^= 0x22;
    EXPECT_EQ(ReadFile(dir / "s.mip"), expected);
    EXPECT_EQ(insert.status.summaries,
              std::vector<std::string>{"s.mip: 1 changed, 1 unchanged, 0 kept"});

    // Again with nothing edited: nothing is written.
    MakeOld(dir / "s.mip");
    // The same log and the same edited file are replayed. The file now equals what the container
    // holds, so it counts as unchanged: the comparison is with the container's present content,
    // not with what was once extracted.
    OnlyChangedRun again;
    again.Insert(dir / "new", {dir / "out/result.log"});
    EXPECT_EQ(ModifiedAt(dir / "s.mip"), 1000000000);
    EXPECT_EQ(again.status.summaries,
              std::vector<std::string>{"s.mip: 0 changed, 2 unchanged, 0 kept"});
}

}  // namespace
}  // namespace exi

// The undo file of the in-place MIP patch, through the real engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "engine_run.hpp"
#include "mip.hpp"
#include "mip_undo.hpp"
#include "targa.hpp"
#include "tga_file.hpp"

namespace exi {
namespace {

using test::BuildMip;
using test::Bytes;
using test::EngineRun;
using test::ErrorOf;
using test::MipImage;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class MipUndoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::uint32_t k = 0; k < 3; ++k)
            images.push_back({8, 4, test::Pseudorandom(8 * 4 * 4, k + 1)});
        original = BuildMip(images) + "tail";
        WriteFile(set, original);
        test::MakeDirs(dir / "out");
        EngineRun run;
        run.Extract(kMipKind, dir / "out", {set});
    }
    // Image `index`'s file filled with one byte value.
    void Paint(std::uint32_t index, std::uint8_t value) {
        targa::Bitmap b;
        b.SetSize(8, 4);
        std::fill(b.Data(), b.Data() + b.ByteSize(), value);
        WriteTgaFile(dir / ("out/s_0" + std::to_string(index) + ".tga"), b);
    }
    EngineRun Replay() {
        EngineRun replay;
        replay.Insert(dir / "new", {dir / "out/result.log"});
        return replay;
    }

    TempDir dir;
    std::string set = dir / "s.mip";
    std::string undo = dir / "s.mip.undo";
    std::vector<MipImage> images;
    Bytes original;
};

TEST_F(MipUndoTest, UndoAfterACompletePatchRestoresTheSetOnce) {
    Paint(0, 0x11);
    Paint(2, 0x22);
    EngineRun replay = Replay();
    ASSERT_NE(ReadFile(set), original);
    EXPECT_EQ(replay.status.results.back(), "Undo: " + undo + " holds the old pixels of " + set +
                                                "; exi undo " + set + " restores them.");
    ASSERT_TRUE(test::Exists(undo));
    EXPECT_EQ(UndoMip(set), "Restored " + set + " from " + undo + ".");
    EXPECT_EQ(ReadFile(set), original);
    EXPECT_FALSE(test::Exists(undo));
    EXPECT_EQ(ErrorOf([&] { UndoMip(set); }),
              "Nothing to undo: " + set + " has no undo file (" + undo + ")");
}

// Only the blocks that change are journaled: the files of untouched images give the pixels
// the set holds, and a replay in which nothing changes writes no undo file at all.
TEST_F(MipUndoTest, OnlyChangedImagesAreJournaled) {
    Replay();
    EXPECT_EQ(ReadFile(set), original);
    EXPECT_FALSE(test::Exists(undo));
    Paint(1, 0x33);
    Replay();
    EXPECT_EQ(ReadFile(undo).size(), 40u + 16u + 8u * 4u * 4u);
}

// The undo file covers the last insert: a second patch replaces the first one's.
TEST_F(MipUndoTest, TheNextPatchReplacesACompleteUndoFile) {
    Paint(0, 0x11);
    Replay();
    const Bytes afterFirst = ReadFile(set);
    Paint(1, 0x44);
    Replay();
    UndoMip(set);
    EXPECT_EQ(ReadFile(set), afterFirst);
}

// A patch that fails before it writes a byte (its first file to change is no TGA) leaves the
// set and the undo file of the earlier patch as they were, so the original can still come back.
TEST_F(MipUndoTest, APatchThatFailsBeforeWritingKeepsTheEarlierUndoFile) {
    Paint(0, 0x11);
    Replay();
    const Bytes afterFirst = ReadFile(set);
    const Bytes firstUndo = ReadFile(undo);
    WriteFile(dir / "out/s_01.tga", "not a picture");
    Paint(2, 0x22);
    EXPECT_NE(ErrorOf([&] { Replay(); }).find("is not a readable TGA file"), std::string::npos);
    EXPECT_EQ(ReadFile(set), afterFirst);
    EXPECT_EQ(ReadFile(undo), firstUndo);
    UndoMip(set);
    EXPECT_EQ(ReadFile(set), original);
}

// A file refused when the patch reaches it, after earlier images were written: the set holds
// whole images, so it stays usable like a stopped one, and undo gives back the original.
TEST_F(MipUndoTest, AFileRefusedAfterEarlierImagesLeavesAUsableSet) {
    Paint(0, 0x11);
    Paint(2, 0x22);
    WriteFile(dir / "out/s_01.tga", "not a picture");
    EngineRun replay;
    EXPECT_NE(ErrorOf([&] {
                  replay.Insert(dir / "new", {dir / "out/result.log"});
              }).find("is not a readable TGA file"),
              std::string::npos);
    const Bytes patched = ReadFile(set);
    EXPECT_NE(patched, original);
    EXPECT_EQ(patched.substr(patched.size() - 4 - 2 * 128),
              original.substr(original.size() - 4 - 2 * 128))
        << "images 1 and 2 as they were";
    EXPECT_NE(std::find(replay.status.results.begin(), replay.status.results.end(),
                        "Warning: the patch of " + set + " ended at image 1 of " + set +
                            ": the images before it are new, it and those after it as they were."),
              replay.status.results.end());
    EXPECT_NO_THROW(ListMip(set));
    UndoMip(set);
    EXPECT_EQ(ReadFile(set), original);
}

// One run that patches a set twice (two logs of it) leaves one undo file for both patches:
// the undo gives back the set as it was before the run, not as the first patch left it.
TEST_F(MipUndoTest, TwoPatchesOfOneSetInOneRunAreUndoneTogether) {
    test::MakeDirs(dir / "out2");
    EngineRun again;
    again.Extract(kMipKind, dir / "out2", {set});
    Paint(0, 0x11);
    Paint(1, 0x12);
    targa::Bitmap b;
    b.SetSize(8, 4);
    std::fill(b.Data(), b.Data() + b.ByteSize(), 0x22);
    WriteTgaFile(dir / "out2/s_00.tga", b);
    WriteTgaFile(dir / "out2/s_02.tga", b);
    EngineRun replay;
    replay.Insert(dir / "new", {dir / "out/result.log", dir / "out2/result.log"});
    ASSERT_NE(ReadFile(set), original);
    UndoMip(set);
    EXPECT_EQ(ReadFile(set), original);
}

// Stop asked for while the undo file is written: that file has replaced the last patch's, so
// the patch changes its first image before it stops, and undo gives back the set as this run
// found it. Stopping with nothing changed would have left no way back to the original.
TEST_F(MipUndoTest, AStopWhileTheUndoFileIsWrittenStopsAfterAChange) {
    Paint(0, 0x11);
    Replay();
    const Bytes afterFirst = ReadFile(set);
    Paint(1, 0x12);
    Paint(2, 0x13);
    struct StopAtThePatch : test::RecordingStatus {
        std::atomic<bool> flag{false};
        int seen = 0;
        void SetCurrentMessage(const std::string& text) override {
            RecordingStatus::SetCurrentMessage(text);
            // The replay names the set, then the patch does, after its first pass.
            if (text == "Processing s.mip..." && ++seen == 2) flag.store(true);
        }
    } status;
    Session session(status, &status.flag);
    session.TargetDir = dir / "new";
    EXPECT_EQ(RunJobs(session, kLogKind, FilterIndexOfKind(kLogKind), {dir / "out/result.log"}),
              RunOutcome::kStopped);
    EXPECT_NE(ReadFile(set), afterFirst);
    UndoMip(set);
    EXPECT_EQ(ReadFile(set), afterFirst);
}

// An undo file not marked complete: the set is refused by every handler until undone.
TEST_F(MipUndoTest, AnInterruptedPatchIsFoundNotIgnored) {
    Paint(0, 0x11);
    Paint(1, 0x12);
    Replay();
    Bytes journal = ReadFile(undo);
    journal[8] = 0;  // as the patch leaves it until it is flushed
    WriteFile(undo, journal);
    const std::string refusal = set + " was being patched when the patch was cut short; " + undo +
                                " holds its old bytes. Run exi undo " + set +
                                " to restore the set as it was, then try again.";
    const Bytes halfway = ReadFile(set);
    EngineRun extract;
    EXPECT_EQ(ErrorOf([&] { extract.Extract(kMipKind, dir / "again", {set}); }), refusal);
    EXPECT_EQ(ErrorOf([&] { ListMip(set); }), refusal);
    EXPECT_EQ(ErrorOf([&] { Replay(); }), refusal);
    EXPECT_EQ(ReadFile(set), halfway);
    EXPECT_EQ(ReadFile(undo), journal);
    UndoMip(set);
    EXPECT_EQ(ReadFile(set), original);
    EXPECT_NO_THROW(ListMip(set));
}

// Killed while the undo file was written: the set was not touched yet.
TEST_F(MipUndoTest, AnUndoFileCutShortMeansTheSetIsUnchanged) {
    Paint(0, 0x11);
    Replay();
    Bytes journal = ReadFile(undo);
    journal[8] = 0;  // unfinished, as it is while written
    UndoMip(set);
    for (std::size_t keep : {std::size_t{0}, std::size_t{20}, std::size_t{60}}) {
        WriteFile(undo, journal.substr(0, keep));
        EXPECT_THROW(ListMip(set), ExiError) << keep;
        EXPECT_NO_THROW(UndoMip(set)) << keep;
        EXPECT_EQ(ReadFile(set), original) << keep;
        EXPECT_FALSE(test::Exists(undo)) << keep;
    }
}

// An undo file that does not restore the set it names is kept, and says so.
TEST_F(MipUndoTest, ARestoreThatDoesNotMatchKeepsTheUndoFile) {
    Paint(0, 0x11);
    Replay();
    Bytes changed = ReadFile(set);
    changed[changed.size() - 1] = 'X';  // outside every block: no undo file holds it
    WriteFile(set, changed);
    EXPECT_NE(ErrorOf([&] { UndoMip(set); }).find("the undo file is kept"), std::string::npos);
    EXPECT_EQ(ReadFile(set), changed);
    EXPECT_TRUE(test::Exists(undo));
    WriteFile(undo, "something else entirely, longer than a header of forty bytes");
    EXPECT_NE(ErrorOf([&] { UndoMip(set); }).find("it is no undo file of this tool"),
              std::string::npos);
}

// Another file put in the set's place after the patch (a newer copy, longer than the old one)
// is not written at all: its blocks would not give back the set the undo file was made for.
TEST_F(MipUndoTest, AnUndoFileOfAnotherSetChangesNothing) {
    Paint(0, 0x11);
    Replay();
    const Bytes journal = ReadFile(undo);
    const Bytes other =
        BuildMip({{8, 4, test::Pseudorandom(8 * 4 * 4, 9)}}) + std::string(500, 'p');
    WriteFile(set, other);
    EXPECT_NE(ErrorOf([&] { UndoMip(set); }).find("nothing was written and the undo file is kept"),
              std::string::npos);
    EXPECT_EQ(ReadFile(set), other);
    EXPECT_EQ(ReadFile(undo), journal);
    // An undo file cut inside its blocks is found before the set is touched.
    WriteFile(undo, journal.substr(0, journal.size() - 10));
    EXPECT_NE(ErrorOf([&] { UndoMip(set); }).find("ends before its last block"), std::string::npos);
    EXPECT_EQ(ReadFile(set), other);
}

}  // namespace
}  // namespace exi

namespace exi {
namespace {

// Beside the set, whichever separators its path has: a Windows path with "\" put it in the
// working folder.
TEST(MipUndoNames, TheUndoFileLiesBesideTheSet) {
    struct Case {
        const char* set;
        const char* undo;
    };
    const Case cases[] = {
        {"/a/b/s.mip", "/a/b/s.mip.undo"},
        {"s.mip", "s.mip.undo"},
        {"../s.mip", "../s.mip.undo"},
#ifdef _WIN32
        {"C:\\a\\b\\s.mip", "C:\\a\\b\\s.mip.undo"},
        {"C:\\a/b\\s.mip", "C:\\a/b\\s.mip.undo"},
        {"C:s.mip", "C:s.mip.undo"},
        {"\\\\server\\share\\s.mip", "\\\\server\\share\\s.mip.undo"},
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(MipUndoPath(c.set), c.undo) << c.set;
}

// A set name that leaves no room for ".undo" gets its undo file's name shortened as TGA names
// are; undo finds it all the same.
TEST(MipUndoNames, ALongSetNameGetsAShortenedUndoFile) {
    TempDir dir;
    const std::string set = dir / (std::string(250, 'm') + ".mip");
    const Bytes original = BuildMip({{2, 2, test::Pseudorandom(16, 3)}});
    WriteFile(set, original);
    targa::Bitmap b;
    b.SetSize(2, 2);
    WriteTgaFile(dir / "a.tga", b);
    WriteFile(dir / "s.log", test::Crlf({"#Format: MIP", "#Source: " + set, dir / "a.tga"}));
    EngineRun replay;
    replay.Insert(dir / "new", {dir / "s.log"});
    const std::string undo = MipUndoPath(set);
    EXPECT_LE(undo.size() - dir.Path().size() - 1, 255u);
    EXPECT_EQ(undo.substr(undo.size() - 5), ".undo");
    ASSERT_TRUE(test::Exists(undo));
    UndoMip(set);
    EXPECT_EQ(ReadFile(set), original);
}

}  // namespace
}  // namespace exi

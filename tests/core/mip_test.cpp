/*
 * Takes MIP image sets through extraction to TGA files and back. Extract writes one numbered file
 * per image and logs the paths; Insert reads the log and patches the pixels into the set named
 * there, in place, so results are looked for in the source file. An image whose TGA is missing
 * stays as it is. A set is a 12-byte header with the count at byte 8, 12 bytes per image (width,
 * height, offset), then four bytes per pixel; patched positions follow from this. Red and blue
 * trade places between set and bitmap.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "engine_run.hpp"
#include "mip.hpp"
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

// The byte count is worked out in size_t, as w * h * 4 could wrap in 32 bits. Different seeds give
// different pixels, so data that lands in the wrong image shows up.
MipImage Image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    return {w, h, test::Pseudorandom(std::size_t{w} * h * 4, seed)};
}

targa::Bitmap ReadBack(const std::string& path) {
    targa::Bitmap b;
    ReadTgaFile(path, b);
    return b;
}

// Only out is created. Tests pass dir / "new" to Insert without making it, which works because a
// replay patches the sets where they are.
class MipTest : public ::testing::Test {
  protected:
    void SetUp() override { test::MakeDirs(dir / "out"); }
    TempDir dir;
};

TEST(SwapRedBlue, ExchangesBytesZeroAndTwoOfWholePixels) {
    std::uint8_t row[6] = {1, 2, 3, 4, 5, 6};
    // Six bytes are one whole pixel and two bytes over: 1 and 3 trade places, while 4 and the
    // rest, 5 and 6, stay. Swapping a second time restores the row.
    SwapRedBlue(row, 6);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(row), 6), Bytes("\3\2\1\4\5\6", 6));
    SwapRedBlue(row, 6);
    EXPECT_EQ(row[0], 1);
    // Zero or three bytes hold no whole pixel, so nothing may move.
    SwapRedBlue(row, 0);
    SwapRedBlue(row, 3);
    EXPECT_EQ(row[0], 1);
}

TEST(SwapRedBlue, WideRowsMatchTheSwapOfEachPixel) {
    // The lengths lie on both sides of 16, and several are no multiple of 4. With 67 bytes, for
    // example, 16 pixels are swapped and the last three bytes stay.
    for (std::size_t n : {1u, 2u, 5u, 15u, 16u, 17u, 31u, 64u, 67u, 4099u, 65536u}) {
        Bytes row = test::Pseudorandom(n, static_cast<std::uint32_t>(n));
        Bytes expected = row;
        // This plain loop is the reference; i + 4 <= n keeps it out of a partial pixel at the end.
        for (std::size_t i = 0; i + 4 <= n; i += 4)
            std::swap(expected[i], expected[i + 2]);
        SwapRedBlue(reinterpret_cast<std::uint8_t*>(row.data()), n);
        EXPECT_EQ(row, expected) << n;
    }
}

TEST_F(MipTest, SkySetGivesNumberedTgaFiles) {
    WriteFile(dir / "Sky.mip", BuildMip({Image(4, 2, 1), Image(2, 1, 2), Image(3, 3, 3)}));
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "Sky.mip"});
    const std::string out = dir / "out";
    EXPECT_EQ(ReadFile(out + "/result.log"),
              test::Crlf({"#Format: MIP", "#Source: " + (dir / "Sky.mip"), out + "/Sky_00.tga",
                          out + "/Sky_01.tga", out + "/Sky_02.tga"}));
    // Progress is the percentage done before each image, rounded down: 0, 100 / 3 = 33, 200 / 3 =
    // 66, then the reset to 0.
    EXPECT_EQ(run.status.progress, (std::vector<int>{0, 33, 66, 0}));
    EXPECT_EQ(ReadBack(out + "/Sky_02.tga").Width(), 3u);
}

TEST_F(MipTest, BaseNamesAndHexIndices) {
    // 257 images reach index 256, where the number grows from two hex digits to three: 10 is 0A,
    // 255 is FF and 256 is 100.
    std::vector<MipImage> images(257, Image(1, 1, 7));
    WriteFile(dir / "tex.lod1.mip", BuildMip(images));
    WriteFile(dir / "noext", BuildMip({Image(1, 1, 1)}));
    EngineRun run;
    // The base name ends at the first dot, so tex.lod1.mip gives "tex". A file name without a dot
    // gives an empty base and thus _00.tga.
    run.Extract(kMipKind, dir / "out", {dir / "tex.lod1.mip", dir / "noext"});
    for (const char* name : {"tex_00.tga", "tex_0A.tga", "tex_FF.tga", "tex_100.tga", "_00.tga"}) {
        EXPECT_TRUE(test::Exists(dir / "out/" + std::string(name))) << name;
    }
}

TEST_F(MipTest, PixelsReachTheBitmapBlueFirstAndComeBack) {
    // Four different channel values show where each one goes: 10 20 30 FF has to arrive as 30 20
    // 10 FF, with the fourth byte in its place.
    WriteFile(dir / "p.mip", BuildMip({{1, 1, Bytes("\x10\x20\x30\xFF", 4)}}));
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "p.mip"});
    targa::Bitmap b = ReadBack(dir / "out/p_00.tga");
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(b.ScanLine(0)), 4), Bytes("\x30\x20\x10\xFF", 4));
}

TEST_F(MipTest, EmptySetsAndEmptyImages) {
    WriteFile(dir / "e.mip", BuildMip({}));
    // Images of 5 x 0 and 0 x 3 have no pixels but still get files that carry both dimensions,
    // since the replay expects a line for each image. The set without images gets no file at all.
    WriteFile(dir / "h.mip", BuildMip({{5, 0, ""}, {0, 3, ""}}));
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "e.mip", dir / "h.mip"});
    EXPECT_EQ(ReadBack(dir / "out/h_00.tga").Width(), 5u);
    EXPECT_EQ(ReadBack(dir / "out/h_01.tga").Height(), 3u);
    EXPECT_FALSE(test::Exists(dir / "out/e_00.tga"));
    const Bytes before = ReadFile(dir / "h.mip");
    EngineRun replay;
    replay.Insert(dir / "out", {dir / "out/result.log"});
    // The log holds a block without files and one with two empty images; replaying both finds
    // nothing to patch.
    EXPECT_EQ(ReadFile(dir / "h.mip"), before);
}

TEST_F(MipTest, ReplayWithUntouchedFilesLeavesTheSetIdentical) {
    // The bytes after the last image belong to no directory entry, and a patch in place must leave
    // them where they are.
    const Bytes set = BuildMip({Image(16, 8, 1), Image(3, 5, 2)}) + "trailing";
    WriteFile(dir / "s.mip", set);
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "s.mip"});
    EngineRun replay;
    replay.Insert(dir / "new", {dir / "out/result.log"});
    EXPECT_EQ(ReadFile(dir / "s.mip"), set);
}

TEST_F(MipTest, OnlyTheEditedImageChanges) {
    const std::vector<MipImage> images = {Image(4, 4, 1), Image(4, 2, 2), Image(2, 2, 3)};
    WriteFile(dir / "s.mip", BuildMip(images));
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "s.mip"});
    // Without their files, images 0 and 2 must keep their stored pixels.
    std::remove((dir / "out/s_00.tga").c_str());
    std::remove((dir / "out/s_02.tga").c_str());
    targa::Bitmap edited;
    edited.SetSize(4, 2);
    // Each byte holds its own position, so a shifted or unswapped byte is seen at once: the
    // bitmap's first pixel 0 1 2 3 must reach the set as 2 1 0 3.
    for (std::size_t i = 0; i < edited.ByteSize(); ++i)
        edited.Data()[i] = static_cast<std::uint8_t>(i);
    WriteTgaFile(dir / "out/s_01.tga", edited);
    EngineRun replay;
    replay.Insert(dir / "new", {dir / "out/result.log"});

    std::vector<MipImage> expected = images;
    for (std::size_t i = 0; i < 32; i += 4) {  // the file holds red first
        expected[1].pixels[i] = static_cast<char>(i + 2);
        expected[1].pixels[i + 1] = static_cast<char>(i + 1);
        expected[1].pixels[i + 2] = static_cast<char>(i);
        expected[1].pixels[i + 3] = static_cast<char>(i + 3);
    }
    EXPECT_EQ(ReadFile(dir / "s.mip"), BuildMip(expected));
    // The undo notice is the only result: the two missing files bring no warning.
    EXPECT_EQ(replay.status.results,
              std::vector<std::string>{"Undo: " + (dir / "s.mip.undo") +
                                       " holds the old pixels of " + (dir / "s.mip") +
                                       "; exi undo " + (dir / "s.mip") + " restores them."});
}

TEST_F(MipTest, SmallerAndLargerFilesCoverTheTopLeftOnly) {
    const MipImage original = Image(4, 3, 5);
    WriteFile(dir / "s.mip", BuildMip({original}));
    struct Case {
        std::uint32_t w, h;
    };
    // The image is 4 x 3, so the files are smaller both ways, larger both ways, as wide but lower,
    // and narrower but higher.
    for (Case c : {Case{2, 2}, Case{6, 5}, Case{4, 1}, Case{2, 9}}) {
        // The set is written anew for each case, because pixels patched by the case before would
        // otherwise remain outside the area of the next file.
        WriteFile(dir / "s.mip", BuildMip({original}));
        targa::Bitmap b;
        b.SetSize(c.w, c.h);
        // With one value in all bytes the exchange of red and blue changes nothing, so the
        // expected pixels need no swap.
        std::fill(b.Data(), b.Data() + b.ByteSize(), std::uint8_t{0xEE});
        WriteTgaFile(dir / "img.tga", b);
        WriteFile(dir / "s.log",
                  test::Crlf({"#Format: MIP", "#Source: " + (dir / "s.mip"), dir / "img.tga"}));
        EngineRun replay;
        replay.Insert(dir / "out", {dir / "s.log"});
        Bytes expected = original.pixels;
        // Rows and columns stop at the smaller of file and image, and a row is as long as the
        // image's, not the file's. For the 2 x 2 file, the pixel at x = 1, y = 1 starts at byte (1
        // * 4 + 1) * 4 = 20.
        for (std::uint32_t y = 0; y < std::min(c.h, 3u); ++y) {
            for (std::uint32_t x = 0; x < std::min(c.w, 4u); ++x) {
                expected.replace((y * 4 + x) * 4, 4, Bytes(4, '\xEE'));
            }
        }
        EXPECT_EQ(ReadFile(dir / "s.mip"), BuildMip({{4, 3, expected}})) << c.w << "x" << c.h;
        // A size that does not fit is only a warning, and the patch goes ahead.
        ASSERT_EQ(replay.status.results.size(), 2u);  // the size, then where the undo file is
        EXPECT_NE(replay.status.results[0].find("Warning: " + (dir / "img.tga") + " is " +
                                                std::to_string(c.w) + " x " + std::to_string(c.h)),
                  std::string::npos);
    }
}

TEST_F(MipTest, AFileThatIsNoTgaEndsTheRunAndLeavesTheImage) {
    const Bytes set = BuildMip({Image(2, 2, 1), Image(2, 2, 2)});
    WriteFile(dir / "s.mip", set);
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "s.mip"});
    WriteFile(dir / "out/s_01.tga", "this is not an image");
    EngineRun replay;
    std::string error = ErrorOf([&] { replay.Insert(dir / "new", {dir / "out/result.log"}); });
    EXPECT_NE(error.find((dir / "out/s_01.tga") + " is not a readable TGA file"), std::string::npos)
        << error;
    // Image 0's file still holds the extracted pixels, so the whole set is expected back as it
    // was.
    EXPECT_EQ(ReadFile(dir / "s.mip"), set);
}

TEST_F(MipTest, DamagedSetsAreRefusedBeforeAnyFile) {
    Bytes outside = BuildMip({Image(2, 2, 1)});
    // Byte 20 is image 0's offset field: 12 for the header and 8 for width and height. The set is
    // 12 + 12 + 16 = 40 bytes long, so 100 is past its end.
    outside.replace(20, 4, test::U32(100));
    Bytes negative = BuildMip({Image(2, 2, 1)});
    // Read as a signed number, this width is -2.
    negative.replace(12, 4, test::U32(0xFFFFFFFE));
    Bytes overHeader = BuildMip({Image(2, 2, 1)});
    overHeader.replace(20, 4, test::U32(4));
    Bytes overDirectory = BuildMip({Image(1, 1, 1), Image(2, 2, 2)});
    // 35 is the last byte of the directory, so an overlap of a single byte is already enough to
    // refuse the set.
    overDirectory.replace(32, 4, test::U32(35));  // the directory ends at 36
    Bytes huge = BuildMip({Image(2, 2, 1)});
    // 2^30 x 2^30 pixels of four bytes make 2^62 bytes. In 32-bit arithmetic that would come out
    // as 0, and the image would pass for an empty one.
    huge.replace(12, 8, test::U32(0x40000000) + test::U32(0x40000000));
    struct Case {
        Bytes set;
        const char* fault;
    };
    // The first set is one byte short of a header. The second needs 12 + 3 * 12 = 48 bytes for its
    // directory and has 32.
    const Case cases[] = {
        {Bytes(11, 'x'), "shorter than its 12-byte header"},
        {Bytes(8, 'x') + test::U32(3) + Bytes(20, 'y'), "directory of 3 images runs past"},
        {outside, "the pixels of image 0 lie outside the file"},
        {negative, "negative width, height or offset"},
        {huge, "the pixels of image 0 lie outside the file"},
        {overHeader, "the pixels of image 0 overlap the set's header or directory"},
        {overDirectory, "the pixels of image 1 overlap the set's header or directory"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "bad.mip", c.set);
        EngineRun run;
        std::string error = ErrorOf([&] { run.Extract(kMipKind, dir / "out", {dir / "bad.mip"}); });
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
        EXPECT_TRUE(test::ListTree(dir / "out").empty());
        // Listing has to refuse the same sets with the same faults as extraction.
        EXPECT_NE(ErrorOf([&] { ListMip(dir / "bad.mip"); }).find(c.fault), std::string::npos);
    }
}

// A block over the directory would be patched over the directory itself: the replay refuses
// the set before a byte of it changes.
TEST_F(MipTest, ReplayRefusesABlockOverTheDirectory) {
    Bytes set = BuildMip({Image(2, 2, 1)});
    // From offset 8 the 16 pixel bytes would run up to byte 24, over the image count and the only
    // directory record.
    set.replace(20, 4, test::U32(8));
    WriteFile(dir / "s.mip", set);
    targa::Bitmap b;
    b.SetSize(2, 2);
    WriteTgaFile(dir / "img.tga", b);
    WriteFile(dir / "s.log",
              test::Crlf({"#Format: MIP", "#Source: " + (dir / "s.mip"), dir / "img.tga"}));
    EngineRun replay;
    EXPECT_NE(ErrorOf([&] {
                  replay.Insert(dir / "out", {dir / "s.log"});
              }).find("overlap the set's header or directory"),
              std::string::npos);
    EXPECT_EQ(ReadFile(dir / "s.mip"), set);
}

// Pixel data that ends early: every image is extracted, the missing bytes become 0, and the
// results say which image lost how many bytes. Replacing writes only inside the file.
TEST_F(MipTest, CutImagesAreExtractedWithZerosAndReplacedInsideTheFile) {
    const MipImage whole = Image(2, 2, 1);
    const MipImage cut = Image(3, 2, 2);
    Bytes set = BuildMip({whole, cut});
    set.resize(set.size() - 10);  // image 1 keeps 14 of its 24 bytes
    // Image 2 starts right at the end: nothing of it is there.
    Bytes withEmpty = set;
    // Byte 8 is the image count, raised from 2 to 3 for the record inserted next.
    withEmpty.replace(8, 4, test::U32(3));
    // The third record goes in at 36, where the directory of two ended. Its offset is the new
    // length of the file, 66 + 12 = 78: an image may start exactly at the end, and then all of it
    // is missing.
    withEmpty.insert(
        36, test::U32(1) + test::U32(1) + test::U32(static_cast<std::uint32_t>(set.size() + 12)));
    // The directory grew by 12 bytes: the offsets move with it.
    withEmpty.replace(20, 4, test::U32(48));
    // Image 1 follows the 16 bytes of image 0, at 64, which leaves 78 - 64 = 14 of its bytes
    // inside the file.
    withEmpty.replace(32, 4, test::U32(48 + 16));
    WriteFile(dir / "s.mip", withEmpty);
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "s.mip"});
    const std::string path = dir / "s.mip";
    // The warnings come in image order before the total. The total counts what was written, zeros
    // included: 16 + 24 + 4 pixel bytes and 44 more for each of the three files, 176 in all.
    EXPECT_EQ(run.status.results,
              (std::vector<std::string>{
                  "Warning: image 1 of " + path +
                      " ends early: 10 of its 24 bytes are missing and were extracted as 0.",
                  "Warning: image 2 of " + path +
                      " ends early: 4 of its 4 bytes are missing and were extracted as 0.",
                  "Total " + std::to_string(3 * 44 + 16 + 24 + 4) + " bytes extracted."}));
    targa::Bitmap b = ReadBack(dir / "out/s_01.tga");
    ASSERT_EQ(b.ByteSize(), 24u);
    // The zeros are filled in before red and blue are swapped. Of the pixel at bytes 12 to 15 only
    // the first two bytes exist, so after the swap byte 12 is 0 and the stored byte 12 stands at
    // 14.
    Bytes expected = cut.pixels.substr(0, 14) + Bytes(10, '\0');
    for (std::size_t i = 0; i + 4 <= 24; i += 4)
        std::swap(expected[i], expected[i + 2]);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(b.Data()), 24), expected);
    EXPECT_EQ(ReadBack(dir / "out/s_02.tga").ByteSize(), 4u);
    EXPECT_EQ(ReadBack(dir / "out/s_00.tga").Width(), 2u);

    // Replaced from all-white files: the cut image's 14 bytes inside the file change, the set
    // keeps its length, and the results say so.
    targa::Bitmap white;
    for (const auto& [name, w, h] :
         {std::tuple{"s_01.tga", 3u, 2u}, std::tuple{"s_02.tga", 1u, 1u}}) {
        white.SetSize(w, h);
        std::fill(white.Data(), white.Data() + white.ByteSize(), std::uint8_t{0xFF});
        WriteTgaFile(dir / ("out/" + std::string(name)), white);
    }
    // With its file gone, image 0 is kept, and bytes 48 to 63 must come through unchanged.
    std::remove((dir / "out/s_00.tga").c_str());
    EngineRun replay;
    replay.Insert(dir / "new", {dir / "out/result.log"});
    Bytes patched = withEmpty;
    // Image 1's 14 bytes from 64 on are all that changes; image 2 has no byte inside the file, so
    // its white pixel goes nowhere.
    patched.replace(48 + 16, 14, Bytes(14, '\xFF'));
    EXPECT_EQ(ReadFile(dir / "s.mip"), patched);
    EXPECT_EQ(replay.status.results,
              (std::vector<std::string>{
                  "Warning: image 1 of " + path +
                      " ends early: 10 of its 24 bytes lie past the end of the file; only the "
                      "bytes inside it were replaced.",
                  "Warning: image 2 of " + path +
                      " ends early: 4 of its 4 bytes lie past the end of the file; only the "
                      "bytes inside it were replaced.",
                  "Undo: " + path + ".undo holds the old pixels of " + path + "; exi undo " + path +
                      " restores them."}));
}

// Two sets of one base name in one run (a/Sky.mip and b/Sky.mip, tex.lod1.mip and
// tex.lod2.mip): the later set's files get the base name + "-2", so that the log names each
// file once and its replay puts every image back into its own set.
TEST_F(MipTest, SetsOfOneBaseNameGetDistinctNames) {
    test::MakeDirs(dir / "a");
    test::MakeDirs(dir / "b");
    const std::vector<std::string> sets = {dir / "a/Sky.mip", dir / "b/Sky.mip",
                                           dir / "tex.lod1.mip", dir / "tex.lod2.mip",
                                           dir / "a/Sky-2.mip"};
    std::vector<Bytes> contents;
    for (std::uint32_t k = 0; k < sets.size(); ++k) {
        // The seeds 10 * k and 10 * k + 1 differ for all ten images, so pixels put back into the
        // wrong set cannot go unnoticed.
        contents.push_back(BuildMip({Image(2, 2, 10 * k), Image(1, 1, 10 * k + 1)}));
        WriteFile(sets[k], contents.back());
    }
    EngineRun run;
    run.Extract(kMipKind, dir / "out", sets);
    const std::string out = dir / "out";
    std::vector<std::string> lines;
    // The last set is itself called Sky-2, a name already given to the second Sky, so it gets a
    // suffix in turn. A set's own name has to be checked against the names handed out before it,
    // not just against other sets' names.
    const char* bases[] = {"Sky", "Sky-2", "tex", "tex-2", "Sky-2-2"};
    for (std::size_t k = 0; k < sets.size(); ++k) {
        lines.insert(lines.end(),
                     {"#Format: MIP", "#Source: " + sets[k], out + "/" + bases[k] + "_00.tga",
                      out + "/" + bases[k] + "_01.tga"});
    }
    EXPECT_EQ(ReadFile(out + "/result.log"), test::Crlf(lines));

    // Editing the second Sky's image changes that set alone.
    targa::Bitmap white;
    white.SetSize(1, 1);
    std::fill(white.Data(), white.Data() + 4, std::uint8_t{0xFF});
    WriteTgaFile(out + "/Sky-2_01.tga", white);
    EngineRun replay;
    replay.Insert(dir / "new", {out + "/result.log"});
    for (std::size_t k = 0; k < sets.size(); ++k) {
        Bytes expected = contents[k];
        // Image 1 of the second set is a single pixel at the very end, so the edit shows in the
        // last four bytes.
        if (k == 1) expected.replace(expected.size() - 4, 4, Bytes(4, '\xFF'));
        EXPECT_EQ(ReadFile(sets[k]), expected) << sets[k];
    }
}

// A log of an older run, or an edited one, in which two sets name one TGA file: replaying it
// would write one set's pixels into the other, so nothing is patched at all.
TEST_F(MipTest, ReplayRefusesOneTgaNamedForTwoSets) {
    test::MakeDirs(dir / "a");
    test::MakeDirs(dir / "b");
    // Only Sky_00.tga is shared. Sky_01.tga belongs to this set alone, and still its image must
    // not be patched, so the conflict has to be found before the first write.
    const Bytes a = BuildMip({Image(1, 1, 1), Image(1, 1, 2)});
    const Bytes b = BuildMip({Image(1, 1, 3)});
    WriteFile(dir / "a/Sky.mip", a);
    WriteFile(dir / "b/Sky.mip", b);
    targa::Bitmap white;
    // The bitmap is not filled after SetSize; the zero pixel expected at the end of the test is
    // what it holds then.
    white.SetSize(1, 1);
    WriteTgaFile(dir / "Sky_00.tga", white);
    WriteTgaFile(dir / "Sky_01.tga", white);
    WriteFile(dir / "s.log", test::Crlf({"#Format: MIP", "#Source: " + (dir / "a/Sky.mip"),
                                         dir / "Sky_00.tga", dir / "Sky_01.tga", "#Format: MIP",
                                         "#Source: " + (dir / "b/Sky.mip"), dir / "Sky_00.tga"}));
    EngineRun replay;
    EXPECT_EQ(ErrorOf([&] { replay.Insert(dir / "new", {dir / "s.log"}); }),
              (dir / "s.log") + " names " + (dir / "Sky_00.tga") + " for two image sets, " +
                  (dir / "a/Sky.mip") + " and " + (dir / "b/Sky.mip") +
                  "; nothing was patched. Extract the two sets in separate runs, or give one of "
                  "them other file names in the log.");
    EXPECT_EQ(ReadFile(dir / "a/Sky.mip"), a);
    EXPECT_EQ(ReadFile(dir / "b/Sky.mip"), b);

    // The same set twice is no conflict.
    WriteFile(dir / "twice.log",
              test::Crlf({"#Format: MIP", "#Source: " + (dir / "b/Sky.mip"), dir / "Sky_00.tga",
                          "#Source: " + (dir / "b/Sky.mip"), dir / "Sky_00.tga"}));
    // The second block has no #Format line of its own: the one above it still holds. Both blocks
    // put the same pixel into the same set.
    EngineRun again;
    again.Insert(dir / "new", {dir / "twice.log"});
    EXPECT_EQ(ReadFile(dir / "b/Sky.mip"), BuildMip({{1, 1, Bytes(4, '\0')}}));
}

// gdk-pixbuf's rle-too-many-pixels: 2 x 2 grey, one raw packet of 8 pixels. Its image's pixels
// are taken, with a warning naming the file, and the images after it are replaced as well.
TEST_F(MipTest, RunLengthPacketPastTheLastPixelIsTakenWithAWarning) {
    WriteFile(dir / "s.mip", BuildMip({Image(2, 2, 1), Image(1, 1, 2)}));
    // The 18-byte TGA header is set by hand, the rest being 0: type 11 is run-length grey, bytes
    // 12 and 14 are the low bytes of width and height, 8 is the bits per pixel, and 0x20 puts the
    // first row at the top, so the pixels fill the image in reading order.
    Bytes grey(18, '\0');
    grey[2] = 11;
    grey[12] = 2;
    grey[14] = 2;
    grey[16] = 8;
    grey[17] = 0x20;
    // A packet byte with its top bit clear starts a raw packet, here of 7 + 1 = 8 pixels. The
    // image has room for four, so A to D are used and E to H ignored.
    WriteFile(dir / "grey.tga", grey + "\x07" + "ABCDEFGH");
    targa::Bitmap white;
    white.SetSize(1, 1);
    std::fill(white.Data(), white.Data() + 4, std::uint8_t{0xFF});
    WriteTgaFile(dir / "white.tga", white);
    WriteFile(dir / "s.log", test::Crlf({"#Format: MIP", "#Source: " + (dir / "s.mip"),
                                         dir / "grey.tga", dir / "white.tga"}));
    EngineRun replay;
    replay.Insert(dir / "new", {dir / "s.log"});
    // A grey value goes into all three colours, with FF as the fourth byte. The literals are split
    // after \xFF because B, C and D are hex digits and would be read as part of the escape.
    EXPECT_EQ(ReadFile(dir / "s.mip"), BuildMip({{2, 2,
                                                  Bytes("AAA\xFF"
                                                        "BBB\xFF"
                                                        "CCC\xFF"
                                                        "DDD\xFF",
                                                        16)},
                                                 {1, 1, Bytes(4, '\xFF')}}));
    // The warning comes first, then the undo notice.
    ASSERT_EQ(replay.status.results.size(), 2u);
    EXPECT_EQ(replay.status.results[0], "Warning: " + (dir / "grey.tga") +
                                            ": its last run-length packet holds 4 pixels more "
                                            "than the image; they were ignored.");
}

TEST_F(MipTest, ShortBlockFailsBeforeAnyRowIsWritten) {
    const Bytes set = BuildMip({Image(2, 2, 1), Image(2, 2, 2)});
    WriteFile(dir / "s.mip", set);
    targa::Bitmap b;
    b.SetSize(2, 2);
    WriteTgaFile(dir / "img.tga", b);
    // There is one file line for two images. Image 1 would be at index 3, after the format and
    // source lines, and the list ends at index 2. The length has to be checked before image 0 is
    // patched, because the set is changed in place.
    WriteFile(dir / "s.log",
              test::Crlf({"#Format: MIP", "#Source: " + (dir / "s.mip"), dir / "img.tga"}));
    EngineRun replay;
    EXPECT_EQ(ErrorOf([&] { replay.Insert(dir / "out", {dir / "s.log"}); }),
              "List index out of bounds (3)");
    EXPECT_EQ(ReadFile(dir / "s.mip"), set);
}

}  // namespace
}  // namespace exi

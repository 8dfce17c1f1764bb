#include <gtest/gtest.h>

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

MipImage Image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    return {w, h, test::Pseudorandom(std::size_t{w} * h * 4, seed)};
}

targa::Bitmap ReadBack(const std::string& path) {
    targa::Bitmap b;
    ReadTgaFile(path, b);
    return b;
}

class MipTest : public ::testing::Test {
  protected:
    void SetUp() override { test::MakeDirs(dir / "out"); }
    TempDir dir;
};

TEST(SwapRedBlue, ExchangesBytesZeroAndTwoOfWholePixels) {
    std::uint8_t row[6] = {1, 2, 3, 4, 5, 6};
    SwapRedBlue(row, 6);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(row), 6), Bytes("\3\2\1\4\5\6", 6));
    SwapRedBlue(row, 6);
    EXPECT_EQ(row[0], 1);
    SwapRedBlue(row, 0);
    SwapRedBlue(row, 3);
    EXPECT_EQ(row[0], 1);
}

TEST_F(MipTest, SkySetGivesNumberedTgaFiles) {
    WriteFile(dir / "Sky.mip", BuildMip({Image(4, 2, 1), Image(2, 1, 2), Image(3, 3, 3)}));
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "Sky.mip"});
    const std::string out = dir / "out";
    EXPECT_EQ(ReadFile(out + "/result.log"),
              test::Crlf({"#Format: MIP", "#Source: " + (dir / "Sky.mip"), out + "/Sky_00.tga",
                          out + "/Sky_01.tga", out + "/Sky_02.tga"}));
    EXPECT_EQ(run.status.progress, (std::vector<int>{0, 33, 66, 0}));
    EXPECT_EQ(ReadBack(out + "/Sky_02.tga").Width(), 3u);
}

TEST_F(MipTest, BaseNamesAndHexIndices) {
    std::vector<MipImage> images(257, Image(1, 1, 7));
    WriteFile(dir / "tex.lod1.mip", BuildMip(images));
    WriteFile(dir / "noext", BuildMip({Image(1, 1, 1)}));
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "tex.lod1.mip", dir / "noext"});
    for (const char* name : {"tex_00.tga", "tex_0A.tga", "tex_FF.tga", "tex_100.tga", "_00.tga"}) {
        EXPECT_TRUE(test::Exists(dir / "out/" + std::string(name))) << name;
    }
}

TEST_F(MipTest, PixelsReachTheBitmapBlueFirstAndComeBack) {
    WriteFile(dir / "p.mip", BuildMip({{1, 1, Bytes("\x10\x20\x30\xFF", 4)}}));
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "p.mip"});
    targa::Bitmap b = ReadBack(dir / "out/p_00.tga");
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(b.ScanLine(0)), 4), Bytes("\x30\x20\x10\xFF", 4));
}

TEST_F(MipTest, EmptySetsAndEmptyImages) {
    WriteFile(dir / "e.mip", BuildMip({}));
    WriteFile(dir / "h.mip", BuildMip({{5, 0, ""}, {0, 3, ""}}));
    EngineRun run;
    run.Extract(kMipKind, dir / "out", {dir / "e.mip", dir / "h.mip"});
    EXPECT_EQ(ReadBack(dir / "out/h_00.tga").Width(), 5u);
    EXPECT_EQ(ReadBack(dir / "out/h_01.tga").Height(), 3u);
    EXPECT_FALSE(test::Exists(dir / "out/e_00.tga"));
    const Bytes before = ReadFile(dir / "h.mip");
    EngineRun replay;
    replay.Insert(dir / "out", {dir / "out/result.log"});
    EXPECT_EQ(ReadFile(dir / "h.mip"), before);
}

TEST_F(MipTest, ReplayWithUntouchedFilesLeavesTheSetIdentical) {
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
    std::remove((dir / "out/s_00.tga").c_str());
    std::remove((dir / "out/s_02.tga").c_str());
    targa::Bitmap edited;
    edited.SetSize(4, 2);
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
    EXPECT_TRUE(replay.status.results.empty());
}

TEST_F(MipTest, SmallerAndLargerFilesCoverTheTopLeftOnly) {
    const MipImage original = Image(4, 3, 5);
    WriteFile(dir / "s.mip", BuildMip({original}));
    struct Case {
        std::uint32_t w, h;
    };
    for (Case c : {Case{2, 2}, Case{6, 5}, Case{4, 1}, Case{2, 9}}) {
        WriteFile(dir / "s.mip", BuildMip({original}));
        targa::Bitmap b;
        b.SetSize(c.w, c.h);
        std::fill(b.Data(), b.Data() + b.ByteSize(), std::uint8_t{0xEE});
        WriteTgaFile(dir / "img.tga", b);
        WriteFile(dir / "s.log",
                  test::Crlf({"#Format: MIP", "#Source: " + (dir / "s.mip"), dir / "img.tga"}));
        EngineRun replay;
        replay.Insert(dir / "out", {dir / "s.log"});
        Bytes expected = original.pixels;
        for (std::uint32_t y = 0; y < std::min(c.h, 3u); ++y) {
            for (std::uint32_t x = 0; x < std::min(c.w, 4u); ++x) {
                expected.replace((y * 4 + x) * 4, 4, Bytes(4, '\xEE'));
            }
        }
        EXPECT_EQ(ReadFile(dir / "s.mip"), BuildMip({{4, 3, expected}})) << c.w << "x" << c.h;
        ASSERT_EQ(replay.status.results.size(), 1u);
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
    EXPECT_EQ(ReadFile(dir / "s.mip"), set);
}

TEST_F(MipTest, DamagedSetsAreRefusedBeforeAnyFile) {
    Bytes outside = BuildMip({Image(2, 2, 1)});
    outside.replace(20, 4, test::U32(100));
    Bytes negative = BuildMip({Image(2, 2, 1)});
    negative.replace(12, 4, test::U32(0xFFFFFFFE));
    Bytes huge = BuildMip({Image(2, 2, 1)});
    huge.replace(12, 8, test::U32(0x40000000) + test::U32(0x40000000));
    struct Case {
        Bytes set;
        const char* fault;
    };
    const Case cases[] = {
        {Bytes(11, 'x'), "shorter than its 12-byte header"},
        {Bytes(8, 'x') + test::U32(3) + Bytes(20, 'y'), "directory of 3 images runs past"},
        {outside, "the pixels of image 0 lie outside the file"},
        {negative, "negative width, height or offset"},
        {huge, "the pixels of image 0 lie outside the file"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "bad.mip", c.set);
        EngineRun run;
        std::string error = ErrorOf([&] { run.Extract(kMipKind, dir / "out", {dir / "bad.mip"}); });
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
        EXPECT_TRUE(test::ListTree(dir / "out").empty());
    }
}

TEST_F(MipTest, ShortBlockFailsBeforeAnyRowIsWritten) {
    const Bytes set = BuildMip({Image(2, 2, 1), Image(2, 2, 2)});
    WriteFile(dir / "s.mip", set);
    targa::Bitmap b;
    b.SetSize(2, 2);
    WriteTgaFile(dir / "img.tga", b);
    WriteFile(dir / "s.log",
              test::Crlf({"#Format: MIP", "#Source: " + (dir / "s.mip"), dir / "img.tga"}));
    EngineRun replay;
    EXPECT_EQ(ErrorOf([&] { replay.Insert(dir / "out", {dir / "s.log"}); }),
              "List index out of bounds (3)");
    EXPECT_EQ(ReadFile(dir / "s.mip"), set);
}

}  // namespace
}  // namespace exi

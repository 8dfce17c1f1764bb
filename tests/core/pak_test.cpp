#include <gtest/gtest.h>

#include "engine_run.hpp"
#include "pak.hpp"

namespace exi {
namespace {

using test::BuildPak;
using test::Bytes;
using test::EngineRun;
using test::ErrorOf;
using test::Hex;
using test::ReadFile;
using test::TempDir;
using test::U32;
using test::WriteFile;

// The two-member example archive: a.txt plain, b.bin packed.
const Bytes kPackedB = Hex({0, 0, 0, 0, 9, 0, 0, 0, 0x00, 0x30, 0x41, 0x42, 0xFE, 0x21});
Bytes ExampleArchive() {
    return Bytes("abc") + kPackedB + U32(2) + U32(0) + U32(3) + U32(0) + U32(6) +
           Bytes("a.txt", 6) + U32(3) + U32(9) + U32(14) + U32(6) + Bytes("b.bin", 6) + U32(17);
}

class PakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::MakeDirs(dir / "out");
        test::MakeDirs(dir / "new");
    }
    std::string Log(const std::vector<std::string>& entries, const char* archive = "data.pak") {
        std::vector<std::string> lines = {"#Format: PAK", "#Source: " + (dir / archive)};
        lines.insert(lines.end(), entries.begin(), entries.end());
        WriteFile(dir / "run.log", test::Crlf(lines));
        return dir / "run.log";
    }
    TempDir dir;
};

TEST_F(PakTest, ExampleArchiveExtractsAndRebuildsByteForByte) {
    ASSERT_EQ(ExampleArchive().size(), 69u);
    WriteFile(dir / "data.pak", ExampleArchive());
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    const std::string folder = dir / "out/data.pak";
    EXPECT_EQ(ReadFile(folder + "/TXT/a.txt"), "abc");
    EXPECT_EQ(ReadFile(folder + "/BIN/b.bin"), "ABABABAB!");
    EXPECT_EQ(ReadFile(dir / "out/result.log"),
              test::Crlf({"#Format: PAK", "#Source: " + (dir / "data.pak"), folder + "/TXT/a.txt",
                          folder + "/BIN/b.bin"}));
    EXPECT_EQ(run.status.extracted, (std::vector<std::string>{"Extracted: 0", "Extracted: 1",
                                                              "Extracted: 2", "Extracted: 0", ""}));

    // A five-byte a.txt and no b.bin: 71 bytes, b.bin's packed bytes unchanged.
    WriteFile(dir / "a5.txt", "12345");
    EngineRun edit;
    edit.Insert(dir / "new", {Log({dir / "a5.txt", "/none/b.bin"})});
    const Bytes expected = Bytes("12345") + kPackedB + U32(2) + U32(0) + U32(5) + U32(0) + U32(6) +
                           Bytes("a.txt", 6) + U32(5) + U32(9) + U32(14) + U32(6) +
                           Bytes("b.bin", 6) + U32(19);
    EXPECT_EQ(ReadFile(dir / "new/data.pak"), expected);
    EXPECT_EQ(expected.size(), 71u);

    // No file present: the same 69 bytes.
    EngineRun none;
    none.Insert(dir / "new", {Log({"/none/a", "/none/b"})});
    EXPECT_EQ(ReadFile(dir / "new/data.pak"), ExampleArchive());
}

TEST_F(PakTest, RebuildAfterFullExtractionStoresEveryMemberPlain) {
    const Bytes content = test::TextLike(20000, 4);
    WriteFile(dir / "data.pak",
              BuildPak({test::PackedMember("Long.TXT", content), {"x.bin", "xyz"}},
                       "extra-after-entries"));
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    EXPECT_EQ(ReadFile(dir / "out/data.pak/TXT/long.txt"), content);
    EngineRun insert;
    insert.Insert(dir / "new", {dir / "out/result.log"});
    EXPECT_EQ(ReadFile(dir / "new/data.pak"),
              BuildPak({{"Long.TXT", content}, {"x.bin", "xyz"}}, "extra-after-entries"));
    EXPECT_EQ(run.status.results,
              std::vector<std::string>{"Total " + std::to_string(20003) + " bytes extracted."});
}

TEST_F(PakTest, SmallestArchive) {
    WriteFile(dir / "data.pak", Bytes(8, '\0'));
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    EXPECT_EQ(test::ListTree(dir / "out"), (std::vector<std::string>{"data.pak/", "result.log"}));
    EngineRun insert;
    insert.Insert(dir / "new", {dir / "out/result.log"});
    EXPECT_EQ(ReadFile(dir / "new/data.pak"), Bytes(8, '\0'));
}

TEST_F(PakTest, NamesWithoutExtensionAndEmptyMembers) {
    WriteFile(dir / "data.pak", BuildPak({{"readme", "r"},
                                          {"dir\\Empty.Bin", ""},
                                          {Bytes(251, 'n') + ".txt", "long name"}}));
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    EXPECT_EQ(ReadFile(dir / "out/data.pak/NON/readme.non"), "r");
    EXPECT_EQ(ReadFile(dir / "out/data.pak/BIN/empty.bin"), "");
    EXPECT_EQ(ReadFile(dir / "out/data.pak/TXT/" + Bytes(251, 'n') + ".txt"), "long name");
}

TEST_F(PakTest, ReplayIntoTheExtractionFolderFailsAndWritesNothing) {
    WriteFile(dir / "data.pak", ExampleArchive());
    EngineRun run;
    run.Extract(kPakKind, dir / "out", {dir / "data.pak"});
    const auto before = test::ListTree(dir / "out");
    EngineRun insert;
    EXPECT_EQ(ErrorOf([&] { insert.Insert(dir / "out", {dir / "out/result.log"}); }),
              "Cannot create file " + (dir / "out/data.pak"));
    EXPECT_EQ(test::ListTree(dir / "out"), before);
}

TEST_F(PakTest, DamagedDirectoriesAreRefusedBeforeAnyFile) {
    const Bytes good = ExampleArchive();
    auto with = [&](std::size_t at, const Bytes& bytes) {
        Bytes b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    struct Case {
        const char* what;
        Bytes archive;
        const char* fault;
    };
    const Case cases[] = {
        {"too short", Bytes(5, '\0'), "shorter than the smallest archive"},
        {"negative directory offset", with(65, U32(0xFFFFFFF0)), "is negative"},
        {"directory offset outside", with(65, U32(64)), "lies outside the file"},
        {"too many entries", with(17, U32(1000)), "runs past the end of the file"},
        {"name length 0", with(21 + 12, U32(0)), "name length of 0"},
        {"name length above 256", with(21 + 12, U32(300)), "name length of 300"},
        {"name without zero byte", with(37 + 5, "x"), "no terminating zero byte"},
        {"member outside", with(43, U32(60)), "member 1 (b.bin) lies outside the file"},
        {"negative size", with(21 + 4, U32(0xFFFFFFFF)), "negative offset or size"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "bad.pak", c.archive);
        EngineRun run;
        std::string error = ErrorOf([&] { run.Extract(kPakKind, dir / "out", {dir / "bad.pak"}); });
        EXPECT_NE(error.find((dir / "bad.pak") + " is damaged: "), std::string::npos) << c.what;
        EXPECT_NE(error.find(c.fault), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(test::ListTree(dir / "out").empty()) << c.what;
    }
}

TEST_F(PakTest, DamagedPackedMemberLeavesNoFileOfItsOwn) {
    Bytes broken = kPackedB;
    broken[12] = static_cast<char>(0x00);  // distance 256 back, before the start
    WriteFile(dir / "data.pak", BuildPak({{"a.txt", "abc"}, {"b.bin", broken, 9, true}}));
    EngineRun run;
    std::string error = ErrorOf([&] { run.Extract(kPakKind, dir / "out", {dir / "data.pak"}); });
    EXPECT_NE(error.find("packed member 1 (b.bin): a back reference reaches before"),
              std::string::npos)
        << error;
    EXPECT_EQ(test::ListTree(dir / "out"),
              (std::vector<std::string>{"data.pak/", "data.pak/TXT/", "data.pak/TXT/a.txt"}));
    EXPECT_EQ(run.session.RunLog.size(), 3u);
}

TEST_F(PakTest, ListsTheDirectory) {
    WriteFile(dir / "data.pak", ExampleArchive());
    Listing listing = ListPak(dir / "data.pak");
    EXPECT_EQ(listing.header,
              (std::vector<std::string>{"index", "name", "size", "packed size", "offset"}));
    EXPECT_EQ(listing.rows[1], (std::vector<std::string>{"1", "b.bin", "9", "14", "3"}));
}

}  // namespace
}  // namespace exi

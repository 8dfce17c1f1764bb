#include <gtest/gtest.h>

#include "paths.hpp"

namespace exi {
namespace {

struct NameCase {
    const char* name;
    const char* fileName;
    const char* ext;
};

TEST(StoredNames, FilePartAndExtension) {
    const NameCase cases[] = {
        {"Intro.TXT", "Intro.TXT", ".TXT"},
        {"gfx\\Logo.tga", "Logo.tga", ".tga"},
        {"C:Logo.tga", "Logo.tga", ".tga"},
        {"a/b/c.bin", "c.bin", ".bin"},
        {"dir.x\\file", "file", ""},
        {"readme", "readme", ""},
        {".hidden", ".hidden", ".hidden"},
        {"Data.Old.TXT", "Data.Old.TXT", ".TXT"},
        {"ends.with.dot.", "ends.with.dot.", "."},
        {"folder\\", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredFileName(c.name), c.fileName) << c.name;
        EXPECT_EQ(StoredFileExt(c.name), c.ext) << c.name;
    }
}

TEST(HostPaths, FileNameIsAfterTheLastSlash) {
    EXPECT_EQ(HostFileName("/in/data.pak"), "data.pak");
    EXPECT_EQ(HostFileName("data.pak"), "data.pak");
    EXPECT_EQ(HostFileName("/in/back\\slash.dat"), "back\\slash.dat");
    EXPECT_EQ(HostFileName("/in/"), "");
    EXPECT_EQ(JoinPath("/out", "x"), "/out/x");
    EXPECT_EQ(JoinPath("/", "x"), "//x");  // joins are never normalised
}

TEST(HostPaths, ExtensionAndNameBeforeTheFirstDot) {
    const NameCase cases[] = {
        // path, name before the first ".", extension
        {"/in/Sky.mip", "Sky", ".mip"},
        {"/in/tex.lod1.MIP", "tex", ".MIP"},
        {"/in.d/noext", "", ""},
        {"/in/back\\sl.a", "back\\sl", ".a"},
        {"/in/.hidden", "", ".hidden"},
        {"/in/ends.", "ends", "."},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostFileNameBeforeFirstDot(c.name), c.fileName) << c.name;
        EXPECT_EQ(HostFileExt(c.name), c.ext) << c.name;
    }
}

TEST(CaseChanges, TouchAsciiLettersOnly) {
    EXPECT_EQ(UpperCaseAscii("abzAZ09.\xe4\xfc"), "ABZAZ09.\xe4\xfc");
    EXPECT_EQ(LowerCaseAscii("ABZaz09.\xc4\xdc"), "abzaz09.\xc4\xdc");
}

TEST(IntToHex, PadsToTheMinimumAndGrowsPastIt) {
    const std::pair<std::uint64_t, const char*> four[] = {
        {0, "0000"}, {10, "000A"}, {255, "00FF"}, {0xFFFF, "FFFF"}, {65536, "10000"}};
    for (auto [value, text] : four)
        EXPECT_EQ(IntToHex(value, 4), text);
    const std::pair<std::uint64_t, const char*> two[] = {
        {0, "00"}, {10, "0A"}, {255, "FF"}, {256, "100"}};
    for (auto [value, text] : two)
        EXPECT_EQ(IntToHex(value, 2), text);
}

}  // namespace
}  // namespace exi

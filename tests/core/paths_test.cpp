/*
 * Pins down how paths and file names are taken apart, joined, shortened and made fit for the host,
 * mostly by tables of input and expected text. Names stored in archives are split by the same
 * rules on every platform, while host paths follow the system the test is built for, hence the
 * _WIN32 branches. The functions are called with plain strings and no file is touched.
 */
#include <gtest/gtest.h>

#include "paths.hpp"

namespace exi {
namespace {

// The extension includes its dot. In the table for names before the first dot, fileName holds that
// shorter name instead of the whole file part.
struct NameCase {
    const char* name;
    const char* fileName;
    const char* ext;
};

TEST(StoredNames, FilePartAndExtension) {
    // A backslash, a slash and a colon each end the folder part on any platform. The extension
    // starts at the last dot of what follows, so the dot in "dir.x\file" does not count, ".hidden"
    // is an extension as a whole, and a final dot is an extension of one character.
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
#ifdef _WIN32  // "\\" separates as well, and a drive may stand before the name
    EXPECT_EQ(HostFileName("/in/back\\slash.dat"), "slash.dat");
    EXPECT_EQ(HostFileName("C:\\in\\data.pak"), "data.pak");
    EXPECT_EQ(HostFileName("C:data.pak"), "data.pak");
    EXPECT_EQ(JoinPath("C:\\out", "x"), "C:\\out\\x");
    EXPECT_EQ(JoinPath("out", "x"), "out\\x");
    // The folder holds both separators; the later one, "/", is the one that is used again.
    EXPECT_EQ(JoinPath("C:\\a/out", "x"), "C:\\a/out/x");  // the folder's own separator
#else
    // Here a backslash is an ordinary character of a file name and must not split it.
    EXPECT_EQ(HostFileName("/in/back\\slash.dat"), "back\\slash.dat");
#endif
    // A path that ends in a separator has an empty file name; the folder's name is not returned in
    // its place.
    EXPECT_EQ(HostFileName("/in/"), "");
    EXPECT_EQ(JoinPath("/out", "x"), "/out/x");
    EXPECT_EQ(JoinPath("/", "x"), "//x");  // joins are never normalised
}

TEST(HostPaths, ExtensionAndNameBeforeTheFirstDot) {
    // The name ends at the first dot but the extension starts at the last, so "lod1" in
    // "tex.lod1.MIP" is in neither. Without a dot the name is empty, not the whole file part:
    // "noext" gives "".
    const NameCase cases[] = {
        // path, name before the first ".", extension
        {"/in/Sky.mip", "Sky", ".mip"},
        {"/in/tex.lod1.MIP", "tex", ".MIP"},
        {"/in.d/noext", "", ""},
#ifdef _WIN32
        {"/in/back\\sl.a", "sl", ".a"},
        {"C:\\in\\Sky.mip", "Sky", ".mip"},
#else
        {"/in/back\\sl.a", "back\\sl", ".a"},
#endif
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
    // The bytes above 0x7F are letters with another case in Windows-1252. They must stay as they
    // are, whatever the locale, since changing one could also break a UTF-8 sequence.
    EXPECT_EQ(UpperCaseAscii("abzAZ09.\xe4\xfc"), "ABZAZ09.\xe4\xfc");
    EXPECT_EQ(LowerCaseAscii("ABZaz09.\xc4\xdc"), "abzaz09.\xc4\xdc");
}

TEST(IntToHex, PadsToTheMinimumAndGrowsPastIt) {
    // The second argument is a minimum width, not a limit: 65536 is 10000 in hexadecimal and keeps
    // its five digits. Cutting it to four would give the same text as 0.
    const std::pair<std::uint64_t, const char*> four[] = {
        {0, "0000"}, {10, "000A"}, {255, "00FF"}, {0xFFFF, "FFFF"}, {65536, "10000"}};
    for (auto [value, text] : four)
        EXPECT_EQ(IntToHex(value, 4), text);
    const std::pair<std::uint64_t, const char*> two[] = {
        {0, "00"}, {10, "0A"}, {255, "FF"}, {256, "100"}};
    for (auto [value, text] : two)
        EXPECT_EQ(IntToHex(value, 2), text);
}

TEST(FileNames, LongOnesAreShortenedToFitAFolderEntry) {
    // An extension too long to keep is cut after the tag.
    EXPECT_EQ(FitFileName("", "", std::string(300, 'e')).size(), 255u);
    EXPECT_EQ(FitFileName("", "", std::string(300, 'e'))[0], '~');
    // The tag takes 9 bytes, "~" and eight more, which leaves 255 - 9 = 246 for the extension.
    EXPECT_EQ(FitFileName("", "", std::string(300, 'e')).substr(9), std::string(246, 'e'));
    struct Case {
        std::string stem;
        std::string suffix;
        std::string ext;
        std::size_t keptStem;  // bytes of the stem before the cut; npos: unchanged
    };
    const std::size_t kWhole = std::string::npos;
    // What is kept of the stem is 255 less the suffix, the extension and the 9 bytes of the tag.
    // For ".txt" that is 255 - 4 - 9 = 242, with "_0000" it is 237, and with an extension of 201
    // bytes it is 45. In the case with é the limit of 242 would fall between its two bytes, so the
    // cut moves back to 241.
    const Case cases[] = {
        {"a", "", ".txt", kWhole},
        {std::string(251, 's'), "", ".txt", kWhole},     // 255 bytes: fits
        {std::string(252, 's'), "", ".txt", 242},        // 256: cut, tag added
        {std::string(250, 's'), "_0000", ".txt", 237},   // the counter stays
        {std::string(250, 's'), "_10000", ".non", 236},  // a longer counter too
        {std::string(241, 's') + "\xC3\xA9" + std::string(20, 't'), "", ".txt", 241},  // not in é
        {std::string(100, 's'), "", "." + std::string(200, 'x'), 45},
    };
    for (const auto& c : cases) {
        const std::string name = FitFileName(c.stem, c.suffix, c.ext);
        if (c.keptStem == kWhole) {
            EXPECT_EQ(name, c.stem + c.suffix + c.ext);
            continue;
        }
        // Not an exact 255, because a cut that moves back to spare a character leaves the name a
        // byte short.
        EXPECT_LE(name.size(), 255u) << c.stem.size();
        EXPECT_EQ(name.substr(0, c.keptStem), c.stem.substr(0, c.keptStem)) << c.stem.size();
        EXPECT_EQ(name[c.keptStem], '~') << c.stem.size();
        EXPECT_EQ(name.substr(c.keptStem + 9), c.suffix + c.ext) << c.stem.size();
        EXPECT_EQ(FitFileName(c.stem, c.suffix, c.ext), name);  // the same every time
    }
    // Names that differ only past the cut stay apart, and keep their tag with any counter.
    const std::string a = std::string(300, 'a') + "1";
    // The two differ in byte 301 alone, far behind the cut at 242, so the tag is the one thing
    // that can keep their names apart.
    const std::string b = std::string(300, 'a') + "2";
    EXPECT_NE(FitFileName(a, "", ".txt"), FitFileName(b, "", ".txt"));
    // The counter "_0001" moves the tag from 242 to 237 but must not change it: the tag may not
    // depend on the suffix.
    EXPECT_EQ(FitFileName(a, "", ".txt").substr(242, 9),
              FitFileName(a, "_0001", ".txt").substr(237, 9));
}

}  // namespace
}  // namespace exi

namespace exi {
namespace {

// Names a stored name may give that Windows cannot hold as a file name; Linux keeps them.
TEST(HostNames, WhatWindowsCannotHoldGetsAFixedReplacement) {
    struct Case {
        const char* name;
        const char* onLinux;
        const char* onWindows;
    };
    // A device name counts up to the first dot, even with a blank after it, and gets "_" in front;
    // "con_0000" and "icon" are not devices. Forbidden characters, and dots or blanks at the end,
    // are replaced one for one, so "dots.." keeps its length. The byte E9 alone is not valid UTF-8
    // and is converted, which gives it the same Windows name as the last entry.
    const Case cases[] = {
        {"readme.txt", "readme.txt", "readme.txt"},
        {"con", "con", "_con"},
        {"aux.txt", "aux.txt", "_aux.txt"},
        {"com1.tar.gz", "com1.tar.gz", "_com1.tar.gz"},
        {"lpt9 .dat", "lpt9 .dat", "_lpt9 .dat"},
        {"conin$", "conin$", "_conin$"},
        {"con_0000.txt", "con_0000.txt", "con_0000.txt"},
        {"icon.txt", "icon.txt", "icon.txt"},
        {"a*b?.txt", "a*b?.txt", "a_b_.txt"},
        {"q\"<>|.txt", "q\"<>|.txt", "q____.txt"},
        {"notes.", "notes.", "notes_"},
        {"dots..", "dots..", "dots__"},
        {"blank ", "blank ", "blank_"},
        {"caf\xE9.txt", "caf\xE9.txt", "caf\xC3\xA9.txt"},  // Windows-1252 read as such
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
    };
    // A build checks the column of its own platform; the other column is not tested there.
    for (const auto& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(HostSafeFileName(c.name), c.onWindows) << c.name;
#else
        EXPECT_EQ(HostSafeFileName(c.name), c.onLinux) << c.name;
#endif
    }
}

}  // namespace
}  // namespace exi

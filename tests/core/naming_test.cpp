/*
 * Checks how stored member names become output paths, and when the file behind such a path appears
 * on disk. Nearly all tests create real files in a temporary folder, since a name counts as taken
 * both through what the namer remembers and through what already exists there. The usual path is
 * to ask the namer for a member file, finish it and compare its final path with the expected one.
 * Where several names go through one namer their order matters, because each file created can push
 * a later name on to a numbered one.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "file_stream.hpp"
#include "naming.hpp"
#include "temporary_file.hpp"
#include "test_support.hpp"

namespace exi {
namespace {

using test::Exists;
using test::TempDir;

// Names a member and creates its file, as every extractor does.
std::string NameAndCreate(MemberNamer& namer, const std::string& base, const std::string& name) {
    // Nothing is written to the stream, so the member is an empty file, which is enough to occupy
    // its name.
    MemberFile file = namer.CreateMemberFile(base, name);
    file.Finish();
    // The path is read after Finish because finishing can still move the member to another name if
    // the foreseen one was taken meanwhile.
    return file.Path();
}

TEST(MemberNaming, FollowsTheRule) {
    struct Case {
        const char* stored;
        const char* expected;  // relative to the base folder
    };
    // The order of the rows counts: A.TXT takes a.txt, so a.txt then gets _0000 and A.txt gets
    // _0001. Data.Old.TXT shows that the stem ends at the first dot while the extension comes from
    // the last.
    const Case cases[] = {
        {"Intro.TXT", "/TXT/intro.txt"},   {"gfx\\Logo.tga", "/TGA/logo.tga"},
        {".hidden", "/HIDDEN/.hidden"},    {"Data.Old.TXT", "/TXT/data.txt"},
        {"A.TXT", "/TXT/a.txt"},           {"a.txt", "/TXT/a_0000.txt"},
        {"A.txt", "/TXT/a_0001.txt"},      {"sub/Z.Bin", "/BIN/z.bin"},
        {"D:Drive.Wav", "/WAV/drive.wav"},
    };
    TempDir dir;
    MemberNamer namer;
    for (const auto& c : cases) {
        EXPECT_EQ(NameAndCreate(namer, dir.Path(), c.stored), dir.Path() + c.expected) << c.stored;
    }
    // The stored folder gfx is dropped, not recreated below the extension's folder.
    EXPECT_FALSE(Exists(dir / "TGA/gfx"));
}

TEST(MemberNaming, CountsExistingFilesAndFoldersAsTaken) {
    TempDir dir;
    test::MakeDirs(dir / "TXT/a.txt");  // a folder in place of the first candidate
#ifdef _WIN32
    test::WriteFile(dir / "TXT/A_0000.TXT", "");  // Windows' own test: case does not count
#else
    // A check that follows the link would find no target and call a_0000.txt free, so the link
    // itself has to count as taken.
    ASSERT_EQ(::symlink("/nonexistent", (dir / "TXT/a_0000.txt").c_str()), 0);  // dangling
#endif
    MemberNamer namer;
    EXPECT_EQ(NameAndCreate(namer, dir.Path(), "a.txt"), dir / "TXT/a_0001.txt");
}

TEST(MemberNaming, ExtractingTwiceNeverOverwrites) {
    TempDir dir;
    for (const char* expected : {"TXT/readme.txt", "TXT/readme_0000.txt"}) {
        // With no memory of the first pass, only the file on disk can push the second one to
        // _0000.
        MemberNamer namer;  // a new run
        EXPECT_EQ(NameAndCreate(namer, dir.Path(), "readme.txt"), dir / expected);
    }
}

TEST(MemberNaming, SuffixGrowsPastFourDigits) {
    if (test::UnderWine()) GTEST_SKIP() << "65538 names in one folder take wine hours";
    TempDir dir;
    MemberNamer namer;
    std::string last;
    // Pass 0 gives a.txt and pass n gives suffix n - 1 in hexadecimal, so the last pass, 65537,
    // gives 65536, which is 10000 in hex and the second suffix with five digits' worth of value
    // after ffff has been used up.
    for (int i = 0; i < 65538; ++i)
        last = NameAndCreate(namer, dir.Path(), "a.txt");
    EXPECT_EQ(last, dir / "TXT/a_10000.txt");
    // A later run without memory of this one finds the same next name.
    EXPECT_EQ(test::MakeMemberPath(dir.Path(), "A.TXT"), dir / "TXT/a_10001.txt");
}

TEST(MemberNaming, RememberedCountersGiveTheSameNamesAsTheRule) {
    TempDir cached;
    TempDir plain;
    MemberNamer namer;
    // The list mixes repeats, case variants and stored names such as a_0001.txt that equal a name
    // already generated for a.txt.
    const char* names[] = {"a.txt", "b.txt", "A.TXT",      "a_0000.txt", "a.txt", "x\\a.txt",
                           "a.bin", "a.txt", "a_0001.txt", "b.txt",      "a.txt"};
    for (const char* name : names) {
        std::string c = NameAndCreate(namer, cached.Path(), name);
        std::string p = test::MakeMemberPath(plain.Path(), name);
        // The file has to exist before the next pass, as the disk is what tells the plain rule
        // that this name is taken.
        FileStream::CreateExclusive(p);
        EXPECT_EQ(c.substr(cached.Path().size()), p.substr(plain.Path().size())) << name;
    }
}

TEST(MemberNaming, NamesTheHostCannotHoldAreReplaced) {
    struct Case {
        const char* stored;
        const char* onLinux;
        const char* onWindows;
    };
    // The reserved device name is replaced both as a stem and as the folder made from an
    // extension.
    const Case cases[] = {
        {"CON.TXT", "TXT/con.txt", "TXT/_con.txt"},
        {"x.con", "CON/x.con", "_CON/x.con"},
        {"dir\\a?.txt", "TXT/a?.txt", "TXT/a_.txt"},
    };
    TempDir dir;
    MemberNamer namer;
    for (const auto& c : cases) {
#ifdef _WIN32
        const std::string expected = dir / c.onWindows;
#else
        const std::string expected = dir / c.onLinux;
#endif
        EXPECT_EQ(NameAndCreate(namer, dir.Path(), c.stored), expected) << c.stored;
        EXPECT_TRUE(Exists(expected)) << c.stored;
    }
}

TEST(MemberNaming, HostileNamesStayInsideTheBaseFolder) {
    TempDir dir;
    // The base lies one level below the temporary folder, so a name that climbs out by one step
    // still shows up in the listing at the end.
    const std::string base = dir / "base";
    test::MakeDirs(base);
    MemberNamer namer;
    const char* names[] = {"..\\..\\evil.txt",
                           "../../evil.txt",
                           "/etc/passwd.txt",
                           "C:\\Windows\\evil.dll",
                           "..",
                           "...",
                           "a.\x01\x02",
                           "x.t\nxt",
                           "line\r\nbreak.txt",
                           "dots..txt",
                           ".."};
    for (const char* name : names) {
        std::string path = NameAndCreate(namer, base, name);
        EXPECT_EQ(path.find('\n'), std::string::npos) << name;
        EXPECT_EQ(path.find('\r'), std::string::npos) << name;
        EXPECT_EQ(path.find("/../"), std::string::npos) << name;
        // The slash after the base keeps a sibling whose name merely starts with "base" from
        // passing as inside it.
        EXPECT_EQ(test::Canonical(path).rfind(test::Canonical(base) + "/", 0), 0u) << path;
    }
    EXPECT_EQ(test::ListTree(dir.Path())[0], "base/");
    for (const auto& entry : test::ListTree(dir.Path())) {
        EXPECT_EQ(entry.rfind("base/", 0), 0u) << entry;
    }
}

TEST(MemberFiles, StandUnderTheirNameOnlyWhenFinished) {
    // Unnamed files, and named temporaries where the file system has no unnamed files.
    for (bool unnamed : {true, false}) {
        TemporaryFile::AllowUnnamed(unnamed);
        TempDir dir;
        MemberNamer namer;
        {
            MemberFile first = namer.CreateMemberFile(dir.Path(), "a.txt");
            first.Stream().WriteExact("one", 3);
            EXPECT_EQ(first.Path(), dir / "TXT/a.txt");
            MemberFile second = namer.CreateMemberFile(dir.Path(), "A.TXT");
            second.Stream().WriteExact("two", 3);
            // This member is never finished, so leaving the block must discard its data and leave
            // no entry behind.
            MemberFile never = namer.CreateMemberFile(dir.Path(), "n.txt");
            never.Stream().WriteExact("unfinished", 10);
            // Unnamed files show only the TXT folder, 1 entry; named temporaries add one for each
            // of the three open members, 4 in all.
            EXPECT_EQ(test::ListTree(dir.Path()).size(), unnamed && test::kUnnamedFiles ? 1u : 4u)
                << unnamed;
            // Someone else takes the name foreseen: the rule goes on to the next.
            test::WriteFile(dir / "TXT/a_0000.txt", "someone's");
            first.Finish();
            EXPECT_EQ(first.Path(), dir / "TXT/a.txt");
            second.Finish();
            EXPECT_EQ(second.Path(), dir / "TXT/a_0001.txt");
        }
        EXPECT_EQ(
            test::ListTree(dir.Path()),
            (std::vector<std::string>{"TXT/", "TXT/a.txt", "TXT/a_0000.txt", "TXT/a_0001.txt"}))
            << unnamed;
        EXPECT_EQ(test::ReadFile(dir / "TXT/a.txt"), "one");
        EXPECT_EQ(test::ReadFile(dir / "TXT/a_0000.txt"), "someone's");
        EXPECT_EQ(test::ReadFile(dir / "TXT/a_0001.txt"), "two");
    }
    // The setting is static and outlives this test, so it is switched back on for the tests that
    // follow.
    TemporaryFile::AllowUnnamed(true);
}

}  // namespace
}  // namespace exi

#include <gtest/gtest.h>

#include "errors.hpp"
#include "run_log.hpp"
#include "test_support.hpp"

namespace exi {
namespace {

using test::TempDir;

TEST(RunLogReading, SplitsAtEveryKindOfLineEnd) {
    struct Case {
        std::string text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\n\r b", {"a", "", " b"}},
        {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        {"a\r\r\n", {"a", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
}

TEST(RunLogReading, KeywordLines) {
    struct Case {
        const char* line;
        LogKeyword keyword;
        const char* rest;
    };
    const Case cases[] = {
        {"#Format: DAT", LogKeyword::kFormat, "DAT"},
        {"#Source: /in/with blank/a.dat ", LogKeyword::kSource, "/in/with blank/a.dat "},
        {"#Target x", LogKeyword::kTarget, "x"},
        {"  #Format: PAK", LogKeyword::kFormat, ": PAK"},  // rest cut from the line's start
        {"\t#Source: x", LogKeyword::kSource, " x"},
        {"#Format:DAT", LogKeyword::kNone, ""},
        {"#format: DAT", LogKeyword::kNone, ""},
        {"#source: /x", LogKeyword::kNone, ""},
        {"#Target: x", LogKeyword::kNone, ""},
        {"#Format:", LogKeyword::kFormat, ""},
        {"", LogKeyword::kNone, ""},
        {"   ", LogKeyword::kNone, ""},
        {"/out/TXT/a.txt", LogKeyword::kNone, ""},
    };
    for (const auto& c : cases) {
        LogKeyword k = KeywordOf(c.line);
        EXPECT_EQ(k, c.keyword) << c.line;
        if (k != LogKeyword::kNone) {
            EXPECT_EQ(RestOfKeywordLine(c.line, k), c.rest) << c.line;
        }
    }
}

TEST(RunLogReading, FirstWordSkipsEveryWhiteSpaceByte) {
    EXPECT_EQ(FirstWord(" \t\v\f\r\nword rest").value_or("-"), "word");
    EXPECT_FALSE(FirstWord(" \t").has_value());
    std::string longWord(1000, 'x');
    EXPECT_EQ(FirstWord(longWord).value_or("-"), longWord);  // taken whole, never cut
}

TEST(RunLogFile, SavesWithCrLfAndReadsBack) {
    TempDir dir;
    Lines lines = {"#Format: DAT", "#Source: /in/a b.dat", "/out/TXT/a.txt", ""};
    SaveLines(dir / "result.log", lines);
    EXPECT_EQ(test::ReadFile(dir / "result.log"),
              "#Format: DAT\r\n#Source: /in/a b.dat\r\n/out/TXT/a.txt\r\n\r\n");
    EXPECT_EQ(LoadLines(dir / "result.log"), lines);
}

TEST(RunLogFile, ReplacesAnExistingLogWhole) {
    TempDir dir;
    test::WriteFile(dir / "result.log", std::string(1000, 'x'));
    SaveLines(dir / "result.log", {"a"});
    EXPECT_EQ(test::ReadFile(dir / "result.log"), "a\r\n");
    EXPECT_EQ(test::ListTree(dir.Path()), std::vector<std::string>{"result.log"});
}

TEST(RunLogFile, MissingLogCannotBeOpened) {
    TempDir dir;
    try {
        LoadLines(dir / "none.log");
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + (dir / "none.log"));
    }
}

}  // namespace
}  // namespace exi

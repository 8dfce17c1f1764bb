/*
 * Checks how a run log is split into lines, searched for keywords, written and read back. Short
 * texts go through plain functions on whole line lists; long ones go through RunLogLines, which
 * collects lines and moves part of them to a spill file, and LogLines, which loads a file and
 * gives its lines by index. The classes must agree with the functions on line ends, and on a NUL
 * as the end of the text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "errors.hpp"
#include "folder.hpp"
#include "log_storage.hpp"
#include "run_log.hpp"
#include "test_support.hpp"

namespace exi {
namespace {

using test::TempDir;

// CR LF is one end, while a CR or LF outside such a pair is an end of its own: "a\n\r b" has two
// ends and so an empty line between them. An end that closes the text opens no further line. A NUL
// ends the text, so "c" and the whole line "d" are dropped; the explicit length 9 carries the
// string past that NUL.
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

// The whole first word must match, case and colon included, so "#Format:DAT" and "#Target: x" are
// plain lines. The rest is cut at a fixed count, 9 characters for "#Format: " and 8 for "#Target
// ". Two leading blanks shift it: the first nine characters of "  #Format: PAK" end before the
// colon, which leaves ": PAK".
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
    // The empty last line gets a CR LF of its own; without it, reading back would give three lines
    // instead of four.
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
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file " + (dir / "none.log") + ": No such file or directory");
    }
}

}  // namespace
}  // namespace exi

namespace exi {
namespace {

using test::TempDir;

std::string ErrorOfLoad(LogLines& log, const std::string& path) {
    try {
        log.Load(path);
    } catch (const ExiError& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// Lines of varied length, so that line ends fall on every place of the 64 KiB read blocks.
Lines ManyLines(std::size_t n) {
    Lines lines;
    for (std::size_t i = 0; i < n; ++i)
        lines.push_back(std::string(i % 97, static_cast<char>('a' + i % 26)) + "/" +
                        std::to_string(i));
    return lines;
}

// The files this process has open, as /proc names them ("PATH (deleted)" when unnamed).
#ifndef _WIN32
std::vector<std::string> OpenFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        files.push_back(std::filesystem::read_symlink(entry.path(), ignored).string());
    }
    return files;
}
#endif

TEST(RunLogLines, KeepsEveryLineAcrossTheMemoryLimitAndRewindsToABlock) {
    TempDir dir;
    TempDir target;
    RunLogLines log;
    // Set before the first line is added, so that the spill file has its folder when it is needed.
    // Saved logs go to the other folder and stay out of the target's listing.
    log.SpillInto(Folder::Open(target.Path()), target / "result.log");
    const Lines lines = ManyLines(60000);  // about 3 MB: most of it in the spill file
    RunLogLines::Mark middle{};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 20000) middle = log.Here();
        log.push_back(lines[i]);
    }
    EXPECT_EQ(log.size(), lines.size());
    // The spill file is unnamed, in the target folder: no other disk must have room for it.
#ifdef _WIN32
    // Windows has no unnamed files: a temporary one there, deleted by the system when closed.
    const auto spilled = test::ListTree(target.Path());
    ASSERT_EQ(spilled.size(), 1u);
    EXPECT_EQ(spilled[0].rfind(".exi-partial-", 0), 0u);
#else
    // The slash after the path keeps a handle of the folder itself out of the count.
    const auto open = OpenFiles();
    EXPECT_EQ(std::count_if(open.begin(), open.end(),
                            [&](const std::string& f) {
                                return f.rfind(target.Path() + "/", 0) == 0 &&
                                       f.find("(deleted)") != std::string::npos;
                            }),
              1);
    EXPECT_TRUE(test::ListTree(target.Path()).empty());
#endif
    // Saving does not end the log: it is rewound, extended and saved again below.
    log.SaveTo(dir / "all.log");
    EXPECT_EQ(test::ReadFile(dir / "all.log"), test::Crlf(lines));
    log.Rewind(middle);  // back into what went to the file
    log.push_back("after");
    Lines expected(lines.begin(), lines.begin() + 20000);
    expected.push_back("after");
    log.SaveTo(dir / "rewound.log");
    EXPECT_EQ(test::ReadFile(dir / "rewound.log"), test::Crlf(expected));
    log.clear();
    EXPECT_TRUE(log.empty());
    log.SaveTo(dir / "empty.log");
    EXPECT_EQ(test::ReadFile(dir / "empty.log"), "");
}

TEST(LogLines, ReadsForwardAndBackAsTheWholeFileWouldSplit) {
    TempDir dir;
    const Lines lines = ManyLines(5000);
    for (const char* end : {"\r\n", "\n", "\r"}) {
        std::string text;
        for (const auto& l : lines)
            text += l + end;
        test::WriteFile(dir / "a.log", text);
        LogLines log;
        log.Load(dir / "a.log");
        ASSERT_EQ(log.size(), lines.size()) << end;
        for (std::size_t i = 0; i < lines.size(); i += 7)
            ASSERT_EQ(log[i], lines[i]) << i;
        EXPECT_EQ(log[3], lines[3]);  // going back
        EXPECT_EQ(log[lines.size() - 1], lines.back());
        EXPECT_EQ(log[lines.size()], "");  // past the end: nothing, never a crash
    }
    test::WriteFile(dir / "b.log", std::string("a\r\nb\0c\r\nd", 9));
    LogLines log;
    log.Load(dir / "b.log");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "b");
    // A CR LF split by the end of a read block stays one line end.
    test::WriteFile(dir / "c.log", std::string(65535, 'x') + "\r\n" + "y");
    // The CR is byte 65535, the last of the first 64 KiB, and the LF is the first byte of the next
    // block. Taken as two ends they would give three lines. The size also shows that a second Load
    // replaces the lines of the first.
    log.Load(dir / "c.log");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "y");
    EXPECT_EQ(ErrorOfLoad(log, dir / "none.log"),
              "Cannot open file " + (dir / "none.log") + ": No such file or directory");
}

}  // namespace
}  // namespace exi

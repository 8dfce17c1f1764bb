/*
 * Holds the format table against a second copy written out by hand and checks that the lookups by
 * filter index, kind, word, extension and path lead to the same entry. Two sorts of miss are kept
 * apart: an unknown word, extension or path finds nothing and gives a null pointer or a "no
 * format" value, while an index or kind without a row throws EProgramError. The last test follows
 * that rule into RunJobs and ProcessFile.
 */
#include <gtest/gtest.h>

#include "engine_run.hpp"
#include "formats.hpp"
#include "paths.hpp"

namespace exi {
namespace {

using test::BuildDat;
using test::ErrorOf;
using test::TempDir;
using test::WriteFile;

// One expected table row. Its values are literals and not read from Formats(), so a reordered or
// edited table shows up as a difference.
struct Row {
    // Counts from 1, so it is one more than the row's position in Formats().
    int filterIndex;
    JobKind kind;
    // Empty for the two list kinds, which therefore cannot be found by word.
    const char* word;
    const char* extension;
    const char* label;
    bool container;
};

// The add dialog's filters with the kind and run-log word each stands for.
const Row kRows[] = {
    {1, kDatKind, "DAT", "dat", "Package Type 1 (*.dat) ", true},
    {2, kPakKind, "PAK", "pak", "Package Type 2 (*.pak)", true},
    {3, kMipKind, "MIP", "mip", "MIP Images (*.mip)", true},
    {4, kProjectListKind, "", "lst", "Project list files (*.lst)", false},
    {5, kLogKind, "", "log", "Log files (*.log)", false},
};

TEST(Formats, EveryLookupAgreesWithTheTable) {
    ASSERT_EQ(Formats().size(), std::size(kRows));
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.filterIndex);
        const Format& format = FormatByFilter(row.filterIndex);
        // Addresses are compared here and in the lookups below, so a lookup that returned an equal
        // copy would fail.
        EXPECT_EQ(&format, &Formats()[static_cast<std::size_t>(row.filterIndex - 1)]);
        EXPECT_EQ(format.kind, row.kind);
        EXPECT_EQ(format.word, row.word);
        EXPECT_EQ(format.extension, row.extension);
        EXPECT_EQ(format.filterLabel, row.label);
        EXPECT_EQ(format.IsContainer(), row.container);
        EXPECT_EQ(KindByFilter(row.filterIndex), row.kind);
        EXPECT_EQ(FormatNames(row.filterIndex), row.word);
        EXPECT_EQ(FilterIndexOfKind(row.kind), row.filterIndex);
        EXPECT_EQ(&FormatOfKind(row.kind), &format);
        EXPECT_EQ(FormatOfExtension(row.extension), &format);
        // Extensions match in either case, whereas words must match exactly: the next test shows
        // that "dat" is no word.
        EXPECT_EQ(FormatOfExtension(UpperCaseAscii(row.extension)), &format);
        EXPECT_NE(format.process, nullptr);
        EXPECT_EQ(format.insert != nullptr, row.container);
        EXPECT_EQ(format.list != nullptr, row.container);
        // Archives have members to walk; image sets have images instead.
        EXPECT_EQ(format.members != nullptr, row.container && row.kind != kMipKind);
        // The other two rows share the empty word, which must find no format, and they have no
        // inserter or lister to return.
        if (row.container) {
            EXPECT_EQ(KindOfFormatWord(row.word), row.kind);
            EXPECT_EQ(InserterOf(row.kind), format.insert);
            EXPECT_EQ(ListerOf(row.kind), format.list);
        }
    }
}

TEST(Formats, AWordOrExtensionNoRowHasFindsNothing) {
    for (const char* word : {"", "dat", "Dat", "DAT ", "TXT", "LOG"})
        EXPECT_EQ(KindOfFormatWord(word), kNoFormat) << word;
    for (const char* ext : {"", "txt", ".dat", "da"})
        EXPECT_EQ(FormatOfExtension(ext), nullptr) << ext;
}

TEST(Formats, APathIsKnownByItsLastExtension) {
    // What counts is the text after the last dot of the file name: old.dat.pak is a PAK, and the
    // dot in the folder in.dat gives noext no extension. A dot at the very end leaves an empty
    // extension, which finds nothing.
    const std::pair<const char*, JobKind> cases[] = {
        {"/in/a.DAT", kDatKind},
        {"/in/old.dat.pak", kPakKind},
        {"Sky.mip", kMipKind},
        {"/in/p.lst", kProjectListKind},
        {"/in/result.Log", kLogKind},
        {"/in.dat/noext", kNoJobKind},
        {"/in/a.", kNoJobKind},
        {"/in/a.txt", kNoJobKind},
        {"", kNoJobKind},
    };
    for (const auto& [path, kind] : cases) {
        const Format* format = FormatOfPath(path);
        EXPECT_EQ(format == nullptr ? kNoJobKind : format->kind, kind) << path;
    }
}

TEST(Formats, AnIndexOrKindNoRowHasIsAProgramError) {
    for (int index : {0, -1, 6, 255})
        EXPECT_THROW(FormatByFilter(index), EProgramError) << index;
    for (JobKind kind : {kNoJobKind, kNoFormat, JobKind{7}, JobKind{255}}) {
        EXPECT_THROW(FormatOfKind(kind), EProgramError) << int(kind);
        EXPECT_THROW(FilterIndexOfKind(kind), EProgramError) << int(kind);
        EXPECT_THROW(InserterOf(kind), EProgramError) << int(kind);
    }
    // These two kinds do have rows, but the function asked for is null there; the lookup throws
    // instead of handing out the null pointer.
    EXPECT_THROW(InserterOf(kLogKind), EProgramError);
    EXPECT_THROW(ListerOf(kProjectListKind), EProgramError);
    EXPECT_EQ(ErrorOf([] { FormatByFilter(0); }), "Internal error: no add filter has index 0");
}

// A run with a bad kind or filter stops before its first entry and writes no result.log over
// the one that is there.
TEST(Formats, ARunWithABadKindOrFilterFailsBeforeItStarts) {
    TempDir dir;
    WriteFile(dir / "a.dat", BuildDat({{"a.txt", "x"}}));
    WriteFile(dir / "result.log", "kept");
    // The last two pairs join a valid kind with the valid index of another row: kDatKind belongs
    // to index 1 and kLogKind to 5. The archive itself is sound, so only the pair can make the run
    // fail.
    const std::pair<JobKind, int> cases[] = {{kNoJobKind, 1}, {kNoFormat, 1}, {kDatKind, 0},
                                             {kDatKind, 6},   {kDatKind, 2},  {kLogKind, 4}};
    for (const auto& [kind, filterIndex] : cases) {
        test::RecordingStatus status;
        Session session(status);
        session.TargetDir = dir.Path();
        EXPECT_THROW(RunJobs(session, kind, filterIndex, {dir / "a.dat"}), EProgramError)
            << int(kind) << " " << filterIndex;
        EXPECT_EQ(test::ReadFile(dir / "result.log"), "kept");
        EXPECT_FALSE(test::Exists(dir / "TXT"));
    }
    test::RecordingStatus status;
    Session session(status);
    // ProcessFile has to refuse the bad kind by itself, without RunJobs in front of it.
    EXPECT_THROW(ProcessFile(session, kNoJobKind, dir / "a.dat"), EProgramError);
}

}  // namespace
}  // namespace exi

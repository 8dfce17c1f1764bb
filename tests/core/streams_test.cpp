/*
 * Runs the file stream, the memory buffer, the stream copier and the replacing file against real
 * files in a fresh temporary folder and compares what they leave on disk. Failures are checked by
 * their complete message text, path and system text included, so a change of wording breaks these
 * tests. Most of the tests write their input with the test helpers, act through one stream type
 * and read the result back by a separate route. The last group needs symbolic links, a second
 * process and file locks, and is built for POSIX alone.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine_run.hpp"
#include "errors.hpp"
#include "file_stream.hpp"
#include "memory_buffer.hpp"
#include "replacing_file.hpp"
#include "stream_copy.hpp"
#include "temporary_file.hpp"
#include "test_support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define EXI_UNDER_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EXI_UNDER_ASAN
#endif
#endif

namespace exi {
namespace {

using test::TempDir;

// Only an ExiError is turned into its text; an exception of another type passes through and fails
// the test. When fn returns normally the marker comes back, which equals none of the expected
// messages, so an error that was not raised shows up as a plain mismatch.
template <typename Fn>
std::string MessageOf(Fn&& fn) {
    try {
        fn();
    } catch (const ExiError& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// Each of these texts starts with its own colon and space, so it is joined straight onto a path.
// With an empty path the result reads "Cannot create file : No such file or directory".
const std::string kNoFile = ": No such file or directory";
const std::string kNoPath = kNoFile;
const std::string kIsFolder = ": Is a directory";
const std::string kExists = ": File exists";
#ifdef _WIN32
const std::string kNotWritable = ": Permission denied";  // a handle opened for reading only
#else
// POSIX reports a write to a descriptor opened for reading as EBADF, and this is its text.
const std::string kNotWritable = ": Bad file descriptor";
#endif

TEST(FileStreamErrors, CarryTheSystemTexts) {
    TempDir dir;
    test::WriteFile(dir / "short", "abc");
    test::MakeDirs(dir / "folder");
    const std::string missing = dir / "missing";
    EXPECT_EQ(MessageOf([&] { FileStream::OpenRead(missing); }),
              "Cannot open file " + missing + kNoFile);
    EXPECT_EQ(MessageOf([&] { FileStream::OpenRead(dir / "folder"); }),
              "Cannot open file " + (dir / "folder") + kIsFolder);
    EXPECT_EQ(MessageOf([&] { FileStream::OpenReadWrite(missing); }),
              "Cannot open file " + missing + kNoFile);
    // Create makes the file but not its parent folders, so the error is that of a missing path.
    EXPECT_EQ(MessageOf([&] { FileStream::Create(dir / "no/such/folder"); }),
              "Cannot create file " + (dir / "no/such/folder") + kNoPath);
    EXPECT_EQ(MessageOf([&] { FileStream::CreateExclusive(dir / "short"); }),
              "Cannot create file " + (dir / "short") + kExists);
    EXPECT_EQ(MessageOf([&] { FileStream::Create(""); }), "Cannot create file " + kNoFile);
    // The file holds three bytes and four are asked for. ReadExact raises on the shortfall instead
    // of returning a count.
    EXPECT_EQ(MessageOf([&] {
                  auto s = FileStream::OpenRead(dir / "short");
                  char b[4];
                  s.ReadExact(b, 4);
              }),
              "Stream read error: " + (dir / "short") + ": unexpected end of file");
    EXPECT_EQ(MessageOf([&] {
                  auto s = FileStream::OpenRead(dir / "short");
                  s.WriteExact("x", 1);
              }),
              "Stream write error: " + (dir / "short") + kNotWritable);
    EXPECT_EQ(MessageOf([] { throw EStringListError(7); }), "List index out of bounds (7)");
}

TEST(FileStreamErrors, ReadWriteOpeningIsExclusive) {
    TempDir dir;
    test::WriteFile(dir / "a", "abc");
    auto held = FileStream::OpenReadWrite(dir / "a");
    // `held` must still be alive here, since its open handle is what refuses the second opening.
    // The refusal also holds within one process, although the message speaks of another.
    EXPECT_EQ(MessageOf([&] { FileStream::OpenReadWrite(dir / "a"); }),
              "Cannot open file " + (dir / "a") + ": the file is in use by another process");
}

#ifdef _WIN32
// A replay holds its container without sharing, as the original did: nobody else opens it.
TEST(FileStreamErrors, AContainerHeldWithoutSharingCannotBeOpened) {
    TempDir dir;
    test::WriteFile(dir / "a.dat", test::BuildDat({{"a.txt", "x"}}));
    auto held = FileStream::OpenReadWrite(dir / "a.dat");
    const std::string inUse =
        "Cannot open file " + (dir / "a.dat") + ": the file is in use by another process";
    EXPECT_EQ(MessageOf([&] { FileStream::OpenRead(dir / "a.dat"); }), inUse);
    EXPECT_EQ(MessageOf([&] { FileStream::OpenReadWrite(dir / "a.dat"); }), inUse);
    test::EngineRun run;
    test::MakeDirs(dir / "out");
    // The run meets the same refusal as a direct opening and passes its text on unchanged. It must
    // fail before it writes any output, which the empty listing below confirms.
    EXPECT_EQ(test::ErrorOf([&] { run.Extract(kDatKind, dir / "out", {dir / "a.dat"}); }), inUse);
    EXPECT_EQ(test::ListTree(dir / "out"), std::vector<std::string>{});
}
#endif

// A buffer that cannot grow gives the engine's out-of-memory error, never a crash, and keeps
// what it held.
TEST(MemoryBuffers, AGrowthThatCannotBeHadIsAClearError) {
#ifdef EXI_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer ends the program on a failed new instead of throwing";
#endif
    MemoryBuffer buffer;
    buffer.SetSize(16);
    buffer.Data()[0] = 7;
    // 2^62 bytes is more than an allocator can hand out, so the growth fails without using up the
    // machine's memory. Size and content are checked afterwards because a failed growth must leave
    // the old block in place.
    EXPECT_EQ(test::ErrorOf([&] { buffer.SetSize(std::size_t{1} << 62); }),
              "Out of memory while expanding memory stream");
    EXPECT_EQ(buffer.Size(), 16u);
    EXPECT_EQ(buffer.Data()[0], 7);
}

TEST(FileStreams, PositionSizeAndTruncation) {
    TempDir dir;
    auto s = FileStream::Create(dir / "f");
    s.WriteExact("hello world", 11);
    EXPECT_EQ(s.Position(), 11u);
    EXPECT_EQ(s.Size(), 11u);
    s.Seek(6);
    char b[5];
    s.ReadExact(b, 5);
    EXPECT_EQ(std::string(b, 5), "world");
    // The position is 11 at this point, past the new end, so the test seeks back to 0 before it
    // reads the remaining "hello".
    s.SetSize(5);
    EXPECT_EQ(s.Size(), 5u);
    s.Seek(0);
    EXPECT_EQ(s.Read(b, 5), 5u);
    // At the end of the file Read returns 0 and raises nothing; ReadExact is the call that treats
    // a shortfall as an error.
    EXPECT_EQ(s.Read(b, 5), 0u);
}

TEST(StreamCopy, MovesLargeRangesExactlyWithAndWithoutTheKernel) {
    TempDir dir;
    // The range copied below is 3,145,725 bytes, an odd number, so a copy in blocks of an even
    // size has to finish with a partial block.
    const test::Bytes data = test::Pseudorandom(3 * 1024 * 1024 + 17, 5);
    test::WriteFile(dir / "src", data);
    for (bool kernel : {true, false}) {
        StreamCopier copier(kernel);
        auto from = FileStream::OpenRead(dir / "src");
        auto to = FileStream::Create(dir / "dst");
        to.WriteExact("head", 4);
        from.Seek(10);
        // Both streams start away from 0, so the copy must begin at their current positions and
        // move them on. The source goes from 10 to 10 + (size - 20) = size - 10, and the target
        // from 4 to size - 16.
        copier.Copy(from, to, data.size() - 20);
        EXPECT_EQ(from.Position(), data.size() - 10);
        EXPECT_EQ(to.Position(), data.size() - 16);
        EXPECT_EQ(test::ReadFile(dir / "dst"), "head" + data.substr(10, data.size() - 20));
        // Five bytes are left and ten are asked for, so the copy runs out halfway.
        from.Seek(data.size() - 5);
        // A source shorter than it should be (one that shrank) names itself.
        EXPECT_EQ(MessageOf([&] { copier.Copy(from, to, 10); }),
                  "Stream read error: " + (dir / "src") + ": unexpected end of file")
            << kernel;
    }
}

TEST(ReplacingFiles, TakeThePlaceOfTheTargetOnlyWhenCommitted) {
    TempDir dir;
    test::WriteFile(dir / "out", "old");
    {
        // The inner scope matters: the object is destroyed without Commit, and its destructor has
        // to drop the new bytes. The listing after it shows that no temporary file stays behind
        // either.
        ReplacingFile f(dir / "out");
        f.Stream().WriteExact("new", 3);
        EXPECT_EQ(test::ReadFile(dir / "out"), "old");
    }
    EXPECT_EQ(test::ReadFile(dir / "out"), "old");
    EXPECT_EQ(test::ListTree(dir.Path()), std::vector<std::string>{"out"});
    {
        ReplacingFile f(dir / "out");
        f.Stream().WriteExact("new", 3);
        f.Commit();
    }
    EXPECT_EQ(test::ReadFile(dir / "out"), "new");
}

#ifndef _WIN32  // symbolic links, fork and flock: POSIX only

// Committing replaces the link itself. Had the bytes gone through the link, "victim" would read
// "new".
TEST(ReplacingFiles, ReplaceASymlinkInsteadOfWritingThroughIt) {
    TempDir dir;
    test::WriteFile(dir / "victim", "keep");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "out").c_str()), 0);
    ReplacingFile f(dir / "out");
    f.Stream().WriteExact("new", 3);
    f.Commit();
    EXPECT_EQ(test::ReadFile(dir / "victim"), "keep");
    EXPECT_EQ(test::ReadFile(dir / "out"), "new");
}

TEST(ReplacingFiles, RemoveLeftoversThatNoLiveProcessHolds) {
    for (bool unnamed : {true, false}) {
        // The switch belongs to the class and outlasts the test, so the last line sets it back to
        // true for the tests that follow.
        TemporaryFile::AllowUnnamed(unnamed);
        TempDir dir;
        // The first two names have the prefix and 16 hexadecimal digits; the third has the prefix
        // only. A leftover may be removed when its name has the full form and no process holds its
        // lock, so just `stale` qualifies.
        const std::string stale = dir / ".exi-partial-00000000DEADBEEF";
        const std::string held = dir / ".exi-partial-0123456789ABCDEF";
        const std::string other = dir / ".exi-partial-notours";
        test::WriteFile(stale, "partial");
        test::WriteFile(held, "someone else's");
        test::WriteFile(other, "a file of the user's");
        // Another process holds `held` as its temporary file while it writes.
        int ready[2];
        // The child writes one byte after it has taken the lock, and the parent blocks until that
        // byte arrives. Without this the replacing file could look at `held` before it is locked
        // and delete it.
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        if (child == 0) {
            int fd = ::open(held.c_str(), O_RDWR);
            ::flock(fd, LOCK_EX);
            char c = 'x';
            (void)!::write(ready[1], &c, 1);
            ::pause();
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        {
            // Replacing a different file in the same folder is what clears the leftovers. The
            // child is killed only after this scope, so its lock is held throughout; the system
            // releases it when the process dies.
            ReplacingFile f(dir / "a.pak");
            f.Stream().WriteExact("new", 3);
            f.Commit();
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_FALSE(test::Exists(stale)) << unnamed;
        EXPECT_EQ(test::ReadFile(held), "someone else's") << unnamed;
        EXPECT_EQ(test::ReadFile(other), "a file of the user's") << unnamed;
        EXPECT_EQ(test::ReadFile(dir / "a.pak"), "new") << unnamed;
        EXPECT_EQ(test::ListTree(dir.Path()),
                  (std::vector<std::string>{".exi-partial-0123456789ABCDEF", ".exi-partial-notours",
                                            "a.pak"}))
            << unnamed;
    }
    TemporaryFile::AllowUnnamed(true);
}

#endif

}  // namespace
}  // namespace exi

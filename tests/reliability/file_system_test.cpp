// How exi meets the file system: signals and kills in the middle of a member, two processes
// in one folder, symbolic links below the target, permissions, long names and full disks.
// Each case runs the real exi binary and checks that nothing outside the target changed and
// nothing the user had was lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "exi_child.hpp"
#include "paths.hpp"
#include "test_support.hpp"

namespace {

using exi::test::Bytes;
using exi::test::Child;
using exi::test::ChildOptions;
using exi::test::Exi;
using exi::test::Exists;
using exi::test::Finished;
using exi::test::ListTree;
using exi::test::ReadFile;
using exi::test::Start;
using exi::test::TempDir;
using exi::test::Wait;
using exi::test::WriteFile;

// Entries of the tree below root that are not below `inside`.
std::vector<std::string> Outside(const std::string& root, const std::string& inside) {
    std::vector<std::string> entries;
    for (auto& entry : ListTree(root)) {
        // A plain prefix test: "out" drops "out/" and "out/BIN/m0.bin", but it would drop a
        // sibling "outer" too, so `inside` must not begin another entry's name.
        if (entry.rfind(inside, 0) != 0) entries.push_back(entry);
    }
    return entries;
}

// A symbolic link counts with its own length, not its target's, and a path that cannot be examined
// gives 0.
std::uint64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A DAT of `count` members m0.bin, m1.bin, ... of `size` zero bytes each, which take no space.
void WriteSparseDat(const std::string& path, std::uint32_t count, std::uint32_t size) {
    // The members are built empty, so BuildDat yields the header and directory alone; their sizes
    // and offsets are then patched in as if the data followed.
    std::vector<exi::test::DatMember> members;
    for (std::uint32_t i = 0; i < count; ++i)
        members.push_back({"m" + std::to_string(i) + ".bin", ""});
    Bytes dat = exi::test::BuildDat(members);
    const std::uint32_t start = static_cast<std::uint32_t>(dat.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries are 76 bytes each after a 16-byte header, with size and offset at bytes 4 and 8
        // of an entry: those of member 1 start at 16 + 76 + 4 = 96. The offsets are 32-bit sums,
        // so the whole file has to stay below 4 GiB.
        dat.replace(16 + 76 * i + 4, 8, exi::test::U32(size) + exi::test::U32(start + i * size));
    }
    dat.replace(12, 4, exi::test::U32(start + count * size));
    WriteFile(path, dat);
    // Growing the file by truncate leaves a hole that reads as zeros. The product is taken in
    // off_t, unlike the 32-bit fields above.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(start) + off_t{count} * size), 0);
}

// Every file below `folder` is a complete member of `size` bytes; returns how many there are.
int CompleteMembers(const std::string& folder, std::uint64_t size) {
    // Mismatches are recorded without stopping, so one call reports every bad entry. A temporary
    // file left in the folder fails the name check as well.
    int complete = 0;
    for (const auto& entry : ListTree(folder)) {
        // ListTree marks folders with a trailing slash; they have no size to check.
        if (entry.back() == '/') continue;
        EXPECT_EQ(entry.rfind("BIN/m", 0), 0u) << entry;
        EXPECT_EQ(SizeOf(folder + "/" + entry), size) << entry << " stands there unfinished";
        ++complete;
    }
    return complete;
}

// 48 MiB takes long enough to write for the polling to catch the file open, and six of them, 288
// MiB, still fit the 32-bit offsets.
constexpr std::uint32_t kBigMember = 48u << 20;

TEST(Signals, TermHupAndIntStopAtTheNextMemberWithStatus130) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        TempDir dir;
        WriteSparseDat(dir / "big.dat", 6, kBigMember);
        // Taken once the archive exists and before exi starts, so a later difference outside "out"
        // is the child's doing.
        const auto before = ListTree(dir.Path());
        Child child = Start({"extract", "-o", dir / "out", dir / "big.dat"});
        const bool writing = exi::test::WaitForFileOpenBelow(child.pid, dir / "out");
        ::kill(child.pid, signal);
        Finished run = Wait(child);
        // The signal can lose the race, which says nothing about exi. The skip returns from the
        // whole test, so the signals still to come in the loop are not tried either.
        if (!writing || run.status == 0) {
            GTEST_SKIP() << "the extraction finished before the signal";
        }
        EXPECT_EQ(run.status, 130) << strsignal(signal);  // an exit of its own
        EXPECT_EQ(run.output, "Operation stopped.\n") << strsignal(signal);
        // The member being written when the signal came is finished, then the run stops.
        EXPECT_GE(CompleteMembers(dir / "out", kBigMember), 1) << strsignal(signal);
        EXPECT_FALSE(Exists(dir / "out/result.log"));
        // The target did not exist before the run, so the filtered tree has to equal the complete
        // earlier one.
        EXPECT_EQ(Outside(dir.Path(), "out"), before);
    }
}

// SIGKILL cannot be caught, so exi gets no chance to clean up. The test holds only if a member
// gets its final name after its last byte is written.
TEST(Killed, MidMemberLeavesNothingUnderItsFinalName) {
    TempDir dir;
    WriteSparseDat(dir / "big.dat", 6, kBigMember);
    const auto before = ListTree(dir.Path());
    Child child = Start({"extract", "-o", dir / "out", dir / "big.dat"});
    const bool writing = exi::test::WaitForFileOpenBelow(child.pid, dir / "out");
    ::kill(child.pid, SIGKILL);
    Finished run = Wait(child);
    if (!writing || run.status == 0) GTEST_SKIP() << "the extraction finished before the kill";
    ASSERT_EQ(run.status, -SIGKILL);
    // The count is ignored, because the kill may land in the first member and leave none; what
    // does stand there must have its full size.
    CompleteMembers(dir / "out", kBigMember);
    EXPECT_EQ(Outside(dir.Path(), "out"), before);
}

// A log that rebuilds `archive` with every member kept from it.
void WriteKeepingLog(const std::string& log, const std::string& archive, std::size_t members) {
    // The member lines point into a folder "<archive>.none" that these tests do not create. With
    // no replacement file to be found, exi takes the member from the source archive, so the
    // rebuild must reproduce it byte for byte.
    std::vector<std::string> lines = {"#Format: DAT", "#Source: " + archive};
    for (std::size_t i = 0; i < members; ++i)
        lines.push_back(archive + ".none/" + std::to_string(i));
    WriteFile(log, exi::test::Crlf(lines));
}

TEST(Temporaries, TwoRebuildsWithOnePidIntoOneFolderBothComplete) {
    // Two exi in two containers (PID namespaces: both are PID 1) rebuild an archive of the
    // same name into one shared folder; each is paused while it writes.
    TempDir dir;
    exi::test::MakeDirs(dir / "g1");
    exi::test::MakeDirs(dir / "g2");
    exi::test::MakeDirs(dir / "new");
    // So many members keep a rebuild busy long enough to be stopped halfway.
    constexpr std::size_t kMembers = 40000;
    const Bytes first =
        exi::test::BuildDat(std::vector<exi::test::DatMember>(kMembers, {"a", "1"}));
    // Different contents and lengths make it visible whose archive ends up under the shared name,
    // and any mixing of the two.
    const Bytes second =
        exi::test::BuildDat(std::vector<exi::test::DatMember>(kMembers, {"b", "22"}));
    WriteFile(dir / "g1/a.dat", first);
    WriteFile(dir / "g2/a.dat", second);
    WriteKeepingLog(dir / "one.log", dir / "g1/a.dat", kMembers);
    WriteKeepingLog(dir / "two.log", dir / "g2/a.dat", kMembers);
    ChildOptions container;
    container.ownPidNamespace = true;

    Child one = Start({"insert", "-o", dir / "new", dir / "one.log"}, container);
    const bool onePaused = exi::test::PauseWhileWritingBelow(one.pid, dir / "new");
    // The first process is stopped with its file still open, so the second one starts while that
    // unfinished file exists. If both chose one temporary name, or the second cleared away the
    // first's file, a comparison below would fail.
    Child two = Start({"insert", "-o", dir / "new", dir / "two.log"}, container);
    const bool twoPaused = exi::test::PauseWhileWritingBelow(two.pid, dir / "new");
    // A false result can still leave a child stopped, and Wait would then block on its pipe for
    // good. Both are therefore continued and reaped before the skip.
    if (!onePaused || !twoPaused) {
        ::kill(one.pid, SIGCONT);
        ::kill(two.pid, SIGCONT);
        Wait(one);
        Wait(two);
        GTEST_SKIP() << "a rebuild finished before it could be paused";
    }
    ::kill(one.pid, SIGCONT);
    Finished oneRun = Wait(one);
    EXPECT_EQ(oneRun.status, 0) << oneRun.output;
    // The second process is still stopped here, so the finished archive is the first one's. It is
    // replaced when the second completes.
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), first);
    ::kill(two.pid, SIGCONT);
    Finished twoRun = Wait(two);
    EXPECT_EQ(twoRun.status, 0) << twoRun.output;
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), second);
    // Neither run may leave its temporary file behind.
    EXPECT_EQ(ListTree(dir / "new"), std::vector<std::string>{"a.dat"});
}

TEST(Temporaries, LeftoversAreRemovedOnlyWhenNobodyHoldsThem) {
    TempDir dir;
    exi::test::MakeDirs(dir / "new");
    const Bytes archive = exi::test::BuildDat({{"a.txt", "a"}});
    WriteFile(dir / "a.dat", archive);
    WriteKeepingLog(dir / "run.log", dir / "a.dat", 1);
    // The two files differ in their lock alone: nobody holds this one, so the run must remove it,
    // while the other must survive with its contents.
    const std::string stale = dir / "new/.exi-partial-00000000DEADBEEF";
    const std::string held = dir / "new/.exi-partial-0123456789ABCDEF";
    WriteFile(stale, "left by a killed run");
    WriteFile(held, "being written by a live run");
    int fd = ::open(held.c_str(), O_RDWR);
    // The lock belongs to this open descriptor, so it conflicts with one that exi takes through
    // its own open of the file. Closing the descriptor releases it, which is why that waits until
    // the run is over.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // a live process writing it

    Finished run = Exi({"insert", "-o", dir / "new", dir / "run.log"});
    ::close(fd);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), archive);
    EXPECT_FALSE(Exists(stale));
    EXPECT_EQ(ReadFile(held), "being written by a live run");
}

TEST(Unprivileged, AMemberBehindAFolderThatCannotBeSearchedFailsTheRun) {
    TempDir dir;
    const uid_t uid = exi::test::UnprivilegedUid();
    WriteFile(dir / "a.dat", exi::test::BuildDat({{"a.txt", "old a"}, {"b.bin", "old b"}}));
    ChildOptions user;
    user.unprivileged = true;
    // The folder and archive are made by the test's own user, possibly root; the child needs to
    // own the folder to create its output there.
    ASSERT_EQ(::chown(dir.Path().c_str(), uid, uid), 0);
    ASSERT_EQ(::chown((dir / "a.dat").c_str(), uid, uid), 0);
    Finished extract = Exi({"extract", "-o", dir / "out", dir / "a.dat"}, user);
    if (extract.status == exi::test::kCouldNotSetUp) GTEST_SKIP() << "no unprivileged user";
    ASSERT_EQ(extract.status, 0) << extract.output;
    WriteFile(dir / "out/TXT/a.txt", "edited");
    // A missing file means "keep the member from the archive". The folder made unsearchable next
    // must not be mistaken for that: its file exists but cannot be reached, and treating it as
    // missing would silently lose the edit.
    ASSERT_EQ(::unlink((dir / "out/BIN/b.bin").c_str()), 0);  // kept as it was
    // Mode 0600 takes away the search right, so opening a file inside fails with "Permission
    // denied". Root would pass regardless, hence the unprivileged child.
    ASSERT_EQ(::chmod((dir / "out/TXT").c_str(), 0600), 0);   // cannot be searched
    const auto before = ListTree(dir.Path());

    Finished refused = Exi({"insert", "-o", dir / "new", dir / "out/result.log"}, user);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              "exi: Cannot open file " + (dir / "out/TXT/a.txt") + ": Permission denied\n");
    EXPECT_EQ(Outside(dir.Path(), "new"), before);
    // The refusal must come without an archive or a temporary file being left in the target.
    EXPECT_TRUE(ListTree(dir / "new").empty());

    ASSERT_EQ(::chmod((dir / "out/TXT").c_str(), 0700), 0);
    // The same log works once the folder can be searched: a.txt comes from the edited file and
    // b.bin from the archive.
    Finished done = Exi({"insert", "-o", dir / "new", dir / "out/result.log"}, user);
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_EQ(ReadFile(dir / "new/a.dat"),
              exi::test::BuildDat({{"a.txt", "edited"}, {"b.bin", "old b"}}));
}

TEST(Symlinks, BelowTheTargetAreNeverFollowed) {
    struct Case {
        const char* container;
        const char* standIn;  // what stands where a folder must be made, below the target
        bool symlink;
        const char* file;  // the first member's file
    };
    // The obstacles stand at the type folder of a DAT, at the PAK's own folder and at the type
    // folder within it; the last case puts a regular file there instead of a link.
    const Case cases[] = {
        {"a.dat", "out/TXT", true, "out/TXT/a.txt"},
        {"data.pak", "out/data.pak", true, "out/data.pak/TXT/a.txt"},
        {"data.pak", "out/data.pak/TXT", true, "out/data.pak/TXT/a.txt"},
        {"a.dat", "out/TXT", false, "out/TXT/a.txt"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        exi::test::MakeDirs(dir / "elsewhere");
        exi::test::MakeDirs(dir / "out");
        // When the obstacle lies inside the PAK's folder, that folder must exist first. The
        // trailing slash leaves out the case in which "out/data.pak" is itself the link.
        if (std::string(c.standIn).rfind("out/data.pak/", 0) == 0) {
            exi::test::MakeDirs(dir / "out/data.pak");
        }
        WriteFile(dir / "a.dat", exi::test::BuildDat({{"a.txt", "a"}}));
        WriteFile(dir / "data.pak", exi::test::BuildPak({{"a.txt", "a"}}));
        if (c.symlink) {
            ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / c.standIn).c_str()), 0);
        } else {
            WriteFile(dir / c.standIn, "a file of the user's");
        }
        const auto before = Outside(dir.Path(), "out/");
        Finished run = Exi({"extract", "-o", dir / "out", dir / c.container});
        EXPECT_EQ(run.status, 1) << c.standIn;
        // The message names both the file that was wanted and the path component in its way.
        EXPECT_EQ(run.output, "exi: Cannot create file " + (dir / c.file) + ": " +
                                  (dir / c.standIn) + " is not a folder\n");
        // Following the link would have put the member here.
        EXPECT_TRUE(ListTree(dir / "elsewhere").empty()) << c.standIn;
        EXPECT_EQ(Outside(dir.Path(), "out/"), before) << c.standIn;
        EXPECT_FALSE(Exists(dir / "out/result.log"));
    }
}

TEST(Symlinks, TheTargetFolderItselfMayBeOne) {
    TempDir dir;
    exi::test::MakeDirs(dir / "real");
    // Unlike a link below the target, this one was named by the user on the command line, so it is
    // followed.
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "out").c_str()), 0);
    WriteFile(dir / "a.pak", exi::test::BuildPak({{"a.txt", "a"}}));
    Finished run = Exi({"extract", "-o", dir / "out", dir / "a.pak"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFile(dir / "real/a.pak/TXT/a.txt"), "a");
    // The log keeps the path through "out" as it was given and does not resolve it to "real".
    EXPECT_EQ(ReadFile(dir / "real/result.log"),
              exi::test::Crlf(
                  {"#Format: PAK", "#Source: " + (dir / "a.pak"), dir / "out/a.pak/TXT/a.txt"}));
}

TEST(LongNames, AreShortenedKeepingTheirExtensionAndCounter) {
    TempDir dir;
    const Bytes longest(255, 'n');                  // no extension: ".non" is added
    const Bytes almost = Bytes(250, 'b') + ".txt";  // 254 bytes: fits until a counter is added
    const std::vector<exi::test::PakMember> members = {{longest, "first"}, {almost, "second"}};
    const Bytes archive = exi::test::BuildPak(members);
    // An archive name so long that no longer temporary name would fit beside it.
    const std::string name = Bytes(236, 'x') + ".pak";
    WriteFile(dir / name, archive);
    // The second run finds the names of the first one taken and has to add the counter "_0000",
    // which leaves less room for the stem.
    for (int run = 0; run < 2; ++run) {
        Finished extract = Exi({"extract", "-o", dir / "out", dir / name});
        ASSERT_EQ(extract.status, 0) << extract.output;
    }
    const std::string folder = dir / ("out/" + name);
    const std::string suffix = "_0000";
    // Both runs leave their files, so each member is expected twice: without a counter and with
    // one.
    const std::vector<std::string> expected = {
        "NON/" + exi::FitFileName(longest, "", ".non"),
        "NON/" + exi::FitFileName(longest, suffix, ".non"),
        "TXT/" + almost,
        "TXT/" + exi::FitFileName(Bytes(250, 'b'), suffix, ".txt"),
    };
    for (const auto& file : expected) {
        const std::string fileName(exi::HostFileName(file));
        EXPECT_LE(fileName.size(), 255u);
        EXPECT_TRUE(Exists(folder + "/" + file)) << file;
    }
    // The stems were cut to fit: the counter and the extension stay.
    EXPECT_EQ(exi::FitFileName(longest, suffix, ".non").size(), 255u);
    // The 255 bytes end in a 9-byte tag and the 4-byte ".non", so the tag starts at 255 - 13 =
    // 242. With the 5-byte counter the tail is 18 bytes and the stem shrinks to 237, yet the tag
    // stays the same.
    const std::string tag = exi::FitFileName(longest, "", ".non").substr(255 - 13, 9);
    EXPECT_EQ(tag[0], '~');
    EXPECT_EQ(exi::FitFileName(longest, suffix, ".non").substr(255 - 18), tag + suffix + ".non");

    Finished rebuild = Exi({"insert", "-o", dir / "new", dir / "out/result.log"});
    ASSERT_EQ(rebuild.status, 0) << rebuild.output;
    // The files on disk have shortened names, but the rebuilt archive must still carry the full
    // ones.
    EXPECT_EQ(ReadFile(dir / ("new/" + name)), archive);
    EXPECT_EQ(ListTree(dir / "new"), std::vector<std::string>{name});
}

TEST(LongNames, ShortenTheTgaNamesOfASetWithALongName) {
    TempDir dir;
    // 251 + 4 bytes is exactly 255. Swapping ".mip" for "_00.tga" would give 258, so three bytes
    // too many force the stem to be cut.
    const std::string base(251, 'm');  // the longest a set's name can be with ".mip"
    const Bytes set = exi::test::BuildMip(
        {{2, 1, exi::test::Pseudorandom(8, 1)}, {1, 1, exi::test::Pseudorandom(4, 2)}});
    WriteFile(dir / (base + ".mip"), set);
    Finished extract = Exi({"extract", "-o", dir / "out", dir / (base + ".mip")});
    ASSERT_EQ(extract.status, 0) << extract.output;
    const std::vector<std::string> expected = {exi::FitFileName(base, "_00", ".tga"),
                                               exi::FitFileName(base, "_01", ".tga"), "result.log"};
    EXPECT_EQ(ListTree(dir / "out"), expected);
    EXPECT_EQ(expected[0].size(), 255u);
    // The image number and extension, 7 bytes, survive the cut and keep the images apart.
    EXPECT_EQ(expected[0].substr(255 - 7), "_00.tga");
}

TEST(Messages, NameThePathAndTheCause) {
    TempDir dir;
    WriteFile(dir / "a.dat", exi::test::BuildDat({{"a.txt", "a"}}));
    WriteKeepingLog(dir / "run.log", dir / "a.dat", 1);
    // A lock held elsewhere on the archive to be rebuilt.
    int fd = ::open((dir / "a.dat").c_str(), O_RDONLY);
    // flock grants an exclusive lock on a read-only descriptor too. exi has to report the conflict
    // at once: were it to wait, the call below would not return, as the lock is released after it.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    Finished locked = Exi({"insert", "-o", dir / "new", dir / "run.log"});
    ::close(fd);
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.output, "exi: Cannot open file " + (dir / "a.dat") +
                                 ": the file is in use by another process\n");
}

// Runs `args` in a mount namespace of their own, in which a small empty disk (tmpfs) is mounted
// at `disk`.
Finished ExiWithSmallDisk(const std::vector<std::string>& args, const std::string& disk) {
    // Start is not used because the mounts have to be made in the child, between fork and exec.
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The order matters: first a namespace of its own, then private propagation so that the
        // new mount does not spread to the rest of the system, then the disk. It disappears with
        // the child, so nothing is unmounted.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
            ::_exit(exi::test::kCouldNotSetUp);
        }
        std::vector<char*> argv = {const_cast<char*>(EXI_BINARY)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execv(EXI_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return Wait(Child{pid, fds[0]});
}

TEST(Messages, AFullDiskNamesTheFileAndTheCause) {
    TempDir dir;
    exi::test::MakeDirs(dir / "disk");
    // 1 MiB of data cannot fit on a disk of 256 KiB, so the write fails partway.
    WriteFile(dir / "a.dat",
              exi::test::BuildDat({{"big.bin", exi::test::Pseudorandom(1 << 20, 3)}}));
    Finished run =
        ExiWithSmallDisk({"extract", "-o", dir / "disk/out", dir / "a.dat"}, dir / "disk");
    if (run.status == exi::test::kCouldNotSetUp) GTEST_SKIP() << "no mount namespace to be had";
    EXPECT_EQ(run.status, 1);
    // The disk is gone once the child has ended, so the checks rest on its status and output
    // alone.
    EXPECT_EQ(run.output, "exi: Stream write error: " + (dir / "disk/out/BIN/big.bin") +
                              ": No space left on device\n");
}

// Runs `args` in a mount namespace of their own whose system temporary folder is full. The old
// /tmp stays reachable through a side mount, so a build or test folder that lies in it (a clone in
// /tmp) is still found: paths below /tmp are handed to exi through the side mount.
Finished ExiWithFullSystemTemp(const std::vector<std::string>& args) {
    // mkdtemp fills in the X's in place, so this is a writable array. It lies outside /tmp, which
    // is about to be covered.
    char side[] = "/var/tmp/exi-side-XXXXXX";
    if (::mkdtemp(side) == nullptr) return Finished{exi::test::kCouldNotSetUp, "no side folder"};
    auto throughSide = [&](const std::string& path) {
        // "/tmp/x/a.dat" becomes side + "/x/a.dat": cutting 4 characters keeps the slash. Options
        // and paths elsewhere pass unchanged.
        return path.rfind("/tmp/", 0) == 0 ? std::string(side) + path.substr(4) : path;
    };
    std::vector<std::string> childArgs = {throughSide(EXI_BINARY)};
    for (const auto& a : args)
        childArgs.push_back(throughSide(a));
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // /tmp has to be bound to the side folder before the small disk covers it; the other way
        // round, the side folder would show the new disk and the old files would be out of reach.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/tmp", side, nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=256k") != 0) {
            ::_exit(exi::test::kCouldNotSetUp);
        }
        int filler = ::open("/tmp/filler", O_WRONLY | O_CREAT, 0600);
        static const char block[4096] = {};
        // Writes until the disk takes no more, so that a temporary file exi might put there would
        // find no room.
        while (::write(filler, block, sizeof block) > 0) {
        }
        ::close(filler);
        std::vector<char*> argv;
        for (auto& a : childArgs)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The mounts existed in the child's namespace alone, so here the side folder is still empty
    // and can be removed.
    Finished finished = Wait(Child{pid, fds[0]});
    ::rmdir(side);
    return finished;
}

TEST(Messages, ALongRunLogNeedsNoRoomInTheSystemTemporaryFolder) {
    // Beside the build, not in the system's temporary folder that the child finds full.
    TempDir dir(std::filesystem::current_path().string());
    std::vector<exi::test::DatMember> members;
    // The names run from 57 bytes (one digit) to 61 (five digits), so 20000 log lines exceed 1
    // MiB, well over the 256 KiB of the filled disk.
    for (int i = 0; i < 20000; ++i)
        members.push_back({Bytes(52, 'n') + std::to_string(i) + ".txt", "m"});
    WriteFile(dir / "a.dat", exi::test::BuildDat(members));
    Finished run = ExiWithFullSystemTemp({"extract", "-q", "-o", dir / "out", dir / "a.dat"});
    if (run.status == exi::test::kCouldNotSetUp) GTEST_SKIP() << "no mount namespace to be had";
    EXPECT_EQ(run.status, 0) << run.output;
    const Bytes log = ReadFile(dir / "out/result.log");
    EXPECT_GT(log.size(), std::size_t{1} << 20);
    std::size_t lines = 0;
    // Each search resumes after the two bytes of the line end just found, so every line is counted
    // once.
    for (std::size_t at = log.find("\r\n"); at != Bytes::npos; at = log.find("\r\n", at + 2))
        ++lines;
    // The two extra lines are the "#Format" and "#Source" headers.
    EXPECT_EQ(lines, members.size() + 2);
    EXPECT_EQ(ListTree(dir / "out").size(), members.size() + 2);  // TXT/, its files, the log
}

}  // namespace

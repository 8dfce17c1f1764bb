// Failures of the world around the tool (a full disk, a killed process, damaged and hostile
// input) never destroy or corrupt a file the user had. Each case runs the real exi binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "exi_child.hpp"
#include "targa.hpp"
#include "test_support.hpp"
#include "tga_file.hpp"

namespace {

using exi::test::Bytes;
using exi::test::Exists;
using exi::test::ListTree;
using exi::test::ReadFile;
using exi::test::TempDir;
using exi::test::WriteFile;

using exi::test::Child;
using exi::test::ChildOptions;
using exi::test::Finished;
using exi::test::Start;
using exi::test::Wait;

Finished Exi(const std::vector<std::string>& args, rlim_t limit = RLIM_INFINITY) {
    ChildOptions options;
    options.fileSizeLimit = limit;
    return exi::test::Exi(args, options);
}

bool NoPartialFiles(const std::string& root) {
    for (const auto& entry : ListTree(root)) {
        if (entry.find("exi-partial") != std::string::npos) return false;
    }
    return true;
}

TEST(FullDisk, ExtractionFailsWithWriteErrorAndLeavesNoPartialMember) {
    TempDir dir;
    WriteFile(dir / "a.dat",
              exi::test::BuildDat(
                  {{"small.txt", "s"}, {"big.bin", exi::test::Pseudorandom(1 << 20, 1)}}));
    Finished run = Exi({"extract", "-o", dir / "out", dir / "a.dat"}, 256 * 1024);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "exi: Stream write error: " + (dir / "out/BIN/big.bin") + ": File too large\n");
    EXPECT_EQ(ReadFile(dir / "out/TXT/small.txt"), "s");
    EXPECT_FALSE(Exists(dir / "out/BIN/big.bin"));
    EXPECT_FALSE(Exists(dir / "out/result.log"));
}

TEST(FullDisk, RebuildKeepsTheArchiveThatWasThere) {
    TempDir dir;
    const Bytes member = exi::test::Pseudorandom(1 << 20, 2);
    WriteFile(dir / "a.dat", exi::test::BuildDat({{"a.bin", member}, {"b.bin", member}}));
    ASSERT_EQ(Exi({"extract", "-o", dir / "out", dir / "a.dat"}).status, 0);
    exi::test::MakeDirs(dir / "new");
    WriteFile(dir / "new/a.dat", "the archive of an earlier rebuild");
    Finished dat = Exi({"insert", "-o", dir / "new", dir / "out/result.log"}, 1536 * 1024);
    EXPECT_EQ(dat.status, 1);
    EXPECT_EQ(dat.output, "exi: Stream write error: " + (dir / "new/a.dat") + ": File too large\n");
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), "the archive of an earlier rebuild");
    EXPECT_TRUE(NoPartialFiles(dir.Path()));
    WriteFile(dir / "b.pak", exi::test::BuildPak({{"a.bin", member}, {"b.bin", member}}));
    ASSERT_EQ(Exi({"extract", "-o", dir / "pout", dir / "b.pak"}).status, 0);
    WriteFile(dir / "new/b.pak", "earlier");
    Finished pak = Exi({"insert", "-o", dir / "new", dir / "pout/result.log"}, 1536 * 1024);
    EXPECT_EQ(pak.output, "exi: Stream write error: " + (dir / "new/b.pak") + ": File too large\n");
    EXPECT_EQ(ReadFile(dir / "new/b.pak"), "earlier");
    EXPECT_TRUE(NoPartialFiles(dir.Path()));
}

TEST(Killed, RebuildLeavesEveryFileAsItWasAndNothingBehind) {
    TempDir dir;
    std::vector<exi::test::DatMember> members(40000, {"m.txt", "old"});
    WriteFile(dir / "a.dat", exi::test::BuildDat(members));
    const Bytes old = ReadFile(dir / "a.dat");
    ASSERT_EQ(Exi({"extract", "-q", "-o", dir / "out", dir / "a.dat"}).status, 0);
    exi::test::MakeDirs(dir / "new");
    WriteFile(dir / "new/a.dat", "earlier");

    Child child = Start({"insert", "-o", dir / "new", dir / "out/result.log"});
    // Killed while it writes the new archive.
    const bool writing = exi::test::WaitForFileOpenBelow(child.pid, dir / "new");
    ::kill(child.pid, SIGKILL);
    Finished killed = Wait(child);
    if (!writing || killed.status == 0) {
        GTEST_SKIP() << "the rebuild finished before it could be killed";
    }
    ASSERT_EQ(killed.status, -SIGKILL);
    EXPECT_EQ(ReadFile(dir / "a.dat"), old);
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), "earlier");
    EXPECT_EQ(ListTree(dir / "new"), std::vector<std::string>{"a.dat"});  // no partial file

    ASSERT_EQ(Exi({"insert", "-o", dir / "new", dir / "out/result.log"}).status, 0);
    EXPECT_EQ(ReadFile(dir / "new/a.dat"), old);
    EXPECT_EQ(ListTree(dir / "new"), std::vector<std::string>{"a.dat"});
}

TEST(Interrupt, StopsAtAMemberBoundaryWithStatus130) {
    TempDir dir;
    std::vector<exi::test::DatMember> members(60000, {"m.txt", "m"});
    WriteFile(dir / "big.dat", exi::test::BuildDat(members));
    Child child = Start({"extract", "-o", dir / "out", dir / "big.dat"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Exists(dir / "out/TXT/m_0010.txt") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child.pid, SIGINT);
    Finished run = Wait(child);
    if (run.status == 0) GTEST_SKIP() << "the extraction finished before the interrupt";
    EXPECT_EQ(run.status, 130);  // an exit of its own, not death by the signal
    EXPECT_EQ(run.output, "Operation stopped.\n");
    // The stopped archive's unfinished block was dropped, which leaves no line to save.
    EXPECT_FALSE(Exists(dir / "out/result.log"));
    EXPECT_TRUE(Exists(dir / "out/TXT/m_0010.txt"));
}

TEST(DamagedTga, ImagesBeforeItAreReplacedItAndTheRestAreUntouched) {
    TempDir dir;
    const std::vector<exi::test::MipImage> images = {{4, 4, exi::test::Pseudorandom(64, 1)},
                                                     {4, 4, exi::test::Pseudorandom(64, 2)},
                                                     {4, 4, exi::test::Pseudorandom(64, 3)}};
    const Bytes set = exi::test::BuildMip(images);
    WriteFile(dir / "s.mip", set);
    ASSERT_EQ(Exi({"extract", "-o", dir / "out", dir / "s.mip"}).status, 0);
    targa::Bitmap white;
    white.SetSize(4, 4);
    std::fill(white.Data(), white.Data() + white.ByteSize(), std::uint8_t{0xFF});
    for (const char* name : {"s_00.tga", "s_01.tga", "s_02.tga"}) {
        exi::WriteTgaFile(dir / ("out/" + std::string(name)), white);
    }
    const Bytes tga = ReadFile(dir / "out/s_01.tga");
    WriteFile(dir / "out/s_01.tga", tga.substr(0, 18 + 32));  // halfway through its pixels
    Finished run = Exi({"insert", "-o", dir / "new", dir / "out/result.log"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("s_01.tga is not a readable TGA file: the pixel data is truncated"),
              std::string::npos)
        << run.output;
    std::vector<exi::test::MipImage> expected = images;
    expected[0].pixels = Bytes(64, '\xFF');
    EXPECT_EQ(ReadFile(dir / "s.mip"), exi::test::BuildMip(expected));
}

// A file of `size` bytes that takes no space, holding `head` at its start.
void Sparse(const std::string& path, std::uint64_t size, const Bytes& head = {}) {
    WriteFile(path, head);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

TEST(HugeSizes, AreRefusedNeverWrapped) {
    TempDir dir;
    exi::test::MakeDirs(dir / "new");
    // A member range that wraps around 32 bits.
    Bytes wraps = exi::test::BuildDat({{"a.txt", "abc"}});
    wraps.replace(16 + 4, 8, exi::test::U32(0x20) + exi::test::U32(0xFFFFFFF0));
    WriteFile(dir / "wraps.dat", wraps);
    Finished dat = Exi({"extract", "-o", dir / "out", dir / "wraps.dat"});
    EXPECT_EQ(dat.status, 1);
    EXPECT_NE(dat.output.find("member 0 (a.txt) lies outside the file"), std::string::npos);

    // A PAK of more than 2 GiB whose directory offset reads as negative.
    Sparse(dir / "big.pak", (std::uint64_t{1} << 31) + 100);
    {
        int fd = ::open((dir / "big.pak").c_str(), O_WRONLY);
        const Bytes last = exi::test::U32(0x80000010);
        ASSERT_EQ(::pwrite(fd, last.data(), 4, (off_t{1} << 31) + 96), 4);
        ::close(fd);
    }
    Finished pak = Exi({"extract", "-o", dir / "out", dir / "big.pak"});
    EXPECT_EQ(pak.status, 1);
    EXPECT_NE(pak.output.find("the directory offset -2147483632 is negative"), std::string::npos)
        << pak.output;

    // Replacement files of 2 GiB do not fit the formats' fields.
    Sparse(dir / "huge.bin", std::uint64_t{1} << 31);
    WriteFile(dir / "a.dat", exi::test::BuildDat({{"a.bin", "x"}}));
    WriteFile(dir / "a.pak", exi::test::BuildPak({{"a.bin", "x"}}));
    for (const char* archive : {"a.dat", "a.pak"}) {
        const std::string format = std::string(archive).substr(2) == "dat" ? "DAT" : "PAK";
        WriteFile(dir / "run.log",
                  exi::test::Crlf(
                      {"#Format: " + format, "#Source: " + (dir / archive), dir / "huge.bin"}));
        Finished run = Exi({"insert", "-o", dir / "new", dir / "run.log"});
        EXPECT_EQ(run.status, 1) << archive;
        EXPECT_NE(run.output.find("exceeds the format's limit of 2147483647 bytes"),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(ListTree(dir / "new").empty()) << archive;
    }

    // An image whose block would need more than 4 GiB.
    Bytes mip = exi::test::BuildMip({{1, 1, "rgba"}});
    mip.replace(12, 8, exi::test::U32(40000) + exi::test::U32(40000));
    WriteFile(dir / "huge.mip", mip);
    Finished image = Exi({"extract", "-o", dir / "out", dir / "huge.mip"});
    EXPECT_NE(image.output.find("the pixels of image 0 lie outside the file"), std::string::npos);
}

TEST(HostileNames, StayInsideTheTargetFolder) {
    TempDir dir;
    const std::vector<Bytes> names = {"../escape.txt",
                                      "..\\escape.txt",
                                      "/etc/escape.txt",
                                      "C:\\Windows\\escape.dll",
                                      "D:escape.ini",
                                      Bytes(251, 'n') + ".txt",
                                      "ctl\x01\x1f.txt",
                                      "new\r\nline.txt",
                                      "tab\tbed.txt",
                                      "Same.TXT",
                                      "same.txt",
                                      "SAME.txt",
                                      "..",
                                      ".",
                                      "dir\\..\\..\\up.txt",
                                      "x.../.."};
    std::vector<exi::test::DatMember> datMembers;
    std::vector<exi::test::PakMember> pakMembers;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Bytes data = "member " + std::to_string(i);
        if (names[i].size() <= 64) datMembers.push_back({names[i], data});
        pakMembers.push_back({names[i], data});
    }
    exi::test::MakeDirs(dir / "in");
    exi::test::MakeDirs(dir / "target");
    WriteFile(dir / "in/h.dat", exi::test::BuildDat(datMembers));
    WriteFile(dir / "in/h.pak", exi::test::BuildPak(pakMembers));
    const auto before = ListTree(dir.Path());

    ASSERT_EQ(Exi({"extract", "-o", dir / "target", dir / "in/h.dat"}).status, 0);
    ASSERT_EQ(Exi({"extract", "-o", dir / "target", dir / "in/h.pak"}).status, 0);

    // Nothing outside the target folder changed, and the logs have a line per member.
    std::vector<std::string> outside;
    for (const auto& entry : ListTree(dir.Path())) {
        if (entry.rfind("target/", 0) != 0) outside.push_back(entry);
    }
    std::vector<std::string> expectedOutside;
    for (const auto& entry : before) {
        if (entry.rfind("target/", 0) != 0) expectedOutside.push_back(entry);
    }
    EXPECT_EQ(outside, expectedOutside);
    const auto lines = [&] {
        std::vector<std::string> l;
        const Bytes log = ReadFile(dir / "target/result.log");
        std::size_t start = 0;
        while (start < log.size()) {
            std::size_t end = log.find("\r\n", start);
            l.push_back(log.substr(start, end - start));
            start = end + 2;
        }
        return l;
    }();
    ASSERT_EQ(lines.size(), 2 + pakMembers.size());
    for (std::size_t i = 2; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind(dir / "target/h.pak/", 0), 0u) << lines[i];
        EXPECT_EQ(lines[i].find("/../"), std::string::npos) << lines[i];
        EXPECT_TRUE(Exists(lines[i])) << lines[i];
    }
    // And a rebuild from that log gives the archive back.
    ASSERT_EQ(Exi({"insert", "-o", dir / "new", dir / "target/result.log"}).status, 0);
    std::vector<exi::test::PakMember> plain = pakMembers;
    EXPECT_EQ(ReadFile(dir / "new/h.pak"), exi::test::BuildPak(plain));
}

// A PAK whose directory region is mostly bytes after its last entry (a hole here): listing,
// extraction and rebuild never hold the region.
TEST(Memory, ALargePakDirectoryRegionIsNeverHeldWhole) {
    TempDir dir;
    constexpr std::uint64_t kRegion = 160ull << 20;
    constexpr long kBoundKiB = 64 << 10;
    Bytes head = exi::test::BuildPak({{"a.txt", "abc"}, {"b.bin", "de"}});
    const Bytes dirOffset = head.substr(head.size() - 4);
    head.resize(head.size() - 4);
    WriteFile(dir / "big.pak", head);
    ASSERT_EQ(::truncate((dir / "big.pak").c_str(), static_cast<off_t>(kRegion)), 0);
    {
        int fd = ::open((dir / "big.pak").c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(fd, dirOffset.data(), 4), 4);
        ::close(fd);
    }
    Finished list = Exi({"list", dir / "big.pak"});
    ASSERT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("1\tb.bin\t2\t0\t3"), std::string::npos) << list.output;
    EXPECT_LT(list.peakKiB, kBoundKiB);
    Finished extract = Exi({"extract", "-o", dir / "out", dir / "big.pak"});
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_LT(extract.peakKiB, kBoundKiB);
    Finished insert = Exi({"insert", "-o", dir / "new", dir / "out/result.log"});
    ASSERT_EQ(insert.status, 0) << insert.output;
    EXPECT_LT(insert.peakKiB, kBoundKiB);
    const std::string same = "cmp -s '" + (dir / "new/big.pak") + "' '" + (dir / "big.pak") + "'";
    EXPECT_EQ(std::system(same.c_str()), 0);
}

}  // namespace

namespace {

// Like Wait, with the child's peak resident memory in KiB.
Finished WaitMeasured(Child child, long& peakKiB) {
    Finished finished = Wait(child);
    peakKiB = finished.peakKiB;
    return finished;
}

}  // namespace

// Images travel row by row: a 64 MiB image is extracted and put back, and a 2 MB run-length
// file that claims a 1 GiB image is refused, each in far less memory than the image.
TEST(Memory, ImagesStreamRowByRow) {
    TempDir dir;
    constexpr std::uint32_t kSide = 4096;
    const Bytes head = exi::test::BuildMip({{1, 1, "rgba"}});
    Bytes directory =
        head.substr(0, 12) + exi::test::U32(kSide) + exi::test::U32(kSide) + exi::test::U32(24);
    Sparse(dir / "big.mip", 24 + std::uint64_t{kSide} * kSide * 4, directory);
    constexpr long kLimitKiB = 64 * 1024;
    long peak = 0;
    Finished extract = WaitMeasured(Start({"extract", "-o", dir / "out", dir / "big.mip"}), peak);
    ASSERT_EQ(extract.status, 0) << extract.output;
    EXPECT_LT(peak, kLimitKiB) << "extraction";
    Finished insert =
        WaitMeasured(Start({"insert", "-o", dir / "new", dir / "out/result.log"}), peak);
    ASSERT_EQ(insert.status, 0) << insert.output;
    EXPECT_LT(peak, kLimitKiB) << "replacement";

    // 16384 x 16384 pixels claimed, runs of 128 pixels for 2 MB, then the file ends.
    Bytes tga(18, '\0');
    tga[2] = 10;
    tga[13] = 0x40;
    tga[15] = 0x40;
    tga[16] = 32;
    tga[17] = 0x28;
    tga += exi::test::Repeat(Bytes("\xFF"
                                   "abcd",
                                   5),
                             2 * 1024 * 1024 / 5);
    WriteFile(dir / "out/big_00.tga", tga);
    Finished refused =
        WaitMeasured(Start({"insert", "-o", dir / "new", dir / "out/result.log"}), peak);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("big_00.tga is not a readable TGA file: the pixel data is "
                                  "truncated"),
              std::string::npos)
        << refused.output;
    EXPECT_LT(peak, kLimitKiB) << "refusal";
}

namespace {

// A set of four 64 x 64 images, extracted, with every image's file painted over.
struct PatchedSet {
    TempDir dir;
    std::string set = dir / "s.mip";
    Bytes original;

    PatchedSet() {
        std::vector<exi::test::MipImage> images;
        for (std::uint32_t k = 0; k < 4; ++k)
            images.push_back({64, 64, exi::test::Pseudorandom(64 * 64 * 4, k + 7)});
        original = exi::test::BuildMip(images) + "tail";
        WriteFile(set, original);
        if (Exi({"extract", "-o", dir / "out", set}).status != 0) std::abort();
        targa::Bitmap paint;
        paint.SetSize(64, 64);
        for (std::uint32_t k = 0; k < 4; ++k) {
            std::fill(paint.Data(), paint.Data() + paint.ByteSize(),
                      static_cast<std::uint8_t>(0x40 + k));
            exi::WriteTgaFile(dir / ("out/s_0" + std::to_string(k) + ".tga"), paint);
        }
    }
    Finished Insert(rlim_t limit = RLIM_INFINITY) {
        return Exi({"insert", "-o", dir / "new", dir / "out/result.log"}, limit);
    }
};

}  // namespace

// A patch killed at any point, while the undo file is written, while the images are, or
// before the undo file is marked complete: exi undo gives back the set byte for byte.
TEST(Undo, APatchKilledAnywhereIsUndoneExactly) {
    PatchedSet s;
    // The undo file: a 40-byte header and four blocks of 16 + 16384 bytes; then the set's four
    // blocks; then the one byte that marks the undo file complete.
    const std::uint64_t journal = 40 + 4 * (16 + 16384);
    const std::uint64_t total = journal + 4 * 16384 + 1;
    std::vector<std::uint64_t> points = {1,           39,      40,          41,
                                         journal - 1, journal, journal + 1, total - 1};
    for (std::uint64_t n = 1000; n < total; n += 4093)
        points.push_back(n);
    for (std::uint64_t n : points) {
        WriteFile(s.set, s.original);
        ::setenv("EXI_TEST_KILL_AFTER_BYTES", std::to_string(n).c_str(), 1);
        Finished killed = s.Insert();
        ::unsetenv("EXI_TEST_KILL_AFTER_BYTES");
        ASSERT_EQ(killed.status, -SIGKILL) << n << ": " << killed.output;
        if (n > journal) {
            // The patch had begun: the set is refused until undone.
            Finished refused = Exi({"list", s.set});
            EXPECT_EQ(refused.status, 1) << n;
            EXPECT_NE(refused.output.find("Run exi undo " + s.set), std::string::npos) << n;
        }
        if (Exists(s.set + ".undo")) {
            Finished undo = Exi({"undo", s.set});
            EXPECT_EQ(undo.status, 0) << n << ": " << undo.output;
        }
        EXPECT_EQ(ReadFile(s.set), s.original) << n;
        EXPECT_FALSE(Exists(s.set + ".undo")) << n;
    }
    // Unkilled, the patch completes; undo restores it, and a second undo has nothing to do.
    WriteFile(s.set, s.original);
    Finished done = s.Insert();
    ASSERT_EQ(done.status, 0) << done.output;
    EXPECT_NE(done.output.find("Undo: " + s.set + ".undo"), std::string::npos) << done.output;
    EXPECT_NE(ReadFile(s.set), s.original);
    EXPECT_EQ(Exi({"undo", s.set}).status, 0);
    EXPECT_EQ(ReadFile(s.set), s.original);
    Finished again = Exi({"undo", s.set});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.output,
              "exi: Nothing to undo: " + s.set + " has no undo file (" + s.set + ".undo)\n");
}

// No room for the undo file: the set is not touched and no undo file is left.
TEST(Undo, AFullDiskWhileJournalingLeavesTheSetUntouched) {
    PatchedSet s;
    for (rlim_t limit : {rlim_t{30}, rlim_t{20000}, rlim_t{65000}}) {
        Finished run = s.Insert(limit);
        EXPECT_EQ(run.status, 1) << limit;
        EXPECT_NE(run.output.find("Stream write error"), std::string::npos) << run.output;
        EXPECT_EQ(ReadFile(s.set), s.original) << limit;
        EXPECT_FALSE(Exists(s.set + ".undo")) << limit;
        EXPECT_TRUE(NoPartialFiles(s.dir.Path())) << limit;
    }
}

namespace {

// Eight threads at once stay within the bound: images of 4 MiB, and packed members whose packed
// and unpacked bytes are in memory while they are expanded, many of them.
TEST(Memory, EightThreadsAtOnceStayWithinTheBound) {
    TempDir dir;
    constexpr long kBoundKiB = 64 << 10;
    // The child starts as a copy of this process: the containers are made without holding
    // much here, the images first.
    constexpr std::uint32_t kImages = 48;
    constexpr std::uint32_t kSide = 1024;
    Bytes head = Bytes(8, 'M') + exi::test::U32(kImages);
    const std::uint64_t pixels = 12 + 12 * kImages;
    for (std::uint32_t i = 0; i < kImages; ++i) {
        head += exi::test::U32(kSide) + exi::test::U32(kSide) +
                exi::test::U32(static_cast<std::uint32_t>(pixels + 4ull * kSide * kSide * i));
    }
    Sparse(dir / "big.mip", pixels + 4ull * kSide * kSide * kImages, head);
    Finished mip = Exi({"extract", "-j", "8", "-o", dir / "tga", dir / "big.mip"});
    ASSERT_EQ(mip.status, 0) << mip.output;
    EXPECT_LT(mip.peakKiB, kBoundKiB) << "images";

    // Packing takes memory: done in a process of its own, which leaves none of it here.
    const pid_t maker = ::fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
        const exi::test::PakMember packed =
            exi::test::PackedMember("m.txt", exi::test::Repeat(exi::test::TextLike(4096, 3), 256));
        std::vector<exi::test::PakMember> members(64, packed);
        for (std::size_t i = 0; i < members.size(); ++i)
            members[i].name = "m" + std::to_string(i) + ".txt";
        WriteFile(dir / "big.pak", exi::test::BuildPak(members));
        ::_exit(0);
    }
    int made = -1;
    ASSERT_EQ(::waitpid(maker, &made, 0), maker);
    ASSERT_EQ(made, 0);
    Finished pak = Exi({"extract", "-j", "8", "-o", dir / "out", dir / "big.pak"});
    ASSERT_EQ(pak.status, 0) << pak.output;
    EXPECT_LT(pak.peakKiB, kBoundKiB) << "packed members";
}

}  // namespace

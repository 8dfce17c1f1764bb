/*
 * Runs the same extractions and rebuilds on one thread and on eight, and compares what is left on
 * disk, the error text and the order of the status calls. A run on one thread is the reference
 * here: the tests do not spell out the right names or bytes, they ask that eight jobs match one.
 * Because the runs write into different folders, absolute paths are replaced by a placeholder
 * before anything is compared. The last two tests drive the pipeline directly, with counters
 * inside the tasks, to check its order, its limits and where a failure stops it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_run.hpp"
#include "ordered_pipeline.hpp"
#include "run.hpp"
#include "session.hpp"
#include "test_support.hpp"

namespace exi {
namespace {

using test::BuildDat;
using test::BuildPak;
using test::Bytes;
using test::DatMember;
using test::ErrorOf;
using test::PakMember;
using test::Pseudorandom;
using test::TempDir;
using test::TextLike;
using test::WriteFile;

// Everything a run left in a folder: each file's size and a digest of its bytes, and the run
// log whole, with the test's folder taken out of its absolute paths.
std::vector<std::string> Snapshot(const std::string& root, const std::string& prefix) {
    std::vector<std::string> entries;
    for (const std::string& entry : test::ListTree(root)) {
        std::string line = entry;
        // An entry that ends in "/" is a folder and is recorded by name alone, so empty folders
        // count in the comparison too.
        if (entry.back() != '/') {
            std::string content = test::ReadFile(root + "/" + entry);
            if (entry == "result.log") {
                // The search resumes at the start of the inserted text, which works because
                // "<dir>" does not contain the prefix. The prefix must not be empty: an empty one
                // is found at the same position again and the loop would not end.
                for (std::size_t at = content.find(prefix); at != std::string::npos;
                     at = content.find(prefix, at)) {
                    content.replace(at, prefix.size(), "<dir>");
                }
                line += "\n" + content;
            } else {
                // std::hash promises equal results for equal input only within one execution of
                // the program. That is enough here, as both snapshots are taken in the same
                // process; the digests must not be stored as expected values.
                line += " " + std::to_string(content.size()) + " bytes, digest " +
                        std::to_string(std::hash<std::string>{}(content));
            }
        }
        entries.push_back(std::move(line));
    }
    return entries;
}

// What one call of Extract leaves to compare. The paths in it are already free of the temporary
// folder, so outcomes from two different folders can be equal.
struct Outcome {
    std::vector<std::string> tree;
    std::string error;  // empty when the run went through
    std::vector<std::string> statusLines;
};

// Containers and what stands in the target before the run.
struct Case {
    const char* what;
    JobKind kind;
    // The name may hold a folder, as in "a/sky.mip". The order of this list is the order in which
    // the containers are handed to the run.
    std::vector<std::pair<std::string, Bytes>> containers;  // file name, bytes
    // Called once, after the target folder exists and before the first extraction. The default
    // does nothing, so a case can end after its containers.
    std::function<void(const std::string& target)> before = [](const std::string&) {};
    int runs = 1;  // extractions into the same target, one after the other
};

// Everything the status shows, in the order shown.
struct Transcript : test::RecordingStatus {
    // One list for the different kinds of calls, so that the order between a message, a bar and a
    // written file is compared as well, and not just the order within one kind.
    std::vector<std::string> all;
    void SetCurrentMessage(const std::string& text) override { all.push_back("message " + text); }
    void SetExtractedCaption(const std::string& text) override { all.push_back(text); }
    void ShowFileProgress(int percent) override {
        all.push_back("file bar " + std::to_string(percent));
    }
    void ShowTotalProgress(int percent) override {
        all.push_back("total bar " + std::to_string(percent));
    }
    void PumpMessages() override { all.push_back("pump"); }
    void AddResultLine(const std::string& line) override { all.push_back("result " + line); }
    void FileWritten(const std::string& path) override { all.push_back("written " + path); }
};

// Works in place, with the same condition as the loop in Snapshot: root must not be empty.
void Unroot(std::string& text, const std::string& root) {
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
        text.replace(at, root.size(), "<dir>");
    }
}

// Builds the case in a fresh temporary folder, extracts it with the given number of jobs and
// reports what came out. A failure is returned as text and not thrown, so that the files left
// behind by a failed run can be compared too.
Outcome Extract(const Case& c, unsigned jobs) {
    TempDir dir;
    std::vector<std::string> jobsList;
    for (const auto& [name, bytes] : c.containers) {
        // For "a/sky.mip" the last slash is at 1, so folder "a" is made first; a plain "a.dat"
        // needs none.
        if (name.find('/') != std::string::npos)
            test::MakeDirs(dir / name.substr(0, name.rfind('/')));
        WriteFile(dir / name, bytes);
        jobsList.push_back(dir / name);
    }
    const std::string target = dir / "out";
    test::MakeDirs(target);
    c.before(target);
    Outcome outcome;
    // A run that fails ends the series, so the error belongs to the last run made and the tree
    // shows the target right after it.
    for (int run = 0; run < c.runs && outcome.error.empty(); ++run) {
        // Status and session are new for each run. What a second extraction meets from the first
        // is therefore what stands in the target folder.
        Transcript status;
        Session session(status);
        session.jobs = jobs;
        session.TargetDir = target;
        try {
            RunJobs(session, c.kind, FilterIndexOfKind(c.kind), jobsList);
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        for (auto& line : status.all)
            outcome.statusLines.push_back(std::move(line));
    }
    // The whole temporary folder is taken out of the paths, not just the target, because the
    // containers lie beside "out" and not in it.
    outcome.tree = Snapshot(target, dir.Path());
    for (auto& line : outcome.statusLines)
        Unroot(line, dir.Path());
    Unroot(outcome.error, dir.Path());
    return outcome;
}

// Many members of few names, in every case, of sizes from empty to a few copy blocks.
std::vector<DatMember> CollidingDatMembers(std::size_t n, std::uint32_t seed) {
    // These differ in case, folder part and extension but share few bare names, so that many
    // members compete for one file name.
    const char* names[] = {"A.TXT", "a.txt",     "Data.Old.TXT", "b.Bin",  "gfx\\Logo.tga",
                           "noext", "sub/a.TXT", "C.wav",        ".hidden"};
    std::vector<DatMember> members;
    for (std::size_t i = 0; i < n; ++i) {
        // Member 7 is empty, member 23 has 140000 bytes and member 24 has 888 (24 * 37). The test
        // for 7 comes first, so member 161, a multiple of both 7 and 23, is empty.
        const std::size_t size = (i % 7 == 0) ? 0 : (i % 23 == 0 ? 140000 : (i * 37) % 3000);
        // There are nine names and 5 shares no factor with 9, so nine members in a row use each
        // name once. With seed 1 members 0, 1 and 2 take entries 1, 6 and 2. The content has a
        // seed of its own per member, so two files that swapped names can be told apart by their
        // digests.
        members.push_back({names[(i * 5 + seed) % std::size(names)],
                           Pseudorandom(size, seed + static_cast<std::uint32_t>(i))});
    }
    return members;
}

std::vector<PakMember> MixedPakMembers(std::size_t n, std::uint32_t seed) {
    std::vector<PakMember> members;
    for (std::size_t i = 0; i < n; ++i) {
        // Every third member is "Same.txt", the others share up to 17 names: member 20 is
        // "m3.bin".
        const std::string name = (i % 3 == 0) ? "Same.txt" : "m" + std::to_string(i % 17) + ".bin";
        // Member 0 gets no bytes at all and, being even, is a packed member of size zero. Sizes
        // then grow by 131 and wrap at 9000: member 69 has 9039 - 9000 = 39 bytes.
        const Bytes content = TextLike((i * 131) % 9000, seed + static_cast<std::uint32_t>(i));
        // Packing goes by even and odd while the shared name goes by threes, so "Same.txt" occurs
        // both packed (member 6) and plain (member 9).
        if (i % 2 == 0) {
            members.push_back(test::PackedMember(name, content));
        } else {
            members.push_back({name, content});
        }
    }
    return members;
}

// The inputs for the comparison of one job with eight. Most aim at file names, since a name
// depends on which names are taken already, and with several workers that must not depend on who
// finishes first.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back(
        {"colliding names", kDatKind, {{"a.dat", BuildDat(CollidingDatMembers(400, 1))}}});
    cases.push_back({"two archives share the extension folders",
                     kDatKind,
                     {{"a.dat", BuildDat(CollidingDatMembers(120, 2))},
                      {"b.dat", BuildDat(CollidingDatMembers(130, 3))}}});
    cases.push_back({"names taken before the run",
                     kDatKind,
                     {{"a.dat", BuildDat(CollidingDatMembers(200, 4))}},
                     [](const std::string& target) {
                         // The gap at a_0002.txt is deliberate: free and taken numbers alternate,
                         // so the choice of a name has to look at the folder and cannot simply
                         // count on.
                         test::MakeDirs(target + "/TXT/a_0001.txt");  // a folder takes a name
                         WriteFile(target + "/TXT/a.txt", "there before");
                         WriteFile(target + "/TXT/a_0003.txt", "there before");
                         test::MakeDirs(target + "/BIN");
                         WriteFile(target + "/BIN/b_0000.bin", "there before");
                     }});
    // "...", "." and ".." name the extension folder itself: their bare name is taken, as every
    // folder holds "." and "..".
    std::vector<DatMember> dots;
    for (std::uint32_t i = 0; i < 60; ++i)
        dots.push_back({i % 3 == 0 ? "..." : (i % 3 == 1 ? "." : "a.txt\\.."),
                        Pseudorandom((i * 997) % 5000, 40 + i)});
    cases.push_back(
        {"names whose bare form is the folder itself", kDatKind, {{"a.dat", BuildDat(dots)}}});
    // The second run finds the names of the first one taken.
    cases.push_back({"the same archive twice into one target",
                     kDatKind,
                     {{"a.dat", BuildDat(CollidingDatMembers(150, 5))}},
                     [](const std::string&) {},
                     2});
    cases.push_back({"packed and plain",
                     kPakKind,
                     {{"a.pak", BuildPak(MixedPakMembers(300, 6))},
                      {"b.pak", BuildPak(MixedPakMembers(90, 7))}}});
    std::vector<test::MipImage> images;
    for (std::uint32_t i = 0; i < 40; ++i) {
        // Widths run from 1 to 300 and heights from 1 to 90. Image 0 is 1 by 1, image 9 is 34 by
        // 10. The content is four bytes for each pixel.
        const std::uint32_t w = 1 + (i * 37) % 300;
        const std::uint32_t h = 1 + (i * 11) % 90;
        images.push_back({w, h, Pseudorandom(std::size_t{w} * h * 4, i)});
    }
    Bytes cut = test::BuildMip(images);
    // Image 39 is 244 by 70, which makes 68320 bytes, so dropping 1000 stays within that one
    // image.
    cut.resize(cut.size() - 1000);  // the last image ends early
    // "a/sky.mip" and "sky.x.mip" are both "sky" up to the first dot, so their images aim at the
    // same file names in the target, and which set is written last decides the content.
    cases.push_back({"MIP sets, two of one base name, one cut short",
                     kMipKind,
                     {{"a/sky.mip", test::BuildMip(images)},
                      {"sky.x.mip", cut},
                      {"b.mip", test::BuildMip({images.begin(), images.begin() + 7})}},
                     [](const std::string& target) {
                         WriteFile(target + "/sky_03.tga", "there before: replaced");
                     }});
    cases.push_back({"packed and plain, names taken before",
                     kPakKind,
                     {{"a.pak", BuildPak(MixedPakMembers(120, 8))}},
                     [](const std::string& target) {
                         test::MakeDirs(target + "/a.pak/TXT");
                         WriteFile(target + "/a.pak/TXT/same.txt", "there before");
                         WriteFile(target + "/a.pak/TXT/same_0000.txt", "there before");
                     },
                     2});
    return cases;
}

TEST(Parallel, EightJobsGiveTheTreeLogAndStatusOfOne) {
    // An ASSERT that fails leaves the whole test, so the cases after it are not run; an EXPECT
    // lets them go on.
    for (const Case& c : Cases()) {
        const Outcome serial = Extract(c, 1);
        ASSERT_EQ(serial.error, "") << c.what;
        // Guards against a comparison that passes because both runs produced next to nothing.
        ASSERT_GT(serial.tree.size(), 10u) << c.what;
        const Outcome parallel = Extract(c, 8);
        EXPECT_EQ(parallel.error, "") << c.what;
        EXPECT_EQ(parallel.tree.size(), serial.tree.size()) << c.what;
        // The sizes may differ at this point, since the check above does not stop the test; hence
        // the shorter length. The loop ends at the first difference, as one extra file can shift
        // the entries after it and each would be reported.
        for (std::size_t i = 0; i < std::min(parallel.tree.size(), serial.tree.size()); ++i) {
            if (parallel.tree[i] != serial.tree[i]) {
                ADD_FAILURE() << c.what << ": " << parallel.tree[i] << "\n instead of \n"
                              << serial.tree[i];
                break;
            }
        }
        EXPECT_EQ(parallel.statusLines, serial.statusLines) << c.what;
    }
}

// A member that fails in the middle: the same message as on one thread, and no member after it
// keeps a file, whatever the workers had done beside it.
TEST(Parallel, TheEarliestFailingMemberIsTheOneReported) {
    std::vector<PakMember> pak = MixedPakMembers(200, 9);
    Bytes broken = test::PackLzss(TextLike(3000, 1));
    broken.replace(4, 4, test::U32(0x7FFFFFF0));  // more than its bytes can expand to
    // Two members are damaged so that a worker can reach 150 before another has failed on 101. The
    // error of 101 must still be the one reported, as it is on one thread.
    pak[101] = {"broken.txt", broken, 3000, true};
    pak[150] = {"broken2.txt", broken, 3000, true};

    // With seed 10 member 3 is the first "C.wav" ((3 * 5 + 10) % 9 is 7), and every ninth member
    // after it is one again. A file named WAV stands where their folder would go.
    std::vector<DatMember> dat = CollidingDatMembers(200, 10);
    std::vector<test::MipImage> images;
    for (std::uint32_t i = 0; i < 30; ++i)
        images.push_back({64, 32, Pseudorandom(64 * 32 * 4, i)});
    const Case cases[] = {
        {"a TGA name taken by a folder",
         kMipKind,
         {{"set.mip", test::BuildMip(images)}},
         [](const std::string& target) {
             // Read as hexadecimal, 0C and 14 are 12 and 20, both within the 30 images. Again
             // there are two obstacles, so the later one may be met first.
             test::MakeDirs(target + "/set_0C.tga");
             test::MakeDirs(target + "/set_14.tga");
         }},
        {"a damaged packed member", kPakKind, {{"a.pak", BuildPak(pak)}}},
        {"an extension folder that is a file",
         kDatKind,
         {{"a.dat", BuildDat(dat)}},
         [](const std::string& target) { WriteFile(target + "/WAV", "in the way"); }},
    };
    for (const Case& c : cases) {
        const Outcome serial = Extract(c, 1);
        ASSERT_NE(serial.error, "") << c.what;
        // Threads interleave differently from run to run, so one match could be luck; a few
        // attempts make a wrong order more likely to show.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const Outcome parallel = Extract(c, 8);
            EXPECT_EQ(parallel.error, serial.error) << c.what;
            EXPECT_EQ(parallel.tree, serial.tree) << c.what;
        }
    }
}

struct Rebuilt {
    std::vector<std::string> tree;  // the new archive's bytes among them
    std::string error;
    std::vector<std::string> statusLines;
};

// Rebuilds archives from the result log of an extraction into target, which is made if needed.
// Errors come back as text, as in Extract, and target is cut out of the texts so that runs into
// differently named folders compare equal.
Rebuilt Insert(const std::string& log, const std::string& target, unsigned jobs, bool onlyChanged) {
    test::MakeDirs(target);
    Transcript status;
    Session session(status);
    session.jobs = jobs;
    session.insertOptions.onlyChanged = onlyChanged;
    session.TargetDir = target;
    Rebuilt rebuilt;
    try {
        RunJobs(session, kLogKind, FilterIndexOfKind(kLogKind), {log});
    } catch (const std::exception& error) {
        rebuilt.error = error.what();
    }
    rebuilt.tree = Snapshot(target, target);
    Unroot(rebuilt.error, target);
    for (auto& line : status.all) {
        Unroot(line, target);
        rebuilt.statusLines.push_back(std::move(line));
    }
    return rebuilt;
}

// An extraction whose files were edited: some rewritten at other sizes, some deleted, some
// rewritten with what they held.
void EditExtractedFiles(const std::string& target) {
    // Counted from 1 over files alone, in the order ListTree gives, so the same tree gets the same
    // edits each time.
    std::size_t n = 0;
    for (const std::string& entry : test::ListTree(target)) {
        // The log is left as it is because the rebuild reads it to find the files.
        if (entry.back() == '/' || entry == "result.log") continue;
        const std::string path = target + "/" + entry;
        ++n;
        // The order of the tests decides overlaps: file 15 is deleted although 3 divides it, and
        // file 21 gets new content although 7 divides it. Files such as 1 and 2 are not touched.
        if (n % 5 == 0) {
            std::remove(path.c_str());
        } else if (n % 3 == 0) {
            // File 3 becomes 159 bytes long and file 21 becomes 1113.
            WriteFile(path, Pseudorandom(n * 53 % 7000, static_cast<std::uint32_t>(n)));
        } else if (n % 7 == 0) {
            // The same bytes are written again, so the file was touched but holds nothing new.
            // This matters for the rebuild that looks for changed files.
            WriteFile(path, test::ReadFile(path));
        }
    }
}

TEST(Parallel, RebuildsWithEightJobsAreTheBytesOfOne) {
    const Case cases[] = {
        {"DAT", kDatKind, {{"a.dat", BuildDat(CollidingDatMembers(1900, 11))}}},
        {"PAK, packed and plain", kPakKind, {{"a.pak", BuildPak(MixedPakMembers(300, 12))}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Both cases have exactly one container, so the first is the whole input.
        const auto& [name, bytes] = c.containers.front();
        WriteFile(dir / name, bytes);
        test::EngineRun extraction;
        test::MakeDirs(dir / "out");
        extraction.Extract(c.kind, dir / "out", {dir / name});
        EditExtractedFiles(dir / "out");
        // Each combination of job count and option gets its own folder: "one", "one-only", "eight"
        // and "eight-only". A shared folder would leave an older archive for the next run to meet.
        for (bool onlyChanged : {false, true}) {
            const std::string suffix = onlyChanged ? "-only" : "";
            const Rebuilt serial =
                Insert(dir / "out/result.log", dir / ("one" + suffix), 1, onlyChanged);
            ASSERT_EQ(serial.error, "") << c.what;
            // The single entry is the rebuilt archive. This also shows that a rebuild leaves no
            // log and no temporary file in the target.
            ASSERT_EQ(serial.tree.size(), 1u) << c.what;
            const Rebuilt parallel =
                Insert(dir / "out/result.log", dir / ("eight" + suffix), 8, onlyChanged);
            EXPECT_EQ(parallel.error, "") << c.what;
            EXPECT_EQ(parallel.tree, serial.tree) << c.what << onlyChanged;
            EXPECT_EQ(parallel.statusLines, serial.statusLines) << c.what << onlyChanged;
        }

        // Two members whose files cannot be read: the earlier one is reported, and no archive
        // is left.
        const std::string log = test::ReadFile(dir / "out/result.log");
        std::vector<std::string> entries;
        // Cuts the log at its line ends. Text after the last line end would be dropped.
        for (std::size_t at = 0, next; (next = log.find("\r\n", at)) != std::string::npos;
             at = next + 2) {
            entries.push_back(log.substr(at, next - at));
        }
        // The format line and the source line take entries 0 and 1, so member k is at 2 + k.
        // Members 140 and 260 exist in both archives, the smaller of which has 300. This step
        // comes last because it spoils the extracted files for any further rebuild.
        for (std::size_t k : {std::size_t{2 + 140}, std::size_t{2 + 260}}) {
            // The result is not looked at, because the edits may have deleted this file already.
            // The folder made in its place is what cannot be read as a file.
            std::remove(entries[k].c_str());
            test::MakeDirs(entries[k]);
        }
        const Rebuilt serial = Insert(dir / "out/result.log", dir / "bad-one", 1, false);
        EXPECT_NE(serial.error, "") << c.what;
        EXPECT_TRUE(serial.tree.empty()) << c.what;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const Rebuilt parallel = Insert(dir / "out/result.log", dir / "bad-eight", 8, false);
            EXPECT_EQ(parallel.error, serial.error) << c.what;
            EXPECT_TRUE(parallel.tree.empty()) << c.what;
        }
    }
}

// The shared machinery on its own: results retire in the order added whatever order the work
// finishes in, and what is in flight stays within its bounds.
TEST(OrderedPipelineTest, RetiresInOrderWithinItsBounds) {
    test::RecordingStatus status;
    for (unsigned jobs : {1u, 3u, 8u}) {
        Session session(status);
        session.jobs = jobs;
        std::atomic<std::uint64_t> bytesNow{0};
        std::atomic<std::uint64_t> bytesPeak{0};
        std::atomic<int> tasksNow{0};
        std::atomic<int> tasksPeak{0};
        // A plain vector without a lock: the retire callbacks append to it, so the test relies on
        // the pipeline not running two of them at once.
        std::vector<int> retired;
        constexpr int kTasks = 500;
        {
            // The inner scope destroys the pipeline before the results are read below.
            OrderedPipeline pipeline(session);
            pipeline.Run([&] {
                for (int i = 0; i < kTasks; ++i) {
                    // Tasks 0, 50, 100 and so on claim 40 MiB, the others 0 to 4 MiB: task 53
                    // claims 3 and task 55 none. The bytes are only claimed, nothing of that size
                    // is allocated here.
                    const std::uint64_t bytes = (i % 50 == 0) ? (40u << 20) : (i % 5) << 20;
                    // The work takes i and bytes by value, since it may run on another thread
                    // after the loop has moved on. The counters are shared by reference and
                    // outlive the pipeline.
                    pipeline.Add(
                        bytes,
                        [&, i, bytes](WorkerScratch&) {
                            const std::uint64_t now = bytesNow += bytes;
                            std::uint64_t peak = bytesPeak.load();
                            // A failed exchange loads the current peak into peak, so the loop ends
                            // either when this value is stored or when another thread has stored
                            // one at least as large.
                            while (now > peak && !bytesPeak.compare_exchange_weak(peak, now)) {
                            }
                            const int tasks = ++tasksNow;
                            int tasksMax = tasksPeak.load();
                            while (tasks > tasksMax &&
                                   !tasksPeak.compare_exchange_weak(tasksMax, tasks)) {
                            }
                            // Between 0 and 96 yields, in no steady order: task 1 yields 62 times
                            // and task 2 yields 27 times. Later tasks can so finish before earlier
                            // ones, which is what the order check needs.
                            for (int spin = 0; spin < (i * 7919) % 97; ++spin)
                                std::this_thread::yield();
                            // The counts fall as soon as the work is done, so they measure tasks
                            // that run at the same time, not results that wait for their turn to
                            // retire.
                            --tasksNow;
                            bytesNow -= bytes;
                            return i;
                        },
                        [&](int& value) { retired.push_back(value); });
                }
            });
        }
        std::vector<int> expected(kTasks);
        for (int i = 0; i < kTasks; ++i)
            expected[i] = i;
        EXPECT_EQ(retired, expected) << jobs;
        EXPECT_LE(tasksPeak.load(), static_cast<int>(std::max(jobs, 1u))) << jobs;
        // A task larger than the bound runs alone.
        EXPECT_LE(bytesPeak.load(),
                  std::max<std::uint64_t>(OrderedPipeline::kMaxBytesInFlight, 40u << 20))
            << jobs;
    }
}

TEST(OrderedPipelineTest, AFailureEndsItAtTheEarliestFailingTask) {
    test::RecordingStatus status;
    for (unsigned jobs : {1u, 8u}) {
        Session session(status);
        session.jobs = jobs;
        std::vector<int> retired;
        const std::string error = ErrorOf([&] {
            OrderedPipeline pipeline(session);
            pipeline.Run([&] {
                for (int i = 0; i < 300; ++i) {
                    pipeline.Add(
                        0,
                        [i](WorkerScratch&) {
                            // Task 200 may throw before task 120 does when eight workers are busy.
                            // The claimed size is 0, so the limit on bytes does not hold tasks
                            // back.
                            if (i == 120 || i == 200) {
                                throw ExiError("task " + std::to_string(i) + " failed");
                            }
                            return i;
                        },
                        [&](int& value) { retired.push_back(value); });
                }
            });
        });
        EXPECT_EQ(error, "task 120 failed") << jobs;
        // Tasks 0 to 119 retire although a later one failed, and nothing from 120 on does, not
        // even results that were ready.
        EXPECT_EQ(retired.size(), 120u) << jobs;
    }
}

}  // namespace
}  // namespace exi

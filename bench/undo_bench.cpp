// What the undo file costs a MIP patch: a set of 64 images of 1024 x 1024 (64 x S) patched with
// every image replaced and with one replaced. Each round times the real replay, then the undo
// file alone on the same blocks of the unpatched set (written, flushed, marked complete): the
// replay without it is the difference. Medians of the rounds.
// bench_undo [--scale S] [--rounds N] [--dir DIR]   (DIR: where the set goes, default the
// system's temporary folder; put it on the disk to be measured)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine_run.hpp"
#include "file_stream.hpp"
#include "mip.hpp"
#include "mip_undo.hpp"
#include "test_support.hpp"

namespace {

using exi::test::Bytes;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One pixel byte of the image's file changed, so that the replay replaces that image.
void Touch(const std::string& tga) {
    Bytes bytes = exi::test::ReadFile(tga);
    bytes[18] = static_cast<char>(bytes[18] ^ 0x5A);
    exi::test::WriteFile(tga, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1;
    int rounds = 5;
    std::string base;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--scale") scale = std::atof(argv[i + 1]);
        if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        if (option == "--dir") base = argv[i + 1];
    }
    const auto count = static_cast<std::uint32_t>(std::max(1.0, 64 * scale));
    std::unique_ptr<exi::test::TempDir> dir = base.empty()
                                                  ? std::make_unique<exi::test::TempDir>()
                                                  : std::make_unique<exi::test::TempDir>(base);
    std::vector<exi::test::MipImage> images;
    for (std::uint32_t k = 0; k < count; ++k)
        images.push_back({1024, 1024, exi::test::Pseudorandom(1024 * 1024 * 4, k + 1)});
    const Bytes original = exi::test::BuildMip(images);
    images.clear();
    const std::string set = *dir / "set.mip";
    exi::test::WriteFile(set, original);
    exi::test::MakeDirs(*dir / "out");
    exi::test::MakeDirs(*dir / "new");
    {
        exi::test::EngineRun extract;
        extract.Extract(exi::kMipKind, *dir / "out", {set});
    }
    std::vector<exi::MipJournal::Block> every;
    {
        exi::FileStream stream = exi::FileStream::OpenRead(set);
        for (const exi::MipRecord& r : exi::ReadMipDirectory(stream, set))
            every.push_back({r.offset, r.BlockSize()});
    }
    auto tga = [&](std::uint32_t k) {
        char name[32];
        std::snprintf(name, sizeof name, "set_%02X.tga", k);
        return *dir / ("out/" + std::string(name));
    };

    std::printf("MIP set of %u images of 1024 x 1024 (%.0f MiB), %d rounds, medians\n", count,
                static_cast<double>(original.size()) / (1 << 20), rounds);
    std::printf("%-22s %10s %10s %12s %8s\n", "replaced", "replay s", "undo s", "without s",
                "cost");
    for (const bool all : {true, false}) {
        // The files differ from the set from here on; the set goes back before each round.
        for (std::uint32_t k = 0; k < (all ? count : 1); ++k)
            Touch(tga(k));
        const std::vector<exi::MipJournal::Block> blocks(every.begin(),
                                                         all ? every.end() : every.begin() + 1);
        std::vector<double> replay, journal, without;
        for (int r = 0; r < rounds; ++r) {
            exi::test::WriteFile(set, original);
            std::remove(exi::MipUndoPath(set).c_str());
            ::sync();
            auto start = std::chrono::steady_clock::now();
            {
                exi::test::EngineRun insert;
                insert.Insert(*dir / "new", {*dir / "out/result.log"});
            }
            replay.push_back(Seconds(start));

            exi::test::WriteFile(set, original);
            std::remove(exi::MipUndoPath(set).c_str());
            ::sync();
            {
                exi::FileStream stream = exi::FileStream::OpenReadWrite(set);
                // The blocks written again as they are, so that the flush the undo file asks
                // for has the patch's bytes to write, as in the replay.
                for (const exi::MipJournal::Block& b : blocks) {
                    stream.Seek(b.offset);
                    stream.WriteExact(original.data() + b.offset, b.length);
                }
                start = std::chrono::steady_clock::now();
                exi::MipJournal undo(stream, blocks);
                undo.MarkComplete();
            }
            journal.push_back(Seconds(start));
            without.push_back(replay.back() - journal.back());
        }
        const double w = Median(without);
        std::printf("%-22s %10.3f %10.3f %12.3f %7.0f%%\n", all ? "every image" : "one image",
                    Median(replay), Median(journal), w,
                    w > 0 ? 100 * (Median(replay) / w - 1) : 0.0);
        if (all) {
            for (std::uint32_t k = 0; k < count; ++k)
                Touch(tga(k));  // back as extracted
        }
    }
    return 0;
}

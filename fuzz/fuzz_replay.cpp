// A fuzzed run log replayed over a small set of real containers and member files.
#include <sys/stat.h>

#include <algorithm>

#include "fuzz_support.hpp"
#include "replay_fixture.hpp"
#include "run.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Paths stay inside the scratch folder: names without "/" resolve against it.
    if (std::find(data, data + size, '/') != data + size) return 0;
    exi::fuzz::Scratch& scratch = exi::fuzz::Scratch::Get();
    scratch.Reset();
    for (const auto& [name, bytes] : exi::fuzz::ReplayFixture())
        scratch.Write(name, bytes);
    scratch.Write("run.log", data, size);
    ::mkdir((scratch / "new").c_str(), 0700);
    exi::fuzz::NullStatus status;
    exi::fuzz::Refusable([&] {
        exi::Session session(status);
        session.TargetDir = scratch / "new";
        exi::RunJobs(session, exi::kLogKind, exi::FilterIndexOfKind(exi::kLogKind), {"run.log"});
    });
    return 0;
}

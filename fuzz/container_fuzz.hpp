#pragma once

// Extracts one fuzzed container with the real run, lists it, then replays the run's log into
// another folder: readers, extractors and inserters on the same bytes.

#include <sys/stat.h>

#include "dat.hpp"
#include "fuzz_support.hpp"
#include "mip.hpp"
#include "pak.hpp"
#include "run.hpp"

namespace exi::fuzz {

inline int FuzzContainer(const std::uint8_t* data, std::size_t size, JobKind kind, const char* name,
                         Listing (*list)(const std::string&)) {
    Scratch& scratch = Scratch::Get();
    scratch.Reset();
    scratch.Write(name, data, size);
    ::mkdir((scratch / "out").c_str(), 0700);
    ::mkdir((scratch / "new").c_str(), 0700);
    NullStatus status;
    Refusable([&] { list(scratch / name); });
    Refusable([&] {
        Session session(status);
        session.TargetDir = scratch / "out";
        RunJobs(session, kind, FilterIndexOfKind(kind), {scratch / name});
        Session replay(status);
        replay.TargetDir = scratch / "new";
        RunJobs(replay, kLogKind, FilterIndexOfKind(kLogKind), {ResultLogPath(scratch / "out")});
    });
    return 0;
}

}  // namespace exi::fuzz

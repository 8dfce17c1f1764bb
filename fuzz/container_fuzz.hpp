#pragma once

// Extracts one fuzzed container with the real run, lists and verifies it, then reports the
// status of the run's log and replays it into other folders, plainly and with --only-changed:
// readers, extractors, comparisons and inserters on the same bytes.

#include <sys/stat.h>

#include "dat.hpp"
#include "fuzz_support.hpp"
#include "mip.hpp"
#include "pak.hpp"
#include "run.hpp"
#include "status_report.hpp"
#include "verify.hpp"

namespace exi::fuzz {

struct NullReport : StatusReportSink, VerifySink {
    void Member(const MemberReport&) override {}
    void Summary(const std::string&) override {}
    void Problem(const std::string&) override {}
};

inline int FuzzContainer(const std::uint8_t* data, std::size_t size, JobKind kind, const char* name,
                         Listing (*list)(const std::string&)) {
    Scratch& scratch = Scratch::Get();
    scratch.Reset();
    scratch.Write(name, data, size);
    ::mkdir((scratch / "out").c_str(), 0700);
    ::mkdir((scratch / "new").c_str(), 0700);
    ::mkdir((scratch / "kept").c_str(), 0700);
    NullStatus status;
    NullReport report;
    Refusable([&] { list(scratch / name); });
    VerifyTotals totals;
    VerifyContainer(scratch / name, kind, report, totals);  // reports, never refuses
    Refusable([&] {
        Session session(status);
        session.TargetDir = scratch / "out";
        RunJobs(session, kind, FilterIndexOfKind(kind), {scratch / name});
        Session replay(status);
        replay.TargetDir = scratch / "new";
        const std::string log = ResultLogPath(scratch / "out");
        ReportLogStatus(log, report);
        VerifyLog(log, report, totals);
        Session kept(status);
        kept.TargetDir = scratch / "kept";
        kept.insertOptions.onlyChanged = true;
        RunJobs(kept, kLogKind, FilterIndexOfKind(kLogKind), {log});
        RunJobs(replay, kLogKind, FilterIndexOfKind(kLogKind), {log});
    });
    return 0;
}

}  // namespace exi::fuzz

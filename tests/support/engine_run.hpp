/*
 * Drives the engine's RunJobs from a test with one Session per EngineRun, and turns a thrown
 * exception into its text so that a test can compare messages.
 */
#pragma once

#include <string>
#include <vector>

#include "run.hpp"
#include "test_support.hpp"

namespace exi::test {

// One run of the real engine, as a front end starts it.
struct EngineRun {
    // Must stay declared before session, whose initializer takes it, because members are built in
    // declaration order.
    RecordingStatus status;
    Session session{status};

    RunOutcome Extract(JobKind kind, const std::string& target, std::vector<std::string> jobs) {
        session.TargetDir = target;
        return RunJobs(session, kind, FilterIndexOfKind(kind), std::move(jobs));
    }
    RunOutcome Insert(const std::string& target, std::vector<std::string> logs) {
        session.TargetDir = target;
        return RunJobs(session, kLogKind, FilterIndexOfKind(kLogKind), std::move(logs));
    }
};

template <typename Fn>
std::string ErrorOf(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing raised)";
}

}  // namespace exi::test

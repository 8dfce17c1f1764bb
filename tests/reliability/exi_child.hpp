#pragma once

// Runs the real exi binary as a child process, the way a shell, a service manager or a
// container runtime would.
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace exi::test {

struct ChildOptions {
    rlim_t fileSizeLimit = RLIM_INFINITY;  // writes past it fail as on a full disk
    bool ownPidNamespace = false;          // the child is PID 1 of a namespace of its own
    bool unprivileged = false;             // the child runs as an unprivileged user
};

struct Child {
    pid_t pid;
    int output;  // stdout and stderr
};

Child Start(const std::vector<std::string>& args, const ChildOptions& options = {});

struct Finished {
    int status;  // exit status, or -signal
    std::string output;
    long peakKiB = 0;  // the most memory the process held
};

Finished Wait(Child child);
Finished Exi(const std::vector<std::string>& args, const ChildOptions& options = {});

// The status of a child that could not become what its options asked for.
inline constexpr int kCouldNotSetUp = 125;
// The unprivileged user children run as; -1 when none can be had.
uid_t UnprivilegedUid();

// Whether the process has a file open below `folder` (named or unnamed).
bool HasFileOpenBelow(pid_t pid, const std::string& folder);
// Waits (up to 20 s) until it has, or the process has ended; false then.
bool WaitForFileOpenBelow(pid_t pid, const std::string& folder);
// Stops the process (SIGSTOP) while it has a file open below `folder`; false when it ended
// first.
bool PauseWhileWritingBelow(pid_t pid, const std::string& folder);

}  // namespace exi::test

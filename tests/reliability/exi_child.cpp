/*
 * Starts the exi binary with stdout and stderr on one pipe, gathers what it prints and how it
 * ended, and can freeze it while it has a file open below a folder. Wait must follow each Start
 * once, since it drains and closes the pipe and then reaps the process. The functions that watch a
 * child read /proc and leave it unreaped, so they belong between those two calls.
 */
#include "exi_child.hpp"

#include <dirent.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace exi::test {

uid_t UnprivilegedUid() {
    if (::geteuid() != 0) return ::geteuid();
    return 65534;  // nobody; whether the child can become it shows in the child
}

Child Start(const std::vector<std::string>& args, const ChildOptions& options) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_t pid = -1;
    if (options.ownPidNamespace) {
        // With a null stack the raw call returns twice like fork, and SIGCHLD lets wait4 reap the
        // child.
        pid = static_cast<pid_t>(::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, 0, 0, 0, 0));
    }
    if (pid < 0) pid = ::fork();  // without namespaces the scenario runs with distinct PIDs
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        if (options.unprivileged && ::geteuid() == 0) {
            const uid_t uid = UnprivilegedUid();
            // The user goes last: once root is given up, the groups could no longer be changed.
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
                ::_exit(kCouldNotSetUp);
            }
        }
        std::vector<char*> argv = {const_cast<char*>(EXI_BINARY)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(EXI_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

Finished Wait(Child child) {
    std::string output;
    char buffer[4096];
    ssize_t n;
    // Read to the end before reaping: a child facing a full pipe would block and not exit.
    while ((n = ::read(child.output, buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(child.output);
    int status = 0;
    rusage usage{};
    ::wait4(child.pid, &status, 0, &usage);
    // An exit with 3 gives 3, death by SIGKILL gives -9.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), output, usage.ru_maxrss};
}

Finished Exi(const std::vector<std::string>& args, const ChildOptions& options) {
    return Wait(Start(args, options));
}

bool HasFileOpenBelow(pid_t pid, const std::string& folder) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        char target[PATH_MAX];
        const std::string link = fds + "/" + entry->d_name;
        // readlink writes no terminator, hence the explicit length below; "." and ".." are not
        // links and fail here.
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        // The added slash keeps /a/out from matching /a/outer/x.
        if (std::string(target, static_cast<std::size_t>(n)).rfind(folder + "/", 0) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool WaitForFileOpenBelow(pid_t pid, const std::string& folder) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (HasFileOpenBelow(pid, folder)) return true;
        siginfo_t info{};
        // WNOWAIT keeps an ended child for Wait; si_pid stays 0 while it runs.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            return false;  // ended
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

bool PauseWhileWritingBelow(pid_t pid, const std::string& folder) {
    if (!WaitForFileOpenBelow(pid, folder)) return false;
    ::kill(pid, SIGSTOP);
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
        return false;
    }
    // The file may have been closed just before the stop took hold, so look again. On false the
    // child can still be stopped and needs SIGCONT before Wait.
    return info.si_code == CLD_STOPPED && HasFileOpenBelow(pid, folder);
}

}  // namespace exi::test

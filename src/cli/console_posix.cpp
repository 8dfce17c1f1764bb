/*
 * Serves the command line on POSIX systems: passes the arguments on, turns signals into a flag and
 * tidies paths as text.
 */
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string_view>

#include "console.hpp"

namespace exi::cli {

namespace {

std::atomic<bool>* stopFlag = nullptr;

// A signal handler may do very little, so it only raises the flag and returns.
extern "C" void OnInterrupt(int) {
    if (stopFlag) stopFlag->store(true);
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareConsole() {}

void StopOnInterrupt(std::atomic<bool>& stop) {
    // Set before the handlers are installed, so that the first signal already finds it.
    stopFlag = &stop;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty()) return path;
    const std::string joined =
        path.front() == '/' ? path : std::filesystem::current_path().string() + "/" + path;
    std::string absolute;
    std::size_t start = 0;
    // "/a/./b//" splits into "", "a", ".", "b", "" and ""; only "a" and "b" are kept, giving
    // "/a/b".
    while (start <= joined.size()) {
        std::size_t end = std::min(joined.find('/', start), joined.size());
        std::string_view part(joined.data() + start, end - start);
        if (!part.empty() && part != ".") absolute.append("/").append(part);
        start = end + 1;
    }
    // The root itself leaves no parts.
    return absolute.empty() ? "/" : absolute;
}

void CreateFolders(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
}

}  // namespace exi::cli

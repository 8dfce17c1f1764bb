// Running commands through the platform's shell, for the suites that drive the real program.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <string>

namespace exi::test {

struct Result {
    int status;
    std::string output;  // stdout and stderr together
};

// A shell command line (sh, or cmd on Windows); what it prints on stdout is the output.
inline Result Shell(const std::string& command) {
#ifdef _WIN32
    // cmd takes away the first and the last quote of its command: one pair more keeps ours.
    // Read as text, the console's CR LF arrive as LF.
    FILE* pipe = ::_popen(("\"" + command + "\"").c_str(), "r");
#else
    FILE* pipe = ::popen(command.c_str(), "r");
#endif
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
#ifdef _WIN32
    return {::_pclose(pipe), output};
#else
    int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
#endif
}

// The shell's quoting.
inline std::string Q(const std::string& path) {
#ifdef _WIN32
    return "\"" + path + "\"";
#else
    return "'" + path + "'";
#endif
}

}  // namespace exi::test

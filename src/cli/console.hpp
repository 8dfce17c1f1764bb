#pragma once

#include <atomic>
#include <string>
#include <vector>

// What the command line tool needs of its platform: arguments, Ctrl+C, the terminal, folders.
namespace exi::cli {

// The arguments after the program's name, in UTF-8 (Windows hands them over in UTF-16).
std::vector<std::string> Arguments(int argc, char** argv);

// Text written to the console is UTF-8 (Windows' console is told so).
void PrepareConsole();

// Sets `stop` on Ctrl+C, and on what ends a program from outside as gently: SIGTERM and SIGHUP
// (a closed terminal); on Windows Ctrl+Break, a closed console window, a logoff or a shutdown.
void StopOnInterrupt(std::atomic<bool>& stop);

bool StderrIsTerminal();

// Absolute by joining the working directory. On Linux ".." stays for the kernel to resolve,
// through any symlink before it, as cat and mkdir -p do; only "." parts and repeated or trailing
// "/" go. On Windows the system makes it absolute, as every Windows program does.
std::string AbsolutePath(const std::string& path);

// Creates the folder and its parents where missing; whether a folder stands there shows later.
void CreateFolders(const std::string& path);

}  // namespace exi::cli

#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "console.hpp"
#include "paths.hpp"
#include "windows/wide.hpp"

namespace exi::cli {

namespace {

std::atomic<bool>* stopFlag = nullptr;

BOOL WINAPI OnControl(DWORD event) {
    if (stopFlag) stopFlag->store(true);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // A closed window, a logoff or a shutdown ends the process when this returns: the run gets
    // the time Windows grants to stop at its next member and exit first.
    ::Sleep(10000);
    return TRUE;
}

}  // namespace

std::vector<std::string> Arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(windows::Utf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

void PrepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
}

void StopOnInterrupt(std::atomic<bool>& stop) {
    stopFlag = &stop;
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

bool StderrIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string AbsolutePath(const std::string& path) {
    std::wstring wide = windows::Wide(path.empty() ? std::string(".") : path);
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    full.resize(::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr));
    // "C:\x\" becomes "C:\x"; "C:\" and "\\server\share\" stay roots.
    while (full.size() > 3 && full.back() == L'\\' && full[full.size() - 2] != L':')
        full.pop_back();
    return windows::Utf8(full);
}

void CreateFolders(const std::string& path) {
    const std::string absolute = AbsolutePath(path);
    // Each folder on the way, from the first below the root ("C:\" or "\\server\share\").
    std::size_t from = absolute.rfind("\\\\", 0) == 0
                           ? absolute.find('\\', absolute.find('\\', 2) + 1)
                           : absolute.find('\\');
    while (from != std::string::npos) {
        std::size_t next = absolute.find('\\', from + 1);
        std::string folder = absolute.substr(0, next);
        if (!IsDirectory(folder)) ::CreateDirectoryW(windows::WidePath(folder).c_str(), nullptr);
        from = next;
    }
}

}  // namespace exi::cli

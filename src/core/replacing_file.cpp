#include "replacing_file.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "errors.hpp"
#include "paths.hpp"

namespace exi {

namespace {

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void RemoveAbandoned(const std::string& target) {
    std::string folder = FolderOf(target);
    std::string prefix = std::string(HostFileName(ReplacingFile::TemporaryPrefix(target)));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
        std::string digits(name.substr(prefix.size()));
        char* end = nullptr;
        long pid = std::strtol(digits.c_str(), &end, 10);
        if (end == digits.c_str() || *end != '\0' || pid <= 0) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlink(JoinPath(folder, name).c_str());
    }
}

std::string TemporaryFor(const std::string& target) {
    return ReplacingFile::TemporaryPrefix(target) + std::to_string(::getpid());
}

FileStream CreateTemporary(const std::string& target, const std::string& temporary) {
    RemoveAbandoned(target);
    ::unlink(temporary.c_str());  // our own leftover of an earlier failed attempt
    try {
        return FileStream::CreateExclusive(temporary);
    } catch (const EFCreateError&) {
        throw EFCreateError(target);
    }
}

}  // namespace

std::string ReplacingFile::TemporaryPrefix(const std::string& target) {
    std::string folder = FolderOf(target);
    std::string name = ".";
    name.append(HostFileName(target)).append(".exi-partial-");
    return JoinPath(folder, name);
}

ReplacingFile::ReplacingFile(std::string target)
    : target_(std::move(target)),
      temporary_(TemporaryFor(target_)),
      stream_(CreateTemporary(target_, temporary_)) {}

ReplacingFile::~ReplacingFile() {
    if (!committed_) {
        stream_.Close();
        ::unlink(temporary_.c_str());
    }
}

void ReplacingFile::Commit() {
    stream_.Close();
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        ::unlink(temporary_.c_str());
        committed_ = true;
        throw EFCreateError(target_);
    }
    committed_ = true;
}

}  // namespace exi

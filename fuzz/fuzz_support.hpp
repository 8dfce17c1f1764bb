#pragma once

// What every fuzz target shares: a status sink that shows nothing, and one scratch folder per
// process, emptied before each input, that is the working directory.

#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "errors.hpp"
#include "status.hpp"

namespace exi::fuzz {

class NullStatus : public StatusSink {
  public:
    void SetCurrentMessage(const std::string&) override {}
    void SetExtractedCaption(const std::string&) override {}
    void ShowFileProgress(int) override {}
    void ShowTotalProgress(int) override {}
    void PumpMessages() override {}
    void AddResultLine(const std::string&) override {}
};

class Scratch {
  public:
    static Scratch& Get() {
        static Scratch scratch;
        return scratch;
    }
    // Empties the folder and makes it the working directory again.
    void Reset() {
        ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        ::mkdir(path_.c_str(), 0700);
        if (::chdir(path_.c_str()) != 0) std::abort();
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
        std::FILE* f = std::fopen((*this / name).c_str(), "wb");
        if (!f) std::abort();
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    void Write(const std::string& name, const std::string& text) const {
        Write(name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

  private:
    Scratch() {
        char pattern[] = "/tmp/exi-fuzz-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        path_ = pattern;
        // A few header bytes can ask for gigabytes of output (a cut MIP image is extracted
        // with zeros): writes past a limit fail, as on a full disk, which the engine reports.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{kMaxFileSize, kMaxFileSize};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    static constexpr rlim_t kMaxFileSize = 16 << 20;
    // libFuzzer ends a campaign with exit(), which runs this.
    ~Scratch() { ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
    static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
        ::remove(path);
        return 0;
    }
    std::string path_;
};

// Refusals are the engine's answer to bad input; anything else is a finding.
template <typename Fn>
void Refusable(Fn&& fn) {
    try {
        fn();
    } catch (const ExiError&) {
    }
}

}  // namespace exi::fuzz

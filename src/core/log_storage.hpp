#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "file_stream.hpp"
#include "folder.hpp"
#include "memory_buffer.hpp"
#include "run_log.hpp"

namespace exi {

// The run log being collected. Lines are held in memory up to a limit and beyond it in an
// unnamed file in the folder the log is for (SpillInto), so that an archive of a million
// members needs no more memory than one of a hundred, and no other disk than the target's.
class RunLogLines {
  public:
    // Where lines past the limit go; `displayPath` names the log in messages. Without a
    // folder every line stays in memory.
    void SpillInto(std::shared_ptr<const Folder> folder, std::string displayPath);

    struct Mark {
        std::size_t lines;
        std::uint64_t bytes;
    };

    void push_back(std::string_view line);
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void clear() { Rewind({0, 0}); }
    // Where the log stands now, and a return to such a place (an unfinished block dropped).
    Mark Here() const { return {count_, spilled_ + text_.size()}; }
    void Rewind(Mark mark);

    // Every line with CR LF after it, replacing any file at path as a whole.
    void SaveTo(const std::string& path) const;

  private:
    template <typename Fn>
    void ForEachChunk(Fn&& fn) const;
    void Spill();

    static constexpr std::size_t kMemoryLimit = 1 << 20;
    std::string text_;  // lines not yet in the file, each with its CR LF
    std::shared_ptr<const Folder> spillFolder_;
    std::string displayPath_;
    mutable std::optional<FileStream> file_;  // read back in const walks
    std::uint64_t spilled_ = 0;
    std::size_t count_ = 0;
};

// A log being replayed, read forward: its lines are counted when it is opened and read again
// as the walk reaches them, so that memory does not grow with the log. A line ends at CR LF, at
// a lone CR or at a lone LF, and a NUL byte ends the text, so a log saved by any editor reads
// as the same lines.
class LogLines {
  public:
    // "Cannot open file %s" when the log cannot be opened.
    // Counting the lines of a long log takes a while: a set `stop` ends it (StopRequested).
    void Load(const std::string& path, const std::atomic<bool>* stop = nullptr);
    void clear();
    std::size_t size() const { return count_; }
    // Line i; valid until the next call. Reading forward costs nothing extra; going back reads
    // the log again from its start.
    const std::string& operator[](std::size_t i);

  private:
    void Restart();
    bool Fill(std::uint64_t at);
    void ReadLine();

    mutable std::optional<FileStream> file_;  // read back in const walks
    std::uint64_t textEnd_ = 0;
    std::size_t count_ = 0;
    std::size_t nextLine_ = 0;
    std::uint64_t nextByte_ = 0;
    std::size_t currentLine_ = static_cast<std::size_t>(-1);
    std::string current_;
    MemoryBuffer buffer_;
    std::uint64_t bufferStart_ = 0;
    std::size_t bufferLength_ = 0;
};

}  // namespace exi

#pragma once

#include <cstdint>
#include <string>

namespace exi {

// What the window shows while a run works: the front ends implement the primitive operations,
// the shared rules (captions, the percent rule) live here once.
class StatusSink {
  public:
    virtual ~StatusSink() = default;

    // "Processing " + the file name of path + "..."
    void ShowProcessing(const std::string& path);
    void ResetFileProgress();
    // done x 100 / count, set (and messages pumped) only when it changes.
    void StepFileProgress(std::uint64_t done, std::uint64_t count);
    void ShowExtractedCount(std::uint64_t n);
    // The replay's step: one more, held at 100.
    void StepProgressByOne();
    void SetFileProgress(int percent);
    void SetTotalProgress(int percent);

    virtual void SetCurrentMessage(const std::string& text) = 0;
    // The full path behind the caption ShowProcessing has just set (the window shows it as a tip).
    virtual void SetCurrentPath(const std::string& path) { (void)path; }
    virtual void SetExtractedCaption(const std::string& text) = 0;
    virtual void ShowFileProgress(int percent) = 0;
    virtual void ShowTotalProgress(int percent) = 0;
    virtual void PumpMessages() = 0;
    // A line for the results pane: totals and warnings.
    virtual void AddResultLine(const std::string& line) = 0;
    // A replayed block's tally ("data.pak: 3 changed, 9,997 unchanged, 0 kept"): the window
    // shows it in the results pane.
    virtual void AddSummaryLine(const std::string& line) { (void)line; }
    // A file the run has just written completely (a member, an image, a rebuilt archive).
    virtual void FileWritten(const std::string& path) { (void)path; }
    // Around each job-list entry (the window enables Stop and disables "Save results").
    virtual void EntryStarted() {}
    virtual void EntryFinished() {}

  private:
    int progress_ = 0;
};

}  // namespace exi

/*
 * Turns progress and captions into calls of the front end's primitive operations. File progress
 * goes through SetFileProgress, which keeps the last percentage for the step methods to compare
 * with; total progress is passed on without being kept.
 */
#include "status.hpp"

#include "paths.hpp"

namespace exi {

void StatusSink::ShowProcessing(const std::string& path) {
    SetCurrentMessage("Processing " + std::string(HostFileName(path)) + "...");
    SetCurrentPath(path);
}

void StatusSink::ResetFileProgress() {
    SetFileProgress(0);
}

void StatusSink::SetFileProgress(int percent) {
    progress_ = percent;
    ShowFileProgress(percent);
}

void StatusSink::StepFileProgress(std::uint64_t done, std::uint64_t count) {
    if (count == 0) return;
    // Integer division rounds down: with a count of 1000, done 10 to 19 all give 1.
    int percent = static_cast<int>(done * 100 / count);
    if (percent == progress_) return;
    SetFileProgress(percent);
    PumpMessages();
}

void StatusSink::ShowExtractedCount(std::uint64_t n) {
    SetExtractedCaption("Extracted: " + std::to_string(n));
}

void StatusSink::StepProgressByOne() {
    if (progress_ < 100) SetFileProgress(progress_ + 1);
}

void StatusSink::SetTotalProgress(int percent) {
    ShowTotalProgress(percent);
}

}  // namespace exi

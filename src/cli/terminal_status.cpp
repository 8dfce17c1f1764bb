/*
 * Shows a run's state on stderr. The setters store a message, a caption or a percentage and call
 * Redraw, which paints them all on one line. Say erases that line, prints its own and paints it
 * again, while drawn_ records whether there is a line to erase.
 */
#include "terminal_status.hpp"

namespace exi::cli {

std::string ForTerminal(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        // Without the cast, UTF-8 bytes from 128 up would be negative where char is signed and
        // turn into "_".
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
    }
    return out;
}

// Quiet also switches terminal_ off, so Redraw and AddSummaryLine need no test for it.
TerminalStatus::TerminalStatus(Verbosity verbosity, bool terminal)
    : verbosity_(verbosity), terminal_(terminal && verbosity != Verbosity::kQuiet) {}

TerminalStatus::~TerminalStatus() {
    ClearLine();
}

void TerminalStatus::SetCurrentMessage(const std::string& text) {
    message_ = text;
    Redraw();
}

void TerminalStatus::SetExtractedCaption(const std::string& text) {
    extracted_ = text;
    Redraw();
}

void TerminalStatus::ShowFileProgress(int percent) {
    file_ = percent;
    Redraw();
}

void TerminalStatus::ShowTotalProgress(int percent) {
    total_ = percent;
    Redraw();
}

void TerminalStatus::AddResultLine(const std::string& line) {
    // Warnings, and where a patched set's undo file is, are shown whatever stderr is.
    bool warning = line.rfind("Warning:", 0) == 0 || line.rfind("Undo:", 0) == 0;
    if (verbosity_ == Verbosity::kQuiet) return;
    if (warning || terminal_ || verbosity_ == Verbosity::kVerbose) Say(line);
}

void TerminalStatus::AddSummaryLine(const std::string& line) {
    if (terminal_ || verbosity_ == Verbosity::kVerbose) Say(line);
}

void TerminalStatus::FileWritten(const std::string& path) {
    if (verbosity_ == Verbosity::kVerbose) Say(path);
}

void TerminalStatus::Say(const std::string& line) {
    if (verbosity_ == Verbosity::kQuiet) return;
    ClearLine();
    std::fprintf(stderr, "%s\n", ForTerminal(line).c_str());
    Redraw();
}

void TerminalStatus::ClearLine() {
    if (!drawn_) return;
    // Returns to the first column and erases to the end of the line.
    std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

void TerminalStatus::Redraw() {
    if (!terminal_) return;
    constexpr int kWidth = 30;
    // Division rounds down: 50 percent gives 15 marks and 99 gives 29, so the bar fills only at
    // 100.
    std::string bar(static_cast<std::size_t>(file_ * kWidth / 100), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r\033[K[%s] %3d%%  total %3d%%  %s %s", bar.c_str(), file_, total_,
                 ForTerminal(message_).c_str(), ForTerminal(extracted_).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace exi::cli

#pragma once

#include <cstdio>
#include <string>

#include "status.hpp"

namespace exi::cli {

enum class Verbosity { kQuiet, kNormal, kVerbose };

// Text for stderr with its control bytes as "_": a path from a hand-made log may hold escape
// sequences, which a terminal would obey (set its title, move the cursor, recolour it).
std::string ForTerminal(const std::string& text);

// The command line's view of a run: a progress line on stderr when it is a terminal, warnings,
// and with -v every file written.
class TerminalStatus : public StatusSink {
  public:
    TerminalStatus(Verbosity verbosity, bool terminal);
    ~TerminalStatus() override;

    void SetCurrentMessage(const std::string& text) override;
    void SetExtractedCaption(const std::string& text) override;
    void ShowFileProgress(int percent) override;
    void ShowTotalProgress(int percent) override;
    void PumpMessages() override {}
    void AddResultLine(const std::string& line) override;
    void AddSummaryLine(const std::string& line) override;
    void FileWritten(const std::string& path) override;

    // A line of its own on stderr, clear of the progress line.
    void Say(const std::string& line);

  private:
    void Redraw();
    void ClearLine();

    Verbosity verbosity_;
    bool terminal_;
    bool drawn_ = false;
    std::string message_;
    std::string extracted_;
    int file_ = 0;
    int total_ = 0;
};

}  // namespace exi::cli

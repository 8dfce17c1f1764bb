#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <mutex>

#include "status.hpp"

// The engine's status reports, made on the run's thread, carried to the window. Captions and
// bars are kept as the latest state and delivered at most once per pending update, so a run
// over a hundred thousand members does not flood the window's event queue.
class WindowStatus : public QObject, public exi::StatusSink {
    Q_OBJECT
  public:
    struct State {
        QString message;
        QString path;  // behind the message, when it names a file
        QString extracted;
        int progress = 0;
        int total = 0;
    };

    void SetCurrentMessage(const std::string& text) override;
    void SetCurrentPath(const std::string& path) override;
    void SetExtractedCaption(const std::string& text) override;
    void ShowFileProgress(int percent) override;
    void ShowTotalProgress(int percent) override;
    void PumpMessages() override {}
    void AddResultLine(const std::string& line) override;
    void AddSummaryLine(const std::string& line) override { AddResultLine(line); }
    void FileWritten(const std::string& path) override;
    void EntryStarted() override { emit entryStarted(); }
    void EntryFinished() override { emit entryFinished(); }

    // Called by the window: the latest state, and no update pending any more.
    State Take();
    // Called by the window: the result lines added since the last call, in order.
    QStringList TakeResultLines();

  signals:
    void stateChanged();
    // Result lines are waiting: one signal for all lines added until the window takes them,
    // so that a run that reports a million lines does not queue a million events.
    void resultLinesAdded();
    // Emitted on the run's thread.
    void fileWritten(const QString& path);
    void entryStarted();
    void entryFinished();

  private:
    template <typename Fn>
    void Update(Fn&& change);

    std::mutex mutex_;
    State state_;
    bool pending_ = false;
    QStringList lines_;
};

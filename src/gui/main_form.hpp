#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "dialogs.hpp"
#include "formats.hpp"
#include "insert_options_menu.hpp"
#include "run.hpp"
#include "window_status.hpp"

// The one window: the job list, the results pane and the status group.
class TMainForm : public QWidget {
    Q_OBJECT
  public:
    explicit TMainForm(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TMainForm() override;

    static const QStringList kAddFilters;
    // Asked with the full path of the folder it would create on the next line.
    static const QString kCreatePrompt;

    // Controls, named as the window knows them.
    QWidget* ToolBar1;
    QToolButton* BAddLog;
    QToolButton* BSaveList;
    QToolButton* BRemLog;
    QToolButton* BClearAll;
    QToolButton* BProcess;
    QToolButton* BExit;
    // After BExit: the options of a replay, as a drop-down of checkable entries.
    QToolButton* BInsertOptions;
    InsertOptionsMenu* InsertOptions;
    QListWidget* LogList;
    QPlainTextEdit* Results;
    QGroupBox* GroupBox1;
    QLabel* CurrentMessage;
    QLabel* Extracted;
    QPushButton* SaveLog;
    QPushButton* Stop;
    QProgressBar* Progress;
    QProgressBar* Total;

    exi::JobKind JobKind() const { return jobKind_; }
    int FilterIndex() const { return filterIndex_; }
    bool Running() const { return worker_.joinable(); }
    bool StopRequested() const { return stopRequest_.load(); }
    // The status operations, as the engine's handlers reach them.
    WindowStatus& Status() { return status_; }
    // Adds files as if they were chosen through the filter that matches their extension.
    bool AddDroppedFiles(const QStringList& files);
    // Files named on the command line, relative to the working directory at start: the same
    // rules as a drop.
    bool AddCommandLineFiles(const QStringList& files);

  public slots:
    void BAddLogClick();
    void BRemLogClick();
    void BClearAllClick();
    void BSaveListClick();
    void BProcessClick();
    void BExitClick();
    void SaveLogClick();
    void StopClick();

  signals:
    // A run has ended and its closing box was shown.
    void runFinished();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormCreate();
    void FormDestroy();
    void BuildControls();
    void SetListButtons();
    void SetToolbarLocked(bool locked);
    void AddConfirmed(const QStringList& files, int filterIndex);
    void ApplyStatus();
    void RunEnded(exi::RunOutcome outcome, const QString& error);
    static void FollowWorkingDirectory(const QString& chosenFile);
    // Wide and high enough for its text, never below the size the layout gives it.
    static void FitLabel(QLabel* label, int minimumWidth);

    Dialogs& dialogs_;
    WindowStatus status_;
    exi::JobKind jobKind_ = exi::kNoJobKind;
    int filterIndex_ = 1;
    std::unique_ptr<exi::Session> session_;
    std::atomic<bool> stopRequest_{false};
    std::thread worker_;
};

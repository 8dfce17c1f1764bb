/*
 * Runs the main window: it collects jobs of one kind in a list and processes them on a worker
 * thread, so that the window stays responsive. Files from the dialog, a drop or the command line
 * all end in AddConfirmed. BProcessClick settles the target folder, copies the list and starts the
 * thread. Progress comes back through status_, whose signals are queued to the window's thread,
 * and stopRequest_ carries the wish to stop the other way. When the run is over, a queued call
 * joins the thread before RunEnded unlocks the window.
 */
#include "main_form.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QScreen>
#include <QStyle>
#include <filesystem>

#include "errors.hpp"
#include "run_log.hpp"

namespace {

std::string Local(const QString& text) {
    return text.toLocal8Bit().toStdString();
}
QString FromLocal(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString OneKindOnly() {
    QStringList extensions;
    for (const exi::Format& format : exi::Formats())
        extensions << "." + Latin1(format.extension);
    // Taken off so that it can follow "or": .a, .b and .c read ".a, .b or .c". The list must not
    // be empty here.
    const QString last = extensions.takeLast();
    return "Only files of one kind can be added at once: " + extensions.join(", ") + " or " + last +
           ".";
}

// A folder the kernel has found: "." and ".." parts resolved by it, not by text.
QString TidyTarget(const QString& folder) {
    // Only whole parts count, so a folder named "a..b" is returned as typed. So is a path without
    // such parts, even if it leads through a symbolic link.
    const QStringList parts = folder.split('/');
    if (!parts.contains(".") && !parts.contains("..")) return folder;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? folder : canonical;
}

// Climbs until a folder exists: for "/a/b/c" where only "/a" exists, it returns "/a". A path that
// is its own parent cannot be climbed further, and the working directory is used instead.
QString NearestExistingFolder(QString path) {
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) return QDir::currentPath();
        path = parent;
    }
    return path;
}

}  // namespace

const QString TMainForm::kCreatePrompt = "The specified directory does not exist. Create it?";

// In the order of exi::Formats(), so that a dialog's 1-based filter index counts through the same
// list.
const QStringList TMainForm::kAddFilters = [] {
    QStringList labels;
    for (const exi::Format& format : exi::Formats())
        labels << Latin1(format.filterLabel);
    return labels;
}();

TMainForm::TMainForm(Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Tool), dialogs_(dialogs) {
    // Qt leaves a tool window out of quitting when the last window closes; this one is the program.
    setAttribute(Qt::WA_QuitOnClose, true);
    // The controls must exist before FormCreate connects the handlers that use them.
    BuildControls();
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
}

void TMainForm::FormCreate() {
    // Queued, like the connections below, because the signals can come from the worker thread and
    // widgets may be touched only in the window's thread.
    connect(&status_, &WindowStatus::stateChanged, this, &TMainForm::ApplyStatus,
            Qt::QueuedConnection);
    connect(
        &status_, &WindowStatus::resultLinesAdded, this,
        [this] {
            // There may be no lines to take; appending the empty text would then add a blank line.
            const QStringList lines = status_.TakeResultLines();
            if (!lines.isEmpty()) Results->appendPlainText(lines.join(u'\n'));
        },
        Qt::QueuedConnection);
    connect(
        &status_, &WindowStatus::entryStarted, this,
        [this] {
            Results->setFocus();
            SaveLog->setEnabled(false);
            // This runs later than the signal was sent. If Stop was clicked meanwhile, the button
            // must not come back to life.
            Stop->setEnabled(!stopRequest_.load());
        },
        Qt::QueuedConnection);
    connect(
        &status_, &WindowStatus::entryFinished, this,
        [this] {
            Stop->setEnabled(false);
            SaveLog->setEnabled(false);
        },
        Qt::QueuedConnection);
}

// Called on closing and again by the destructor; after the first join the thread is no longer
// joinable, so the second call does nothing. The flag goes up before the join, which would
// otherwise wait for the whole run. A thread still joinable when destroyed would end the program.
void TMainForm::FormDestroy() {
    if (worker_.joinable()) {
        stopRequest_.store(true);
        worker_.join();
    }
}

void TMainForm::BuildControls() {
    setWindowTitle("Extract\\Insert Tool");
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    setFixedSize(688, 464);

    ToolBar1 = new QWidget(this);
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setGeometry(0, 0, 688, 26);
    struct ButtonSpec {
        QToolButton** button;
        const char* name;
        QStyle::StandardPixmap picture;
        const char* tip;
    };
    const ButtonSpec buttons[] = {
        {&BAddLog, "BAddLog", QStyle::SP_DialogOpenButton, "Add files to the job list"},
        {&BSaveList, "BSaveList", QStyle::SP_DialogSaveButton,
         "Save the job list as a project list"},
        {&BRemLog, "BRemLog", QStyle::SP_TrashIcon, "Remove the selected entries"},
        {&BClearAll, "BClearAll", QStyle::SP_DialogResetButton, "Clear the job list"},
        {&BProcess, "BProcess", QStyle::SP_MediaPlay, "Process the job list"},
        {&BExit, "BExit", QStyle::SP_DialogCloseButton, "Exit"},
    };
    // Moves on by each button's width: six buttons of 23 pixels end at 138, where BInsertOptions
    // is placed.
    int left = 0;
    for (const auto& entry : buttons) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(entry.name);
        b->setIcon(style()->standardIcon(entry.picture));
        b->setIconSize(QSize(16, 16));
        b->setToolTip(entry.tip);
        b->setAutoRaise(true);
        b->setGeometry(left, 2, 23, 22);
        left += 23;
        *entry.button = b;
    }
    connect(BAddLog, &QToolButton::clicked, this, &TMainForm::BAddLogClick);
    connect(BSaveList, &QToolButton::clicked, this, &TMainForm::BSaveListClick);
    connect(BRemLog, &QToolButton::clicked, this, &TMainForm::BRemLogClick);
    connect(BClearAll, &QToolButton::clicked, this, &TMainForm::BClearAllClick);
    connect(BProcess, &QToolButton::clicked, this, &TMainForm::BProcessClick);
    connect(BExit, &QToolButton::clicked, this, &TMainForm::BExitClick);

    BInsertOptions = new QToolButton(ToolBar1);
    BInsertOptions->setObjectName("BInsertOptions");
    BInsertOptions->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    BInsertOptions->setIconSize(QSize(16, 16));
    BInsertOptions->setToolTip("Options of an insert (a replayed run log)");
    BInsertOptions->setAutoRaise(true);
    BInsertOptions->setPopupMode(QToolButton::InstantPopup);
    BInsertOptions->setGeometry(left, 2, 31, 22);  // room for the drop-down arrow
    InsertOptions = new InsertOptionsMenu(BInsertOptions);
    BInsertOptions->setMenu(InsertOptions);

    LogList = new QListWidget(this);
    LogList->setObjectName("LogList");
    LogList->setGeometry(0, 26, 688, 189);
    LogList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LogList->setUniformItemSizes(true);
    LogList->setStyleSheet("QListWidget::item { height: 13px; }");
    LogList->setAcceptDrops(true);
    LogList->viewport()->setAcceptDrops(true);
    // Drag events over the list reach its viewport, not the list itself, so the filter has to be
    // installed there. eventFilter then sees them before the list does.
    LogList->viewport()->installEventFilter(this);

    Results = new QPlainTextEdit(this);
    Results->setObjectName("Results");
    Results->setGeometry(0, 215, 688, 183);
    Results->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    GroupBox1 = new QGroupBox(" Process ", this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(0, 398, 688, 66);
    // The caption sits in the frame's top line, as on the classic desktop, so that the line
    // passes above the two buttons instead of through their captions.
    GroupBox1->setStyleSheet(
        "QGroupBox#GroupBox1 { border: 1px solid palette(mid); border-radius: 2px;"
        " margin-top: 6px; }"
        "QGroupBox#GroupBox1::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 6px; padding: 0px 1px; }");
    CurrentMessage = new QLabel(GroupBox1);
    CurrentMessage->setObjectName("CurrentMessage");
    CurrentMessage->move(12, 16);
    Extracted = new QLabel("Extracted: 0", GroupBox1);
    Extracted->setObjectName("Extracted");
    Extracted->move(334, 14);
    FitLabel(Extracted, 57);
    SaveLog = new QPushButton("Save results", GroupBox1);
    SaveLog->setObjectName("SaveLog");
    SaveLog->setGeometry(506, 10, 105, 19);
    Stop = new QPushButton("Stop", GroupBox1);
    Stop->setObjectName("Stop");
    Stop->setGeometry(612, 10, 71, 19);
    connect(SaveLog, &QPushButton::clicked, this, &TMainForm::SaveLogClick);
    connect(Stop, &QPushButton::clicked, this, &TMainForm::StopClick);
    Progress = new QProgressBar(GroupBox1);
    Progress->setObjectName("Progress");
    Progress->setGeometry(12, 32, 671, 13);
    Total = new QProgressBar(GroupBox1);
    Total->setObjectName("Total");
    Total->setGeometry(12, 48, 671, 13);
    for (QProgressBar* bar : {Progress, Total}) {
        // Both bars count in percent, which is what ApplyStatus sets.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
    }

    SaveLog->setEnabled(false);
    Stop->setEnabled(false);
    // The list is still empty, so this turns its four buttons off.
    SetListButtons();

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The window's size is already fixed, so taking its centre from the screen's gives the top
        // left corner of a centred window. The available area leaves out bars and docks.
        move(screen->availableGeometry().center() - rect().center());
    }
}

void TMainForm::SetListButtons() {
    const bool any = LogList->count() > 0;
    for (QToolButton* b : {BClearAll, BRemLog, BProcess, BSaveList})
        b->setEnabled(any);
}

void TMainForm::SetToolbarLocked(bool locked) {
    // While a run works, nothing but Stop may change what it works on.
    BAddLog->setEnabled(!locked);
    BExit->setEnabled(!locked);
    BInsertOptions->setEnabled(!locked);
    if (locked) {
        for (QToolButton* b : {BClearAll, BRemLog, BProcess, BSaveList})
            b->setEnabled(false);
        LogList->setEnabled(false);
    } else {
        LogList->setEnabled(true);
        // Unlocking does not simply enable the four list buttons; they come back only if the list
        // has entries.
        SetListButtons();
    }
}

void TMainForm::FollowWorkingDirectory(const QString& chosenFile) {
    // The working directory serves as the memory of the last folder used: the file dialogs and the
    // target chooser start there. It belongs to the whole process, so relative paths mean
    // something else after this call.
    QDir::setCurrent(QFileInfo(chosenFile).absolutePath());
}

void TMainForm::BAddLogClick() {
    // Off while the dialog is open. SetListButtons at the end sets them by the list's count, also
    // after a cancelled choice.
    BRemLog->setEnabled(false);
    BProcess->setEnabled(false);
    BSaveList->setEnabled(false);
    if (auto chosen = dialogs_.OpenFiles(this, "Select file...", kAddFilters, filterIndex_)) {
        // OpenFiles returns a result only with at least one file, so the first one exists.
        FollowWorkingDirectory(chosen->files.first());
        AddConfirmed(chosen->files, chosen->filterIndex);
    }
    SetListButtons();
}

void TMainForm::AddConfirmed(const QStringList& files, int filterIndex) {
    exi::JobKind kind;
    try {
        // Settled before anything is changed: if this fails, the list, its kind and the remembered
        // filter stay as they were.
        kind = exi::KindByFilter(filterIndex);
    } catch (const exi::ExiError& error) {
        dialogs_.Error(this, FromLocal(error.what()));
        return;
    }
    filterIndex_ = filterIndex;
    // A run gets a single kind for all its jobs, so entries of another kind cannot stay. Files of
    // the same kind are added to those already there.
    if (kind != jobKind_) LogList->clear();
    jobKind_ = kind;
    if (jobKind_ == exi::kProjectListKind) {
        // A project list replaces the entries even if one was loaded before, and only the first
        // file chosen is read, one job per line. If it cannot be read, the list stays empty.
        LogList->clear();
        try {
            for (const auto& line : exi::LoadLines(Local(files.first()))) {
                LogList->addItem(FromLocal(line));
            }
        } catch (const exi::ExiError& error) {
            dialogs_.Error(this, FromLocal(error.what()));
        }
        return;
    }
    for (const QString& file : files)
        LogList->addItem(QFileInfo(file).absoluteFilePath());
}

// Takes all the files or none. If the first is of one format and the second of another, the
// message appears and the list is unchanged. A run in progress refuses them too, since its list is
// locked.
bool TMainForm::AddDroppedFiles(const QStringList& files) {
    if (files.isEmpty() || Running()) return false;
    const exi::Format* kind = nullptr;
    for (const QString& file : files) {
        const exi::Format* format = exi::FormatOfPath(Local(file));
        // Formats are compared by address, so files belong together only if they lead to the same
        // format entry.
        if (format == nullptr || (kind != nullptr && format != kind)) {
            dialogs_.Error(this, OneKindOnly());
            return false;
        }
        kind = format;
    }
    // kind is set by now: there was at least one file, and each one had a format.
    const int filterIndex = exi::FilterIndexOfKind(kind->kind);
    FollowWorkingDirectory(files.first());
    AddConfirmed(files, filterIndex);
    SetListButtons();
    return true;
}

bool TMainForm::AddCommandLineFiles(const QStringList& files) {
    // Absolute before the first one moves the working directory.
    QStringList absolute;
    for (const QString& file : files)
        absolute << QFileInfo(file).absoluteFilePath();
    return AddDroppedFiles(absolute);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == LogList->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // The enter event derives from the move event, so one cast serves both. A drag without
            // URLs, or during a run, falls through to the default handling.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (drag->mimeData()->hasUrls() && !Running()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList files;
            for (const QUrl& url : drop->mimeData()->urls()) {
                // Web addresses and the like are left out; if nothing remains, AddDroppedFiles
                // refuses the empty list.
                if (url.isLocalFile()) files << url.toLocalFile();
            }
            if (AddDroppedFiles(files)) drop->acceptProposedAction();
            // Reported as handled even when refused, so that the list does not process the drop
            // itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::BRemLogClick() {
    // Runs from the end, because taking a row shifts those after it: removing row 1 first would
    // turn row 2 into row 1, and the next step would miss it. takeItem hands the item over, so it
    // has to be deleted here.
    for (int i = LogList->count() - 1; i >= 0; --i) {
        if (LogList->item(i)->isSelected()) delete LogList->takeItem(i);
    }
    if (LogList->count() > 0) {
        // Current and selected alike, so that what the next Remove takes is what is shown.
        LogList->setCurrentRow(LogList->count() - 1, QItemSelectionModel::ClearAndSelect);
    } else {
        SetListButtons();
        LogList->setCurrentRow(-1);
    }
}

void TMainForm::BClearAllClick() {
    LogList->clear();
    SetListButtons();
}

void TMainForm::BSaveListClick() {
    auto chosen = dialogs_.SaveFile(this, "Select file...", "Project list files (*.lst)", "lst");
    if (!chosen) return;
    FollowWorkingDirectory(*chosen);
    exi::Lines lines;
    for (int i = 0; i < LogList->count(); ++i)
        lines.push_back(Local(LogList->item(i)->text()));
    try {
        exi::SaveLines(Local(*chosen), lines);
    } catch (const exi::ExiError& error) {
        dialogs_.Error(this, FromLocal(error.what()));
    }
}

void TMainForm::SaveLogClick() {
    auto chosen = dialogs_.SaveFile(this, "Select target...", "Text files (*.txt)", "txt");
    if (!chosen) return;
    FollowWorkingDirectory(*chosen);
    exi::Lines lines;
    for (const QString& line : Results->toPlainText().split('\n'))
        lines.push_back(Local(line));
    try {
        exi::SaveLines(Local(*chosen), lines);
    } catch (const exi::ExiError& error) {
        dialogs_.Error(this, FromLocal(error.what()));
        // The button stays enabled, so that the results can be saved elsewhere.
        return;
    }
    dialogs_.Information(this, QFileInfo(*chosen).fileName(), "Operation status");
    // Off once the results are saved; RunEnded enables it again when there is text to save.
    SaveLog->setEnabled(false);
}

// Only asks: the worker goes on until the engine notices the flag, and RunEnded then reports the
// stop. The button goes off because a second click would add nothing.
void TMainForm::StopClick() {
    stopRequest_.store(true);
    Stop->setEnabled(false);
}

void TMainForm::BExitClick() {
    close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Waits for the worker before the window goes, since the thread uses this object and its
    // session. The run's final call may still be queued; it finds the thread already joined and
    // returns.
    FormDestroy();
    event->accept();
}

void TMainForm::BProcessClick() {
    if (LogList->count() == 0 || Running()) return;
    Results->clear();
    QString target = QDir::currentPath();
    // Repeats until the target is an existing folder. Declining to create one leads back to the
    // chooser; cancelling the chooser or failing to create the folder ends the attempt.
    for (;;) {
        auto chosen = dialogs_.ChooseDirectory(this, target);
        if (!chosen) {
            RunEnded(exi::RunOutcome::kCompleted, {});
            return;
        }
        const QString absolute = QFileInfo(*chosen).absoluteFilePath();
        if (QFileInfo(absolute).isDir()) {
            target = TidyTarget(absolute);
            break;
        }
        if (!dialogs_.Confirm(this, kCreatePrompt + "\n" + absolute)) {
            target = NearestExistingFolder(absolute);  // back to the chooser, where it was
            continue;
        }
        if (!QDir().mkpath(absolute) || !QFileInfo(absolute).isDir()) {
            dialogs_.Error(this, FromLocal(exi::EFCreateError(Local(absolute)).what()));
            return;
        }
        target = TidyTarget(absolute);
        break;
    }
    // Makes the next run's chooser start in this folder.
    QDir::setCurrent(target);

    // The texts are copied here because the worker must not read the list widget.
    std::vector<std::string> jobs;
    for (int i = 0; i < LogList->count(); ++i)
        jobs.push_back(Local(LogList->item(i)->text()));
    // A stop asked for in an earlier run would otherwise still stand when this one begins.
    stopRequest_.store(false);
    // Used by the worker through the member, so it has to live until the thread is joined; the
    // final call resets it only after that.
    session_ = std::make_unique<exi::Session>(status_, &stopRequest_);
    session_->TargetDir = Local(target);
    session_->insertOptions = InsertOptions->Options();
    SetToolbarLocked(true);
    SaveLog->setEnabled(false);

    // Copied for the worker, so that it does not read the window's members while it runs.
    const exi::JobKind kind = jobKind_;
    const int filterIndex = filterIndex_;
    worker_ = std::thread([this, kind, filterIndex, jobs = std::move(jobs)]() mutable {
        exi::RunOutcome outcome = exi::RunOutcome::kCompleted;
        QString error;
        // An exception that left the thread's function would end the program. Its text is carried
        // to the window instead; an empty one is replaced, because RunEnded takes an empty error
        // for none.
        try {
            outcome = exi::RunJobs(*session_, kind, filterIndex, std::move(jobs));
        } catch (const std::exception& e) {
            error = FromLocal(e.what());
            if (error.isEmpty()) error = "Unknown error";
        }
        // Handed to the window's thread because a thread cannot join itself, and because RunEnded
        // works on widgets.
        QMetaObject::invokeMethod(
            this,
            [this, outcome, error] {
                if (!worker_.joinable()) return;  // the window closed and waited for the run
                worker_.join();
                session_.reset();
                RunEnded(outcome, error);
            },
            Qt::QueuedConnection);
    });
}

void TMainForm::ApplyStatus() {
    WindowStatus::State state = status_.Take();
    // A long name is cut in its middle, where the two ends stay readable, and never runs into
    // Extracted; the tip holds all of it.
    const int room = Extracted->x() - CurrentMessage->x() - 8;
    // The room is what lies between the two labels, less a gap of 8: with CurrentMessage at 12 and
    // Extracted at 334 it is 314 pixels.
    const QString shown =
        CurrentMessage->fontMetrics().elidedText(state.message, Qt::ElideMiddle, room);
    CurrentMessage->setText(shown);
    // A path comes first; without one, the full message is given only if it was cut, and otherwise
    // there is no tip.
    CurrentMessage->setToolTip(!state.path.isEmpty()    ? state.path
                               : shown != state.message ? state.message
                                                        : QString());
    CurrentMessage->adjustSize();
    Extracted->setText(state.extracted);
    FitLabel(Extracted, 57);
    Progress->setValue(state.progress);
    Total->setValue(state.total);
}

// Grows the label with its text but never below the minimum: a hint of 40 by 11 with a minimum of
// 57 gives 57 by 13, and one of 80 by 15 is taken as it is.
void TMainForm::FitLabel(QLabel* label, int minimumWidth) {
    const QSize hint = label->sizeHint();
    label->resize(std::max(minimumWidth, hint.width()), std::max(13, hint.height()));
}

void TMainForm::RunEnded(exi::RunOutcome outcome, const QString& error) {
    QCoreApplication::sendPostedEvents(this);  // the last status updates first
    ApplyStatus();
    SetToolbarLocked(false);
    Stop->setEnabled(false);
    // Read after the queued result lines have been delivered, so that the last of them count.
    SaveLog->setEnabled(!Results->toPlainText().isEmpty());
    if (!error.isEmpty()) {
        Results->appendPlainText(error);  // so that "Save results" keeps it
        SaveLog->setEnabled(true);
        dialogs_.Error(this, error);
    } else if (outcome == exi::RunOutcome::kStopped) {
        dialogs_.Information(this, "Operation stopped.", "Process status:");
    } else {
        dialogs_.Information(this, "Operation complete!", "Process status:");
    }
    // Comes last, once the message has been closed and the controls are unlocked, so that a
    // listener can start the next run.
    emit runFinished();
}

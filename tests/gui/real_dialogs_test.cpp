// The window with Qt's own dialogs, answered as a person would: through the filter box, the
// name box and the buttons of each dialog while it is open.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>

#include "main_form.hpp"
#include "test_support.hpp"

namespace {

using exi::test::ReadFile;
using exi::test::TempDir;
using exi::test::WriteFile;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Answers the modal dialogs that open, one step each, in order. A dialog that no step expects
// is rejected and noted, so that a wrong turn fails the test instead of hanging it.
class Answerer : public QObject {
  public:
    using Step = std::function<void(QWidget* dialog)>;

    // Timers keep firing inside the nested event loop that a modal dialog runs, so Poll can answer
    // a dialog while the call that opened it has not yet returned.
    Answerer() {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(10);
    }
    // Queue the steps before the call that opens the dialogs: a dialog that finds the queue empty
    // is rejected.
    void Then(Step step) { steps_.push_back(std::move(step)); }
    // Turns true once the last step has been taken from the queue, or when a failed check has
    // cleared it.
    bool Done() const { return steps_.empty(); }
    QStringList unexpected;

  private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // A dialog may still be open at the next tick after its step has run. Comparing with
        // handled_ keeps it from using up the step meant for the dialog after it.
        if (modal == nullptr || modal == handled_ || !modal->isVisible()) return;
        handled_ = modal;
        if (steps_.empty()) {
            // After a failed check the queue is empty on purpose, so dialogs that follow are
            // closed without being listed as unexpected.
            if (!QTest::currentTestFailed()) unexpected << modal->windowTitle();
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            return;
        }
        // The step is moved out first because pop_front destroys the element it was stored in.
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step(modal);
        // A failed check leaves the dialog open: close it and all that follow.
        if (QTest::currentTestFailed()) {
            // With the queue empty, Done() is true and Finish returns at once instead of waiting
            // out its 20 seconds.
            steps_.clear();
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        }
    }

    QTimer timer_;
    std::deque<Step> steps_;
    // The pointer clears itself when the dialog is destroyed, so a later dialog at the same
    // address still counts as new. The same object shown a second time would be skipped.
    QPointer<QWidget> handled_;
};

// Picks filter `index` (1-based) in the file dialog's filter box with the keyboard.
void PickFilter(QWidget* dialog, int index) {
    auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
    QVERIFY(combo != nullptr && combo->isVisible());
    // Home goes to the first entry whatever was selected before; each Down then moves one on. For
    // index 3 that is two Downs, ending at currentIndex 2.
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 1; i < index; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentIndex(), index - 1);
}

// Replaces whatever the name box holds, then confirms with Return, so no button has to be clicked.
void TypeNameAndReturn(QWidget* dialog, const QString& name) {
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(edit != nullptr);
    edit->clear();
    QTest::keyClicks(edit, name);
    QTest::keyClick(edit, Qt::Key_Return);
}

// The folder list as shown: Qt's list or its detail view, which share one selection.
QAbstractItemView* ShownView(QFileDialog& dialog) {
    // Both views exist in the dialog whichever mode is on, so visibility decides which one can
    // take mouse events.
    auto* list = dialog.findChild<QAbstractItemView*>("listView");
    return list->isVisible() ? list : dialog.findChild<QAbstractItemView*>("treeView");
}

// The box must hold the button asked for, since button() returns null for one it lacks.
void Press(QWidget* dialog, QMessageBox::StandardButton which) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    QVERIFY(box != nullptr);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

}  // namespace

class RealDialogsTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempDir> dir;
    // Declared before form, which is constructed from it, so it also outlives the form.
    QtDialogs dialogs;
    std::unique_ptr<TMainForm> form;
    QString oldCwd;

    QStringList Entries() const {
        QStringList items;
        for (int i = 0; i < form->LogList->count(); ++i)
            items << form->LogList->item(i)->text();
        return items;
    }
    // Waits until every step has run (the dialogs return before the clicks that opened them).
    static void Finish(Answerer& answerer) {
        // The wait runs the event loop, so the polling timer goes on working. A failing check
        // returns only from Finish; callers must test currentTestFailed() themselves before going
        // on.
        QTRY_VERIFY_WITH_TIMEOUT(answerer.Done(), 20000);
        QVERIFY2(answerer.unexpected.isEmpty(), qPrintable(answerer.unexpected.join(", ")));
    }

    QTemporaryDir settingsDir;

  private slots:
    void initTestCase() {
        // Settings of the tests' own, never the user's.
        QVERIFY(settingsDir.isValid());
        // The path applies only to QSettings objects created later, so it has to be set before
        // init() builds the first form.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QCoreApplication::setOrganizationName("exi-test");
    }
    void init() {
        oldCwd = QDir::currentPath();
        dir = std::make_unique<TempDir>();
        // The tests type bare names such as a.dat and expect them to resolve in this fresh folder.
        QDir::setCurrent(Q(dir->Path()));
        form = std::make_unique<TMainForm>(dialogs);
        form->show();
    }
    void cleanup() {
        form.reset();
        // Leave the temporary folder before it is deleted, and only after the form is gone.
        QDir::setCurrent(oldCwd);
        dir.reset();
    }

    void eachFilterOfTheAddDialogGivesItsKind() {
        for (const char* name : {"a.dat", "a.pak", "a.mip", "a.log"})
            WriteFile(*dir / name, "x");
        WriteFile(*dir / "a.lst", "/x/one.log\r\n/x/two.log\r\n");
        struct Case {
            int filterIndex;
            const char* file;
            exi::JobKind kind;
        };
        // DAT comes again after another filter: the dialog must find its label both times.
        const Case cases[] = {
            {1, "a.dat", exi::kDatKind}, {2, "a.pak", exi::kPakKind},
            {3, "a.mip", exi::kMipKind}, {4, "a.lst", exi::kProjectListKind},
            {5, "a.log", exi::kLogKind}, {1, "a.dat", exi::kDatKind},
        };
        // One-based, like filterIndex. The first dialog must offer filter 1; after that each must
        // offer the one picked before it, so the third case, which picks 3, has to open on 2.
        int shownBefore = 1;
        for (const Case& c : cases) {
            Answerer answerer;
            int offered = 0;
            answerer.Then([&](QWidget* dialog) {
                QCOMPARE(dialog->windowTitle(), QString("Select file..."));
                // Read before PickFilter changes the box.
                offered = dialog->findChild<QComboBox*>("fileTypeCombo")->currentIndex() + 1;
                PickFilter(dialog, c.filterIndex);
                TypeNameAndReturn(dialog, c.file);
            });
            form->BAddLogClick();
            Finish(answerer);
            if (QTest::currentTestFailed()) return;
            QCOMPARE(offered, shownBefore);  // the dialog keeps the last filter
            QCOMPARE(form->JobKind(), c.kind);
            QCOMPARE(form->FilterIndex(), c.filterIndex);
            // A project list is replaced by the paths it names, without their line ends; another
            // kind of file is entered under its own path.
            const QStringList expected = c.kind == exi::kProjectListKind
                                             ? QStringList({"/x/one.log", "/x/two.log"})
                                             : QStringList({Q(*dir / c.file)});
            QCOMPARE(Entries(), expected);
            shownBefore = c.filterIndex;
        }
    }

    void aDatExtractionThroughTheDialogs() {
        WriteFile(*dir / "sounds.dat",
                  exi::test::BuildDat({{"intro.wav", "RIFF"}, {"readme.txt", "hello"}}));
        // Four dialogs are expected in this order: the source file, the target folder, the prompt
        // to create it, and the closing message.
        Answerer answerer;
        answerer.Then([](QWidget* dialog) {
            PickFilter(dialog, 1);
            TypeNameAndReturn(dialog, "sounds.dat");
        });
        answerer.Then([&](QWidget* dialog) {
            auto* chooser = qobject_cast<TargetDirectoryDialog*>(dialog);
            QVERIFY(chooser != nullptr);
            // The chooser must start in the folder of the source, which is why the bare name "out"
            // ends up beside sounds.dat.
            QCOMPARE(chooser->directory().absolutePath(), Q(dir->Path()));
            TypeNameAndReturn(dialog, "out");
        });
        answerer.Then([&](QWidget* dialog) {
            QCOMPARE(qobject_cast<QMessageBox*>(dialog)->text(),
                     TMainForm::kCreatePrompt + "\n" + Q(*dir / "out"));
            Press(dialog, QMessageBox::Yes);
        });
        answerer.Then([](QWidget* dialog) {
            QCOMPARE(dialog->windowTitle(), QString("Process status:"));
            QCOMPARE(qobject_cast<QMessageBox*>(dialog)->text(), QString("Operation complete!"));
            Press(dialog, QMessageBox::Ok);
        });
        // Connected before the click, so that a run which ends during the click is counted too.
        QSignalSpy finished(form.get(), &TMainForm::runFinished);
        form->BAddLogClick();
        form->BProcessClick();
        // The count is looked at first because wait() only notices a signal emitted after it is
        // called.
        QVERIFY(finished.size() == 1 || finished.wait(20000));
        Finish(answerer);
        if (QTest::currentTestFailed()) return;
        const std::string out = *dir / "out";
        QCOMPARE(Q(ReadFile(out + "/WAV/intro.wav")), QString("RIFF"));
        QCOMPARE(Q(ReadFile(out + "/TXT/readme.txt")), QString("hello"));
        // The log holds two header lines, then the written files in archive order, with CRLF line
        // ends.
        QCOMPARE(Q(ReadFile(out + "/result.log")),
                 Q(exi::test::Crlf({"#Format: DAT", "#Source: " + (*dir / "sounds.dat"),
                                    out + "/WAV/intro.wav", out + "/TXT/readme.txt"})));
    }

    // What Select takes, by what the user did in the chooser.
    void targetChooserTakesWhatIsShownTypedOrHighlighted() {
        // The start folder holds exactly one entry, so row 0 is "inner" in the cases below.
        QDir().mkpath(Q(*dir / "inner/deeper"));
        struct Case {
            const char* what;
            std::function<void(TargetDirectoryDialog&)> act;
            std::string expected;
        };
        const std::string base = dir->Path();
        const Case cases[] = {
            {"nothing", [](TargetDirectoryDialog&) {}, base},
            {"a new name", [](auto& d) { TypeNameAndReturn(&d, "new"); }, base + "/new"},
            {"a relative path", [](auto& d) { TypeNameAndReturn(&d, "a/b"); }, base + "/a/b"},
            {"an absolute path", [](auto& d) { TypeNameAndReturn(&d, "/tmp/x"); }, "/tmp/x"},
            {"an existing name", [](auto& d) { TypeNameAndReturn(&d, "inner"); }, base + "/inner"},
            {"entered a folder",
             [&](auto& d) {
                 QAbstractItemView* view = ShownView(d);
                 // The file system model fills in the background; until the row is there, index(0,
                 // 0) is not valid.
                 QTRY_VERIFY(view->model()->rowCount(view->rootIndex()) == 1);
                 // visualRect is in viewport coordinates, so the clicks go to the viewport and not
                 // to the view.
                 const QRect item = view->visualRect(view->model()->index(0, 0, view->rootIndex()));
                 view->setFocus();  // as the click of a person gives it
                 QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
                 QCOMPARE(d.template findChild<QLineEdit*>("fileNameEdit")->text(),
                          QString("inner"));
                 QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, item.center());
                 QTRY_COMPARE(d.directory().absolutePath(), Q(base + "/inner"));
                 // Entering the folder empties the name box, so Select now has to take the folder
                 // shown.
                 QCOMPARE(d.template findChild<QLineEdit*>("fileNameEdit")->text(), QString());
                 QTest::mouseClick(d.SelectButton(), Qt::LeftButton);
             },
             base + "/inner"},
            {"highlighted a folder",
             [&](auto& d) {
                 auto* view = d.template findChild<QListView*>("listView");
                 QTRY_VERIFY(view->model()->rowCount(view->rootIndex()) == 1);
                 // Selecting through the model sends no click, and the name box is cleared
                 // afterwards, so only the highlight can lead to "inner".
                 view->selectionModel()->select(
                     view->model()->index(0, 0, view->rootIndex()),
                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                 d.template findChild<QLineEdit*>("fileNameEdit")->clear();
                 QTest::mouseClick(d.SelectButton(), Qt::LeftButton);
             },
             base + "/inner"},
        };
        for (const Case& c : cases) {
            TargetDirectoryDialog chooser(form.get(), Q(base));
            chooser.show();
            QVERIFY(QTest::qWaitForWindowExposed(&chooser));
            QCOMPARE(chooser.directory().absolutePath(), Q(base));  // inside, not beside it
            QCOMPARE(chooser.SelectButton()->text(), QString("Select"));
            QVERIFY(!chooser.findChild<QComboBox*>("fileTypeCombo")->isVisible());
            c.act(chooser);
            // Return or a click on Select has already closed the chooser in the other cases;
            // "nothing" leaves it open and is confirmed here.
            if (chooser.isVisible()) QTest::mouseClick(chooser.SelectButton(), Qt::LeftButton);
            QCOMPARE(chooser.result(), int(QDialog::Accepted));
            // The message names the case, since the loop shares one line for them.
            QVERIFY2(chooser.Chosen() == Q(c.expected), c.what);
        }
        TargetDirectoryDialog shown(form.get(), Q(base));
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        auto* view = shown.findChild<QListView*>("listView");
        QTRY_VERIFY(view->model()->rowCount(view->rootIndex()) == 1);
        shown.selectFile(Q(base + "/inner"));
        QCOMPARE(shown.SelectButton()->text(), QString("Select"));  // not "Open"
        QVERIFY(shown.SelectButton()->isEnabled());
        QDir().mkpath(Q(std::string(EXI_SCREENSHOT_DIR)));
        QVERIFY(shown.grab().save(Q(std::string(EXI_SCREENSHOT_DIR) + "/target-chooser.png")));
    }

    void closingTheWindowEndsTheProgram() {
        // A process of its own is needed to see that the program really exits, and with which
        // code.
        QProcess gui;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("EXI_GUI_TEST_CLOSE", "1");
        // A leak report would change the exit code and fail the last check.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        gui.setProcessEnvironment(env);
        gui.start(EXI_GUI_BINARY, {});
        QVERIFY(gui.waitForStarted(10000));
        const bool ended = gui.waitForFinished(20000);
        // Killed before the check, because a failing QVERIFY2 leaves the function at once.
        if (!ended) gui.kill();
        QVERIFY2(ended, "exi-gui kept running after its window closed");
        // Checked first, as the exit code means nothing after a crash.
        QCOMPARE(gui.exitStatus(), QProcess::NormalExit);
        QCOMPARE(gui.exitCode(), 0);
    }
};

// Creates the QApplication and runs the private slots. The moc output is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(RealDialogsTest)
#include "real_dialogs_test.moc"

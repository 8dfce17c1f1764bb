/*
 * Drives the main window as a user would, by calling its click handlers, and checks its widgets,
 * its settings and the files its runs write. Dialogs are answered from queues filled beforehand,
 * so no test waits for a person. Each test gets a new window, a new temporary folder and cleared
 * settings, and the working directory is put back afterwards because adding files and running jobs
 * move it. Runs work on a thread of their own and report through a status object, whose signals
 * the tests use to wait for the end or to act at an exact moment in the middle. Extraction tests
 * often feed the log they produced back into the window, so both directions are checked together.
 */
#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <thread>

#include "dat.hpp"
#include "main_form.hpp"
#include "pak.hpp"
#include "pak_decoder.hpp"
#include "test_support.hpp"
#include "tga_file.hpp"

namespace {

using exi::test::ReadFile;
using exi::test::TempDir;
using exi::test::WriteFile;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Answers every dialog from a script and records every box shown.
class ScriptedDialogs : public Dialogs {
  public:
    // Answers are used from the front, one for each dialog. A queue that has run out answers as if
    // the user had cancelled, so a test queues only the answers it wants confirmed.
    std::deque<std::optional<OpenResult>> opens;
    std::deque<std::optional<QString>> saves;
    std::deque<std::optional<QString>> directories;
    std::deque<bool> confirms;
    QStringList directoryStarts;
    QStringList prompts;
    QList<QPair<QString, QString>> informations;  // text, caption
    QStringList errors;
    QStringList openTitles;
    QList<int> openFilterIndices;

    std::optional<OpenResult> OpenFiles(QWidget*, const QString& title, const QStringList& filters,
                                        int filterIndex) override {
        openTitles << title;
        openFilterIndices << filterIndex;
        // Called from inside the form, where a failed QCOMPARE would only return from this method
        // and let the form carry on. qFatal ends the program at once instead.
        if (filters != TMainForm::kAddFilters) qFatal("unexpected filters");
        return Next(opens);
    }
    std::optional<QString> SaveFile(QWidget*, const QString&, const QString&,
                                    const QString&) override {
        return Next(saves);
    }
    std::optional<QString> ChooseDirectory(QWidget*, const QString& start) override {
        directoryStarts << start;
        return Next(directories);
    }
    bool Confirm(QWidget*, const QString& text) override {
        // The prompt must be the fixed question, a line break and an absolute path. A form that
        // passed on a relative path would stop here.
        if (!text.startsWith(TMainForm::kCreatePrompt + "\n/")) qFatal("unexpected prompt");
        prompts << text;
        // Without a scripted answer the reply is No, so a test that needs a folder created must
        // queue true first.
        return confirms.empty() ? false : Take(confirms);
    }
    void Information(QWidget*, const QString& text, const QString& caption) override {
        informations.append({text, caption});
    }
    void Error(QWidget*, const QString& text) override { errors << text; }

  private:
    // The queue must not be empty, since front and pop_front on an empty deque are undefined; both
    // callers check first. The value is copied out before its element is removed.
    template <typename T>
    static T Take(std::deque<T>& q) {
        T v = q.front();
        q.pop_front();
        return v;
    }
    template <typename T>
    static std::optional<T> Next(std::deque<std::optional<T>>& q) {
        if (q.empty()) return std::nullopt;
        return Take(q);
    }
};

}  // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after it, and
// initTestCase once at the start. The helpers therefore stand in the plain private section, where
// they are not taken for tests.
class MainFormTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<TempDir> dir;
    // The form is built on these dialogs and must be gone before they are. Members are destroyed
    // in reverse order, which keeps that true if the object goes away with a form still open.
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<TMainForm> form;
    QString oldCwd;

    QStringList Entries() const {
        QStringList items;
        for (int i = 0; i < form->LogList->count(); ++i)
            items << form->LogList->item(i)->text();
        return items;
    }
    // Four buttons depend on the list in the same way, so one result stands for all of them. If
    // they differ there is no meaningful answer and the program ends.
    bool ListButtons() const {
        bool on = form->BSaveList->isEnabled();
        if (form->BRemLog->isEnabled() != on || form->BClearAll->isEnabled() != on ||
            form->BProcess->isEnabled() != on) {
            qFatal("list buttons disagree");
        }
        return on;
    }
    // Goes through the real dialog path: the answer is queued, then the click takes it. Filter
    // indices count from 1; the tests use 1 for DAT, 2 for PAK, 4 for a project list and 5 for
    // logs.
    void Add(int filterIndex, const QStringList& files) {
        dialogs->opens.push_back(Dialogs::OpenResult{files, filterIndex});
        form->BAddLogClick();
    }
    std::string Dat(const std::string& name, std::vector<exi::test::DatMember> members) {
        WriteFile(*dir / name, exi::test::BuildDat(members));
        return *dir / name;
    }
    void RunInto(const QString& target) {
        // The spy has to exist before the click, because a cancelled run emits runFinished inside
        // the click itself. In that case the wait is skipped, as no second signal would come;
        // otherwise the event loop turns for up to 20 seconds.
        QSignalSpy finished(form.get(), &TMainForm::runFinished);
        dialogs->directories.push_back(target);
        form->BProcessClick();
        if (finished.isEmpty()) QVERIFY(finished.wait(20000));
    }

    QTemporaryDir settingsDir;

    // Both actions are looked up again on each call, so they stay right when a test replaces the
    // form.
    QAction* OnlyChanged() const { return form->InsertOptions->Entries().value(0); }
    QAction* Pack() const { return form->InsertOptions->Entries().value(1); }

  private slots:
    void initTestCase() {
        // Settings of the tests' own, never the user's.
        QVERIFY(settingsDir.isValid());
        // The path must be set before the first QSettings object is made. The organization name is
        // needed too, since the settings are opened without arguments.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QCoreApplication::setOrganizationName("exi-test");
    }
    void init() {
        oldCwd = QDir::currentPath();
        // Clears what an earlier test left behind, and must come before the form is made, because
        // the form takes its remembered options from the settings when it is built.
        QSettings().clear();
        dir = std::make_unique<TempDir>();
        dialogs = std::make_unique<ScriptedDialogs>();
        form = std::make_unique<TMainForm>(*dialogs);
        form->show();
    }
    void cleanup() {
        // The form goes first, while its dialogs and folder still exist. The working directory is
        // moved away before the folder is deleted, since some systems refuse to delete the current
        // directory.
        form.reset();
        QDir::setCurrent(oldCwd);
        dir.reset();
    }

    void controlsStandWhereTheLayoutPutsThem() {
        QCOMPARE(form->windowTitle(), QString("Extract\\Insert Tool"));
        QCOMPARE(form->size(), QSize(688, 464));
        QVERIFY(form->windowFlags() & Qt::Tool);
        // Each rectangle is relative to the widget's parent, so those starting at y = 10, 32 and
        // 48 are inside the group box. The four outer ones fill the window from top to bottom: 26
        // + 189 = 215, 215 + 183 = 398, 398 + 66 = 464.
        const QList<QPair<QWidget*, QRect>> geometry = {
            {form->ToolBar1, {0, 0, 688, 26}},   {form->LogList, {0, 26, 688, 189}},
            {form->Results, {0, 215, 688, 183}}, {form->GroupBox1, {0, 398, 688, 66}},
            {form->SaveLog, {506, 10, 105, 19}}, {form->Stop, {612, 10, 71, 19}},
            {form->Progress, {12, 32, 671, 13}}, {form->Total, {12, 48, 671, 13}},
        };
        for (const auto& [widget, rect] : geometry)
            QCOMPARE(widget->geometry(), rect);
        QCOMPARE(form->CurrentMessage->pos(), QPoint(12, 16));
        // At least the size given, and never narrower than its text.
        QCOMPARE(form->Extracted->pos(), QPoint(334, 14));
        QVERIFY(form->Extracted->width() >= 57 && form->Extracted->height() >= 13);
        QVERIFY(form->Extracted->width() >=
                form->Extracted->fontMetrics().horizontalAdvance("Extracted: 0"));
        QVERIFY(form->Extracted->geometry().right() < form->SaveLog->x());
        // Buttons that look like buttons.
        QVERIFY(!form->SaveLog->isFlat() && !form->Stop->isFlat());
        // The window is the program: closing it quits, tool window or not.
        QVERIFY(form->testAttribute(Qt::WA_QuitOnClose));
        const QList<QToolButton*> order = {form->BAddLog,   form->BSaveList, form->BRemLog,
                                           form->BClearAll, form->BProcess,  form->BExit};
        for (int i = 0; i < order.size(); ++i) {
            QCOMPARE(order[i]->x(), 23 * i);
            QVERIFY(!order[i]->toolTip().isEmpty());
            QCOMPARE(order[i]->iconSize(), QSize(16, 16));
        }
        QCOMPARE(form->GroupBox1->title(), QString(" Process "));
        QCOMPARE(form->Extracted->text(), QString("Extracted: 0"));
        QCOMPARE(form->SaveLog->text(), QString("Save results"));
        QCOMPARE(form->LogList->selectionMode(), QAbstractItemView::ExtendedSelection);
        // A row has a height only when there is an item, so one is put in directly, bypassing the
        // dialog, and taken out again before the enabled states are checked.
        form->LogList->addItem("/x/a.dat");
        QCOMPARE(form->LogList->visualItemRect(form->LogList->item(0)).height(), 13);
        form->LogList->clear();
        QVERIFY(!form->Results->isReadOnly());
        QVERIFY(form->BAddLog->isEnabled() && form->BExit->isEnabled());
        QVERIFY(!ListButtons() && !form->SaveLog->isEnabled() && !form->Stop->isEnabled());
        QCOMPARE(form->JobKind(), exi::kNoJobKind);
    }

    void addRemoveClearFollowTheEnablingRules() {
        const QString a = Q(*dir / "a.dat"), b = Q(*dir / "b.dat"), p = Q(*dir / "p.pak");
        Add(1, {a, b});
        QCOMPARE(Entries(), QStringList({a, b}));
        QVERIFY(ListButtons());
        QCOMPARE(form->JobKind(), exi::kDatKind);
        QCOMPARE(QDir::currentPath(), Q(dir->Path()));  // follows the confirmed dialog

        form->BAddLogClick();  // cancelled: unchanged, and the dialog kept its filter
        QCOMPARE(Entries(), QStringList({a, b}));
        QVERIFY(ListButtons());
        // The same file may be listed twice; adding does not look for duplicates.
        Add(1, {a});
        QCOMPARE(Entries(), QStringList({a, b, a}));
        // These are the indices handed to the dialog on opening, not the ones chosen in it. The
        // third is still 1 because the cancelled second dialog left the filter alone.
        QCOMPARE(dialogs->openFilterIndices, QList<int>({1, 1, 1}));
        QCOMPARE(dialogs->openTitles.first(), QString("Select file..."));

        Add(2, {p});  // another filter starts a new list
        QCOMPARE(Entries(), QStringList({p}));
        QCOMPARE(form->JobKind(), exi::kPakKind);
        QCOMPARE(form->FilterIndex(), 2);

        // The same filter appends, and the filter decides the kind rather than the extension: the
        // .dat names join the PAK list, giving p, a, b. Removing the first two then leaves b.
        Add(2, {a, b});
        form->LogList->item(0)->setSelected(true);
        form->LogList->item(1)->setSelected(true);
        form->BRemLogClick();
        QCOMPARE(Entries(), QStringList({b}));
        QCOMPARE(form->LogList->currentRow(), 0);
        Add(2, {p, a});
        // Nothing selected, with the last entry current already (as after a removal, or a
        // Ctrl+click that unselected it): nothing removed, the last one current and selected.
        form->LogList->setCurrentRow(2, QItemSelectionModel::NoUpdate);
        form->LogList->clearSelection();
        form->BRemLogClick();
        QCOMPARE(Entries(), QStringList({b, p, a}));
        QCOMPARE(form->LogList->currentRow(), 2);
        QCOMPARE(form->LogList->selectedItems(), QList<QListWidgetItem*>({form->LogList->item(2)}));
        form->BRemLogClick();  // and what is shown selected is what goes next
        QCOMPARE(Entries(), QStringList({b, p}));
        form->LogList->selectAll();
        form->BRemLogClick();
        QVERIFY(!ListButtons());
        // An empty list has no current row, which Qt reports as -1.
        QCOMPARE(form->LogList->currentRow(), -1);

        Add(2, {p});
        form->BClearAllClick();
        QVERIFY(Entries().isEmpty());
        QVERIFY(!ListButtons());
        QCOMPARE(form->JobKind(), exi::kPakKind);  // kept by clear
        // Cancelling on an empty list must not enable the buttons.
        form->BAddLogClick();
        QVERIFY(!ListButtons());
    }

    void projectListReplacesTheList() {
        // The blank line in the middle is kept as an entry of its own, while the line end at the
        // very end does not add a fourth.
        WriteFile(*dir / "p.lst", "/x/a.log\r\n\r\n/x/b.log\r\n");
        Add(5, {Q(*dir / "one.log")});
        Add(4, {Q(*dir / "p.lst")});
        QCOMPARE(Entries(), QStringList({"/x/a.log", "", "/x/b.log"}));
        Add(4, {Q(*dir / "p.lst")});  // always replaces, also the same kind
        QCOMPARE(Entries().size(), 3);
        QCOMPARE(form->JobKind(), exi::kProjectListKind);
    }

    void savedListIsAProjectList() {
        Add(1, {Q(*dir / "a.dat"), Q(*dir / "b.dat")});
        dialogs->saves.push_back(Q(*dir / "list.lst"));
        form->BSaveListClick();
        QCOMPARE(Q(ReadFile(*dir / "list.lst")),
                 Q(exi::test::Crlf({*dir / "a.dat", *dir / "b.dat"})));
    }

    void fileProgressIsSetOnlyWhenItChanges() {
        // Every setting of a bar reaches the window as one update; a step that gives the
        // position already shown must send none.
        QSignalSpy updates(&form->Status(), &WindowStatus::stateChanged);
        // The bar shows whole percents rounded down: 1 of 3 gives 33 and 2 of 3 gives 66. Events
        // are processed after each step, so an update belonging to one step cannot be counted with
        // the next.
        QList<int> seen;
        QList<qsizetype> updatesSeen;
        for (int done : {0, 0, 1, 1, 2, 2}) {
            form->Status().StepFileProgress(static_cast<std::uint64_t>(done), 3);
            QCoreApplication::processEvents();
            seen << form->Progress->value();
            updatesSeen << updates.size();
        }
        QCOMPARE(seen, QList<int>({0, 0, 33, 33, 66, 66}));
        QCOMPARE(updatesSeen, QList<qsizetype>({0, 0, 1, 1, 2, 2}));
    }

    void aLongNameIsCutInTheMiddleWithThePathAsItsTip() {
        const QString path = "/data/" + QString(40, 'd') + "/" + QString(120, 'n') + "_end.dat";
        form->Status().ShowProcessing(path.toStdString());
        QCoreApplication::processEvents();
        const QString shown = form->CurrentMessage->text();
        QVERIFY(shown.startsWith("Processing nnn") && shown.endsWith("_end.dat..."));
        QVERIFY(shown.contains(QChar(0x2026)));  // the ellipsis
        // The right edge of the cut text must stay left of the counter, however long the name is.
        QVERIFY(form->CurrentMessage->geometry().right() < form->Extracted->x());
        QCOMPARE(form->CurrentMessage->toolTip(), path);
        form->Status().ShowExtractedCount(0);
        QCoreApplication::processEvents();
        // Saving an image does not create its folder. mkpath does, and also succeeds when the
        // folder is already there.
        QDir().mkpath(Q(std::string(EXI_SCREENSHOT_DIR)));
        QVERIFY(form->grab().save(Q(std::string(EXI_SCREENSHOT_DIR) + "/long-name.png")));
        form->Status().ShowProcessing("/in/short.dat");
        QCoreApplication::processEvents();
        QCOMPARE(form->CurrentMessage->text(), QString("Processing short.dat..."));
        QCOMPARE(form->CurrentMessage->toolTip(), QString("/in/short.dat"));
        // An empty message has to take the tip away too, or the path of the last file would remain
        // on a blank label.
        form->Status().SetCurrentMessage("");
        QCoreApplication::processEvents();
        QCOMPARE(form->CurrentMessage->toolTip(), QString());
    }

    // A refused index must leave everything as it was: after both attempts the list, the job kind
    // and the filter are still those of the first add.
    void aFilterIndexNoFormatHasIsRefusedLoudly() {
        Add(1, {Q(*dir / "a.dat")});
        Add(0, {Q(*dir / "b.pak")});
        Add(6, {Q(*dir / "b.pak")});
        QCOMPARE(dialogs->errors, QStringList({"Internal error: no add filter has index 0",
                                               "Internal error: no add filter has index 6"}));
        QCOMPARE(Entries(), QStringList({Q(*dir / "a.dat")}));
        QCOMPARE(form->JobKind(), exi::kDatKind);
        QCOMPARE(form->FilterIndex(), 1);
    }

    void replayThatPatchesASetListsItsUndoFile() {
        const std::string set = *dir / "s.mip";
        WriteFile(set, exi::test::BuildMip({{1, 1, "rgba"}}));
        targa::Bitmap white;
        white.SetSize(1, 1);
        // One pixel of four bytes, all different from the "rgba" in the set, so the replay has a
        // real change to make.
        std::fill(white.Data(), white.Data() + 4, std::uint8_t{0xFF});
        exi::WriteTgaFile(*dir / "s_00.tga", white);
        WriteFile(*dir / "s.log",
                  exi::test::Crlf({"#Format: MIP", "#Source: " + set, *dir / "s_00.tga"}));
        Add(5, {Q(*dir / "s.log")});
        // The chosen folder does not exist, so the run asks whether to create it. The set is
        // nevertheless patched where it stands, and its undo file appears beside it, not in that
        // folder.
        dialogs->confirms.push_back(true);
        RunInto(Q(*dir / "new"));
        QCOMPARE(form->Results->toPlainText(),
                 Q("Undo: " + set + ".undo holds the old pixels of " + set + "; exi undo " + set +
                   " restores them.\ns.mip: 1 replaced, 0 kept"));
        QVERIFY(exi::test::Exists(set + ".undo"));
    }

    void extractionRunWritesTheLogAndResetsTheStatus() {
        const std::string a = Dat("a.dat", {{"readme.txt", "one"}, {"x.wav", "ww"}});
        const std::string b = Dat("b.dat", {{"README.TXT", "two"}});
        Add(1, {Q(a), Q(b)});
        // Takes one scripted folder and no confirmation: the question is answered No, the chooser
        // opens a second time, finds its queue empty and counts as cancelled. That explains one
        // prompt but two recorded starts.
        RunInto(Q(*dir / "out/sub"));  // does not exist yet: No, back to the chooser, cancelled
        QVERIFY(!exi::test::Exists(*dir / "out"));
        QCOMPARE(dialogs->prompts,
                 QStringList({TMainForm::kCreatePrompt + "\n" + Q(*dir / "out/sub")}));
        QCOMPARE(dialogs->directoryStarts.size(), 2);
        QCOMPARE(dialogs->directoryStarts.last(), Q(dir->Path()));  // where it left off
        dialogs->confirms.push_back(true);
        RunInto(Q(*dir / "out"));
        QCOMPARE(dialogs->directoryStarts.last(), Q(dir->Path()));
        const std::string out = *dir / "out";
        // Members are sorted into folders named after their extension in capitals. README.TXT from
        // the second archive collides with readme.txt although the case differs, so it is written
        // as readme_0000.txt, and the log records the name actually used.
        QCOMPARE(Q(ReadFile(out + "/result.log")),
                 Q(exi::test::Crlf({"#Format: DAT", "#Source: " + a, out + "/TXT/readme.txt",
                                    out + "/WAV/x.wav", "#Format: DAT", "#Source: " + b,
                                    out + "/TXT/readme_0000.txt"})));
        QCOMPARE(dialogs->informations.last(),
                 qMakePair(QString("Operation complete!"), QString("Process status:")));
        QCOMPARE(form->CurrentMessage->text(), QString());
        QCOMPARE(form->Extracted->text(), QString());
        QCOMPARE(form->Progress->value(), 0);
        QCOMPARE(form->Total->value(), 0);
        // "one", "ww" and "two" make 3 + 2 + 3 = 8 bytes.
        QCOMPARE(form->Results->toPlainText(), QString("Total 8 bytes extracted."));
        QVERIFY(form->SaveLog->isEnabled() && !form->Stop->isEnabled() && ListButtons());
        QCOMPARE(QDir::currentPath(), Q(out));
        QDir().mkpath(Q(std::string(EXI_SCREENSHOT_DIR)));
        QVERIFY(form->grab().save(Q(std::string(EXI_SCREENSHOT_DIR) + "/main-window.png")));

        // Save the results pane as plain text.
        dialogs->saves.push_back(Q(*dir / "results.txt"));
        form->SaveLogClick();
        QCOMPARE(Q(ReadFile(*dir / "results.txt")), QString("Total 8 bytes extracted.\r\n"));
        QCOMPARE(dialogs->informations.last(),
                 qMakePair(QString("results.txt"), QString("Operation status")));
        // Once saved, the same results cannot be saved again until there is something new to save.
        QVERIFY(!form->SaveLog->isEnabled());

        // And the log back, into another folder: the archives are rebuilt there.
        WriteFile(out + "/TXT/readme.txt", "edited");
        // The log names the extracted files, so the edited readme.txt is picked up from there,
        // while x.wav goes back as it was. Only an extraction writes a log, which is why the new
        // folder must have none.
        Add(5, {Q(out + "/result.log")});
        dialogs->confirms.push_back(true);
        RunInto(Q(*dir / "new"));
        QCOMPARE(Q(ReadFile(*dir / "new/a.dat")),
                 Q(exi::test::BuildDat({{"readme.txt", "edited"}, {"x.wav", "ww"}})));
        QVERIFY(!exi::test::Exists(*dir / "new/result.log"));
        QCOMPARE(dialogs->informations.last().first, QString("Operation complete!"));
    }

    void insertOptionsAreADropDownAfterExit() {
        QCOMPARE(form->BInsertOptions->parentWidget(), form->ToolBar1);
        // QRect::right() is the last column inside the rectangle, x + width - 1, so the 1 is
        // needed to reach the neighbour's left edge.
        QCOMPARE(form->BInsertOptions->x(), form->BExit->geometry().right() + 1);
        QVERIFY(form->BInsertOptions->geometry().right() < form->ToolBar1->width());
        QCOMPARE(form->BInsertOptions->popupMode(), QToolButton::InstantPopup);
        QCOMPARE(form->BInsertOptions->menu(), form->InsertOptions);
        QVERIFY(!form->BInsertOptions->toolTip().isEmpty());
        QVERIFY(form->InsertOptions->toolTipsVisible());
        QCOMPARE(form->InsertOptions->Entries().size(), 2);
        QCOMPARE(OnlyChanged()->text(), QString("Only changed members"));
        QVERIFY(OnlyChanged()->isCheckable() && !OnlyChanged()->isChecked());
        QVERIFY(OnlyChanged()->toolTip().contains("packed member stays packed"));
        QVERIFY(!form->InsertOptions->Options().onlyChanged);
        // The drop-down opens under its button.
        QTimer::singleShot(0, form->InsertOptions, [this] {
            QTRY_VERIFY(form->InsertOptions->isVisible());
            QDir().mkpath(Q(std::string(EXI_SCREENSHOT_DIR)));
            form->grab().save(Q(std::string(EXI_SCREENSHOT_DIR) + "/insert-options.png"));
            form->InsertOptions->grab().save(
                Q(std::string(EXI_SCREENSHOT_DIR) + "/insert-options-menu.png"));
            form->InsertOptions->close();
        });
        form->BInsertOptions->showMenu();
        // Triggering a checkable action flips it, as a click would. The options are read back as
        // well, to show that they follow the check mark.
        OnlyChanged()->trigger();
        QVERIFY(OnlyChanged()->isChecked() && form->InsertOptions->Options().onlyChanged);

        QCOMPARE(Pack()->text(), QString("Pack replaced members"));
        QVERIFY(Pack()->isCheckable() && !Pack()->isChecked());
        QVERIFY(Pack()->toolTip().contains("packed again"));
        QVERIFY(!form->InsertOptions->Options().pack);
        Pack()->trigger();
        QVERIFY(form->InsertOptions->Options().pack && form->InsertOptions->Options().onlyChanged);
        Pack()->trigger();
        QVERIFY(!form->InsertOptions->Options().pack);
    }

    // An edited packed member goes back packed with the option, plain without it.
    void replayWithPackPacksEditedMembersAgain() {
        const std::string pak = *dir / "d.pak";
        // Longer than the original 20,000 bytes and made from another seed, so neither the old
        // size nor the old packed data could pass for the result.
        const exi::test::Bytes edited = exi::test::TextLike(30000, 9);
        WriteFile(pak, exi::test::BuildPak(
                           {exi::test::PackedMember("t.txt", exi::test::TextLike(20000, 3)),
                            {"p.bin", "plain"}}));
        Add(2, {Q(pak)});
        // The folders are made beforehand, so these runs never ask to create one and no
        // confirmation has to be queued.
        QVERIFY(QDir().mkpath(Q(*dir / "out")) && QDir().mkpath(Q(*dir / "new")) &&
                QDir().mkpath(Q(*dir / "new2")));
        RunInto(Q(*dir / "out"));
        // The members of a PAK are extracted into a folder named after the archive, with the
        // extension folders below it.
        WriteFile(*dir / "out/d.pak/TXT/t.txt", edited);
        Add(5, {Q(*dir / "out/result.log")});
        Pack()->trigger();
        RunInto(Q(*dir / "new"));
        QCOMPARE(dialogs->informations.last().first, QString("Operation complete!"));
        const exi::test::Bytes packed = ReadFile(*dir / "new/d.pak");
        // t.txt first: its PackedSize in the first record, after MemberCount.
        const std::uint32_t dirOffset = exi::test::U32At(packed, packed.size() - 4);
        // From the directory's start, 4 bytes skip the count and 8 more reach the packed size in
        // the first record; the unpacked size is 4 bytes before it. A packed size of 0 would mean
        // that the member was stored plain.
        const std::uint32_t packedSize = exi::test::U32At(packed, dirOffset + 4 + 8);
        QVERIFY(packedSize > 0 && packedSize < edited.size());
        QCOMPARE(exi::test::U32At(packed, dirOffset + 4 + 4), std::uint32_t(edited.size()));
        exi::MemoryBuffer unpacked;
        // The first member's data starts at byte 0 of the archive, so the packed bytes are read
        // from the very beginning.
        exi::DecompressPak(reinterpret_cast<const std::uint8_t*>(packed.data()), packedSize,
                           unpacked);
        QCOMPARE(
            Q(exi::test::Bytes(reinterpret_cast<const char*>(unpacked.Data()), unpacked.Size())),
            Q(edited));

        Pack()->trigger();  // off: stored plain
        RunInto(Q(*dir / "new2"));
        // With the option off the result must equal an archive built from plain members, byte for
        // byte, so no trace of the former packing may remain.
        QCOMPARE(Q(ReadFile(*dir / "new2/d.pak")),
                 Q(exi::test::BuildPak({{"t.txt", edited}, {"p.bin", "plain"}})));
    }

    void insertOptionsAreRememberedBetweenSessions() {
        OnlyChanged()->trigger();
        // The new form is built before the assignment destroys the old one. The option must
        // therefore be stored as soon as it is toggled; saving it when the window closes would
        // come too late here.
        form = std::make_unique<TMainForm>(*dialogs);
        QVERIFY(OnlyChanged()->isChecked());
        OnlyChanged()->trigger();
        form = std::make_unique<TMainForm>(*dialogs);
        QVERIFY(!OnlyChanged()->isChecked());
    }

    // An untouched extraction goes back byte for byte with the option, member by member
    // replaced without it; the results pane tells which.
    void replayWithOnlyChangedMembersKeepsPackedMembers() {
        const std::string pak = *dir / "d.pak";
        const exi::test::Bytes archive = exi::test::BuildPak(
            {exi::test::PackedMember("t.txt", exi::test::TextLike(20000, 3)), {"p.bin", "plain"}});
        WriteFile(pak, archive);
        Add(2, {Q(pak)});
        QVERIFY(QDir().mkpath(Q(*dir / "out")) && QDir().mkpath(Q(*dir / "new")) &&
                QDir().mkpath(Q(*dir / "new2")));
        RunInto(Q(*dir / "out"));
        Add(5, {Q(*dir / "out/result.log")});
        OnlyChanged()->trigger();
        RunInto(Q(*dir / "new"));
        // Neither file was touched, so both members count as unchanged and the packed one keeps
        // its exact packed bytes.
        QCOMPARE(Q(ReadFile(*dir / "new/d.pak")), Q(archive));
        QCOMPARE(form->Results->toPlainText(), QString("d.pak: 0 changed, 2 unchanged, 0 kept"));
        QCOMPARE(dialogs->informations.last().first, QString("Operation complete!"));

        WriteFile(*dir / "out/d.pak/BIN/p.bin", "edited");
        // A member whose extracted file is gone keeps what the archive holds. With p.bin edited
        // that gives 1 replaced and 1 kept.
        std::remove((*dir / "out/d.pak/TXT/t.txt").c_str());
        OnlyChanged()->trigger();  // off: every file present replaces its member
        RunInto(Q(*dir / "new2"));
        QCOMPARE(form->Results->toPlainText(), QString("d.pak: 1 replaced, 1 kept"));
        QVERIFY(form->BInsertOptions->isEnabled());
    }

    void cancelledPromptStillCompletes() {
        Add(1, {Q(Dat("a.dat", {{"a.txt", "x"}}))});
        form->Results->setPlainText("typed by the user");
        QSignalSpy finished(form.get(), &TMainForm::runFinished);
        form->BProcessClick();  // no answer: cancelled
        // The run ends inside the click, so the signal is already recorded and no waiting is
        // needed. Starting it has also cleared the pane, including text the user typed.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(form->Results->toPlainText(), QString());
        QCOMPARE(dialogs->informations.last().first, QString("Operation complete!"));
        QVERIFY(!exi::test::Exists(*dir / "result.log"));
    }

    // Lines reported faster than the window takes them travel as one event: a run that skips
    // a million blocks must not queue a million. All arrive, in order.
    void resultLinesArriveTogetherWholeAndInOrder() {
        QSignalSpy added(&form->Status(), &WindowStatus::resultLinesAdded);
        for (int i = 0; i < 5000; ++i)
            form->Status().AddResultLine("Warning: line " + std::to_string(i));
        // The event loop has not run since the first line, so all 5,000 wait behind a single
        // signal. Once they are delivered, the next line must send a signal of its own, or it
        // would never appear.
        QCOMPARE(added.size(), 1);
        QCoreApplication::processEvents();
        const QStringList shown = form->Results->toPlainText().split('\n');
        QCOMPARE(shown.size(), 5000);
        QCOMPARE(shown.first(), QString("Warning: line 0"));
        QCOMPARE(shown.last(), QString("Warning: line 4999"));
        form->Status().AddResultLine("one more");
        QCOMPARE(added.size(), 2);
        QCoreApplication::processEvents();
        QVERIFY(form->Results->toPlainText().endsWith("Warning: line 4999\none more"));

        // Through a run: a log of 3,000 blocks whose containers are gone.
        form->Results->clear();
        // One format line is enough for all the blocks, because a format holds until another one
        // is given.
        std::vector<std::string> log = {"#Format: DAT"};
        for (int i = 0; i < 3000; ++i)
            log.push_back("#Source: " + (*dir / ("gone" + std::to_string(i) + ".dat")));
        WriteFile(*dir / "gone.log", exi::test::Crlf(log));
        Add(5, {Q(*dir / "gone.log")});
        dialogs->confirms.push_back(true);
        RunInto(Q(*dir / "new"));
        const QStringList lines = form->Results->toPlainText().split('\n');
        // At least 3,000, since further lines may follow the warnings. On failure the whole pane
        // is printed to show what came instead.
        QVERIFY2(lines.size() >= 3000, qPrintable(lines.join('\n')));
        QVERIFY(lines[0].contains("gone0.dat"));
        QVERIFY(lines[2999].contains("gone2999.dat"));
    }

    void failingRunShowsTheErrorAndStaysUsable() {
        // Five bytes are fewer than the 16-byte header of a DAT, so the run fails on its first
        // container.
        WriteFile(*dir / "bad.dat", "short");
        Add(1, {Q(*dir / "bad.dat")});
        RunInto(Q(dir->Path()));
        QCOMPARE(dialogs->errors.size(), 1);
        QVERIFY(dialogs->errors[0].contains("bad.dat is damaged"));
        QVERIFY(dialogs->informations.isEmpty());
        // The pane keeps it too, for "Save results".
        QCOMPARE(form->Results->toPlainText(), dialogs->errors[0]);
        QVERIFY(form->SaveLog->isEnabled());
        QVERIFY(!exi::test::Exists(*dir / "result.log"));
        QVERIFY(form->BAddLog->isEnabled() && ListButtons() && form->LogList->isEnabled());
    }

    // Stop after the third file written, through the status the run reports to: the first
    // archive is done, the second is left after its first member.
    void stopEndsARunAtAMemberBoundary() {
        const std::string a = Dat("a.dat", {{"a.txt", "a"}, {"b.txt", "b"}});
        const std::string b = Dat("b.dat", {{"c.txt", "c"}, {"d.txt", "d"}, {"e.txt", "e"}});
        Add(1, {Q(a), Q(b)});
        int written = 0;
        bool lockedDuringRun = false;
        // The direct connection runs the handler on the thread that emits the signal, which is the
        // run's own. The run stands still meanwhile, so the stop takes effect exactly after the
        // third file.
        connect(
            &form->Status(), &WindowStatus::fileWritten, form.get(),
            [&] {
                if (++written != 3) return;
                // On the run's thread: it waits until the window has taken the click.
                QMetaObject::invokeMethod(
                    form.get(),
                    [&] {
                        lockedDuringRun = form->Running() && !form->BAddLog->isEnabled() &&
                                          !form->BProcess->isEnabled() && form->Stop->isEnabled();
                        form->StopClick();
                    },
                    Qt::BlockingQueuedConnection);
            },
            Qt::DirectConnection);
        RunInto(Q(dir->Path()));
        QVERIFY(lockedDuringRun);
        // After the stop no further file may be reported as written.
        QCOMPARE(written, 3);
        QCOMPARE(dialogs->informations.last(),
                 qMakePair(QString("Operation stopped."), QString("Process status:")));
        QVERIFY(exi::test::Exists(*dir / "TXT/c.txt"));
        // The window runs with workers: a member written beside the third may stand complete,
        // never partly, and outside the log.
        for (const char* name : {"d", "e"}) {
            const std::string path = *dir / (std::string("TXT/") + name + ".txt");
            if (exi::test::Exists(path)) QCOMPARE(Q(ReadFile(path)), QString(name));
        }
        // A block is logged only when its archive is finished. c.txt is on disk, yet the second
        // archive is missing from the log, so replaying the log cannot meet an incomplete block.
        QCOMPARE(Q(ReadFile(*dir / "result.log")),
                 Q(exi::test::Crlf(
                     {"#Format: DAT", "#Source: " + a, *dir / "TXT/a.txt", *dir / "TXT/b.txt"})));
        QVERIFY(form->BAddLog->isEnabled() && !form->Stop->isEnabled());
    }

    // Closing the window in the middle of a run asks it to stop, waits for it, and ends the
    // application's event loop.
    void closingTheWindowStopsTheRunAndQuits() {
        const std::string a = Dat("a.dat", {{"a.txt", "a"}});
        const std::string b = Dat("b.dat", {{"c.txt", "c"}, {"d.txt", "d"}, {"e.txt", "e"}});
        Add(1, {Q(a), Q(b)});
        int written = 0;
        connect(
            &form->Status(), &WindowStatus::fileWritten, form.get(),
            [&] {
                if (++written != 2) return;
                // Closing belongs on the window's thread and waits for the run to end, so it is
                // queued here. A blocking call would leave the window and the run waiting for each
                // other.
                QMetaObject::invokeMethod(form.get(), &QWidget::close, Qt::QueuedConnection);
                // Hold the run here until the window has asked it to stop.
                while (!form->StopRequested())
                    std::this_thread::yield();
            },
            Qt::DirectConnection);
        dialogs->directories.push_back(Q(dir->Path()));
        // The click must happen inside the event loop started below, so it is left to a timer that
        // fires as soon as the loop turns.
        QTimer::singleShot(0, form.get(), &TMainForm::BProcessClick);
        QTimer guard;
        guard.setSingleShot(true);
        // If the window never quits, this ends the loop with code 1 after 20 seconds, and the
        // comparison with 0 fails instead of the test hanging.
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(20000);
        QCOMPARE(QApplication::exec(), 0);  // the last window closed: the application quits
        QVERIFY(!form->isVisible() && !form->Running());
        QCOMPARE(written, 2);
        QCOMPARE(Q(ReadFile(*dir / "result.log")),
                 Q(exi::test::Crlf({"#Format: DAT", "#Source: " + a, *dir / "TXT/a.txt"})));
    }

    void droppedFilesAreAddedByTheirKind() {
        // The files do not exist: the kind is told from the extension alone, in capitals or not.
        QVERIFY(form->AddDroppedFiles({Q(*dir / "a.PAK"), Q(*dir / "b.pak")}));
        QCOMPARE(form->JobKind(), exi::kPakKind);
        QCOMPARE(form->FilterIndex(), 2);
        QVERIFY(ListButtons());
        // A drop has to be of one kind, and a kind the program knows. Both refusals show an error
        // and leave the two earlier entries alone.
        QVERIFY(!form->AddDroppedFiles({Q(*dir / "a.dat"), Q(*dir / "b.pak")}));
        QVERIFY(!form->AddDroppedFiles({Q(*dir / "a.zip")}));
        QCOMPARE(dialogs->errors.size(), 2);
        QCOMPARE(Entries().size(), 2);
    }

    void commandLineFilesFollowTheRulesOfADrop() {
        QDir::setCurrent(Q(dir->Path()));
        QVERIFY(QDir().mkpath("sub"));
        const QString start = QDir::currentPath();
        // Relative names resolve against the folder the window started in, although the first
        // file moves the working directory into sub.
        QVERIFY(form->AddCommandLineFiles({"sub/a.dat", "sub/B.DAT"}));
        QCOMPARE(form->JobKind(), exi::kDatKind);
        QCOMPARE(Entries(), (QStringList{start + "/sub/a.dat", start + "/sub/B.DAT"}));
        QCOMPARE(QDir::currentPath(), start + "/sub");
        QVERIFY(!form->AddCommandLineFiles({"x.mip", "y.log"}));
        QCOMPARE(dialogs->errors.size(), 1);
        QCOMPARE(Entries().size(), 2);
        WriteFile(start.toStdString() + "/sub/jobs.lst", "one.log\r\n");
        // The earlier add moved the working directory into sub, so this name resolves there. The
        // entry read from the list stays as written, "one.log", and is not made absolute.
        QVERIFY(form->AddCommandLineFiles({"jobs.lst"}));
        QCOMPARE(form->JobKind(), exi::kProjectListKind);
        QCOMPARE(Entries(), QStringList{"one.log"});
    }
};

// The class with Q_OBJECT is defined in a source file, so the code that moc generates for it has
// to be included here, after the class is complete.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"

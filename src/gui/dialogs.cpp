/*
 * Asks the user for files, folders and answers through modal Qt dialogs. A cancelled choice comes
 * back as an empty optional. The folder chooser replaces Qt's own accepting: Choice works out the
 * folder, accept stores it and closes the dialog, and ChooseDirectory reads it once exec has
 * returned.
 */
#include "dialogs.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>

// The first match wins if two labels are equal once simplified. With "A (*.a)" and "B (*.b) "
// given, a chosen "B (*.b)" matches at i = 1 and returns 2.
int FilterIndexOf(const QStringList& filters, const QString& chosen) {
    const QString wanted = chosen.simplified();
    for (qsizetype i = 0; i < filters.size(); ++i) {
        if (filters[i].simplified() == wanted) return static_cast<int>(i) + 1;
    }
    return 0;
}

std::optional<Dialogs::OpenResult> QtDialogs::OpenFiles(QWidget* parent, const QString& title,
                                                        const QStringList& filters,
                                                        int filterIndex) {
    QFileDialog dialog(parent, title, QDir::currentPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(filters);
    // Qt's own copy of the labels, so that the one picked is found whatever Qt made of it.
    const QStringList shown = dialog.nameFilters();
    // An index out of range, such as 0, leaves the dialog's own initial filter selected.
    if (filterIndex >= 1 && filterIndex <= shown.size()) {
        dialog.selectNameFilter(shown[filterIndex - 1]);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    // Looked up in the caller's filters, not in Qt's copy, so that the index counts through the
    // caller's list.
    return OpenResult{dialog.selectedFiles(), FilterIndexOf(filters, dialog.selectedNameFilter())};
}

std::optional<QString> QtDialogs::SaveFile(QWidget* parent, const QString& title,
                                           const QString& filter, const QString& suffix) {
    QFileDialog dialog(parent, title, QDir::currentPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    // Completes a name typed without an extension: "jobs" with the suffix "lst" becomes
    // "jobs.lst".
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

TargetDirectoryDialog::TargetDirectoryDialog(QWidget* parent, const QString& start)
    : QFileDialog(parent, "Select target directory", start) {
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setLabelText(QFileDialog::FileName, "Folder:");
    setDirectory(start);
    // These are the names Qt gives the parts inside its dialog. Each lookup is checked for null,
    // so a dialog without such a part still works.
    for (const char* name : {"fileTypeCombo", "fileTypeLabel"}) {
        if (auto* w = findChild<QWidget*>(name)) w->hide();
    }
    if (auto* box = findChild<QDialogButtonBox*>()) {
        // Qt renames and disables its own accept button as the selection changes.
        if (QPushButton* qtAccept = box->button(QDialogButtonBox::Open)) {
            box->removeButton(qtAccept);
            qtAccept->deleteLater();
        }
        // The role makes the button box treat this as its accepting button, in place of the one
        // removed.
        select_ = box->addButton("Select", QDialogButtonBox::AcceptRole);
        select_->setDefault(true);
    }
    // A folder entered is now the one shown; the name box must not keep the last one's name.
    connect(this, &QFileDialog::directoryEntered, this, [this] {
        if (auto* edit = findChild<QLineEdit*>("fileNameEdit")) edit->clear();
    });
}

// Nothing is changed or checked on disk here. With "/srv" shown, a typed "a/../b" gives
// "/srv/a/../b", and a typed "/tmp/x" stays as it is because it is absolute.
QString TargetDirectoryDialog::Choice() const {
    const QString shown = directory().absolutePath();
    QString typed;
    if (auto* edit = findChild<QLineEdit*>("fileNameEdit")) typed = edit->text();
    QString choice;
    if (!typed.isEmpty()) {
        // Joined, not folded: ".." is for the file system to resolve, as a shell would.
        choice = QDir(shown).filePath(typed);
    } else if (auto* view = findChild<QListView*>("listView");
               view != nullptr && view->selectionModel() != nullptr &&
               !view->selectionModel()->selectedRows().isEmpty()) {
        // The role yields the full path; the row's plain text would be only the folder's name.
        choice = view->selectionModel()
                     ->selectedRows()
                     .first()
                     .data(QFileSystemModel::FilePathRole)
                     .toString();
    } else {
        choice = shown;
    }
    // "/srv/data//" becomes "/srv/data", while the root "/" is kept whole by the size test.
    while (choice.size() > 1 && choice.endsWith('/'))
        choice.chop(1);
    return choice;
}

void TargetDirectoryDialog::accept() {
    // Stored before closing, for Chosen to return. The call below goes to QDialog and passes over
    // QFileDialog's accept, which would apply Qt's own rules to the folder.
    chosen_ = Choice();
    QDialog::accept();
}

std::optional<QString> QtDialogs::ChooseDirectory(QWidget* parent, const QString& start) {
    TargetDirectoryDialog dialog(parent, start);
    if (dialog.exec() != QDialog::Accepted || dialog.Chosen().isEmpty()) return {};
    return dialog.Chosen();
}

bool QtDialogs::Confirm(QWidget* parent, const QString& text) {
    // Yes is the default, so Enter confirms. Any result other than Yes counts as a refusal.
    return QMessageBox::question(parent, "Confirm", text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

void QtDialogs::Information(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox::information(parent, caption, text);
}

void QtDialogs::Error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, "Error", text);
}

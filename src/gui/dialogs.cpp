#include "dialogs.hpp"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

std::optional<Dialogs::OpenResult> QtDialogs::OpenFiles(QWidget* parent, const QString& title,
                                                        const QStringList& filters,
                                                        int filterIndex) {
    QFileDialog dialog(parent, title, QDir::currentPath());
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(filters);
    if (filterIndex >= 1 && filterIndex <= filters.size()) {
        dialog.selectNameFilter(filters[filterIndex - 1]);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return OpenResult{dialog.selectedFiles(),
                      static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1};
}

std::optional<QString> QtDialogs::SaveFile(QWidget* parent, const QString& title,
                                           const QString& filter, const QString& suffix) {
    QFileDialog dialog(parent, title, QDir::currentPath());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

TargetDirectoryDialog::TargetDirectoryDialog(QWidget* parent, const QString& start)
    : QFileDialog(parent, "Select target directory", start) {
    setOption(QFileDialog::DontUseNativeDialog);  // so that accept() below decides
    setFileMode(QFileDialog::AnyFile);
    setOption(QFileDialog::DontConfirmOverwrite);
    setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    setLabelText(QFileDialog::Accept, "Select");
    setLabelText(QFileDialog::FileName, "Folder:");
    // Qt calls the button "Open" while a folder is highlighted; here it chooses that folder.
    auto keepCaption = [this] {
        if (auto* box = findChild<QDialogButtonBox*>()) {
            for (QAbstractButton* b : box->buttons()) {
                if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) b->setText("Select");
            }
        }
    };
    connect(this, &QFileDialog::currentChanged, this, keepCaption);
    connect(this, &QFileDialog::directoryEntered, this, keepCaption);
    if (auto* edit = findChild<QLineEdit*>("fileNameEdit")) {
        connect(edit, &QLineEdit::textChanged, this, keepCaption);
    }
    selectFile(start);  // Select at once takes the folder the chooser starts in
    keepCaption();
}

void TargetDirectoryDialog::accept() {
    const QStringList files = selectedFiles();
    if (files.isEmpty()) return;
    chosen_ = files.first();
    QDialog::accept();
}

std::optional<QString> QtDialogs::ChooseDirectory(QWidget* parent, const QString& start) {
    TargetDirectoryDialog dialog(parent, start);
    if (dialog.exec() != QDialog::Accepted || dialog.Chosen().isEmpty()) return {};
    return dialog.Chosen();
}

bool QtDialogs::Confirm(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, "Confirm", text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void QtDialogs::Information(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox::information(parent, caption, text);
}

void QtDialogs::Error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, "Error", text);
}

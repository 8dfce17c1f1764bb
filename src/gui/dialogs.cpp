#include "dialogs.hpp"

#include <QDir>
#include <QFileDialog>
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

std::optional<QString> QtDialogs::ChooseDirectory(QWidget* parent, const QString& start) {
    // Any name may be typed, so that a folder that does not exist yet can be chosen.
    QFileDialog dialog(parent, "Select target directory", start);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setLabelText(QFileDialog::Accept, "Select");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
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

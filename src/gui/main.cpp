#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "dialogs.hpp"
#include "main_form.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName("exi-gui");
    try {
        QtDialogs dialogs;
        TMainForm MainForm(dialogs);
        MainForm.show();
        // Qt has taken its own options out of the arguments by now.
        const QStringList files = QCoreApplication::arguments().mid(1);
        if (!files.isEmpty()) MainForm.AddCommandLineFiles(files);
        application.exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, "Error", QString::fromLocal8Bit(error.what()));
    }
    return 0;
}

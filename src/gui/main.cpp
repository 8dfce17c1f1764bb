#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <exception>

#include "dialogs.hpp"
#include "main_form.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName("exi-gui");
    // Where QSettings keeps the insert options.
    QCoreApplication::setOrganizationName("exi");
    QCoreApplication::setApplicationName("exi-gui");
    try {
        QtDialogs dialogs;
        TMainForm MainForm(dialogs);
        MainForm.show();
        // Qt has taken its own options out of the arguments by now.
        const QStringList files = QCoreApplication::arguments().mid(1);
        if (!files.isEmpty()) MainForm.AddCommandLineFiles(files);
        // For the tests: the window closes itself through the event loop, as its close box would.
        if (qEnvironmentVariableIsSet("EXI_GUI_TEST_CLOSE")) {
            QTimer::singleShot(0, &MainForm, &QWidget::close);
        }
        application.exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, "Error", QString::fromLocal8Bit(error.what()));
    }
    return 0;
}

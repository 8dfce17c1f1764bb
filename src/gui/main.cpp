#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "dialogs.hpp"
#include "main_form.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    try {
        QtDialogs dialogs;
        TMainForm MainForm(dialogs);
        MainForm.show();
        application.exec();
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, "Error", QString::fromLocal8Bit(error.what()));
    }
    return 0;
}

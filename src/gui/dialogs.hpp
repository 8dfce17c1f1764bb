#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <optional>

class QPushButton;
class QWidget;

// Every modal question the window asks goes through here, so that tests can answer them.
class Dialogs {
  public:
    virtual ~Dialogs() = default;

    struct OpenResult {
        QStringList files;
        int filterIndex;  // 1-based; 0 when the dialog's choice matched none of the filters given
    };
    // "Select file...": several existing files through one of the filters.
    virtual std::optional<OpenResult> OpenFiles(QWidget* parent, const QString& title,
                                                const QStringList& filters, int filterIndex) = 0;
    virtual std::optional<QString> SaveFile(QWidget* parent, const QString& title,
                                            const QString& filter, const QString& suffix) = 0;
    // A folder as an absolute path, possibly one that does not exist yet.
    virtual std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start) = 0;
    virtual bool Confirm(QWidget* parent, const QString& text) = 0;
    virtual void Information(QWidget* parent, const QString& text, const QString& caption) = 0;
    virtual void Error(QWidget* parent, const QString& text) = 0;
};

// The position of the filter a file dialog reports as chosen, 1-based, 0 for none. Qt keeps
// the labels simplified (a trailing blank goes), so they are compared that way.
int FilterIndexOf(const QStringList& filters, const QString& chosen);

// The target folder chooser. It opens inside `start`; Select takes what is typed in the name box
// (absolute, or relative to the folder shown; it need not exist yet), else the highlighted
// folder, else the folder shown. Qt's own modes either refuse a folder that does not exist or
// enter an existing one instead of choosing it, and rename the button "Open" meanwhile, so the
// chooser brings its own Select button.
class TargetDirectoryDialog : public QFileDialog {
    Q_OBJECT
  public:
    TargetDirectoryDialog(QWidget* parent, const QString& start);
    QString Chosen() const { return chosen_; }
    // What Select would take now.
    QString Choice() const;
    QPushButton* SelectButton() const { return select_; }

  public slots:
    void accept() override;

  private:
    QPushButton* select_ = nullptr;
    QString chosen_;
};

// The real ones: Qt's own dialogs, the same on every desktop.
class QtDialogs : public Dialogs {
  public:
    std::optional<OpenResult> OpenFiles(QWidget* parent, const QString& title,
                                        const QStringList& filters, int filterIndex) override;
    std::optional<QString> SaveFile(QWidget* parent, const QString& title, const QString& filter,
                                    const QString& suffix) override;
    std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start) override;
    bool Confirm(QWidget* parent, const QString& text) override;
    void Information(QWidget* parent, const QString& text, const QString& caption) override;
    void Error(QWidget* parent, const QString& text) override;
};

#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

// Every modal question the window asks goes through here, so that tests can answer them.
class Dialogs {
  public:
    virtual ~Dialogs() = default;

    struct OpenResult {
        QStringList files;
        int filterIndex;  // 1-based
    };
    // "Select file...": several existing files through one of the filters.
    virtual std::optional<OpenResult> OpenFiles(QWidget* parent, const QString& title,
                                                const QStringList& filters, int filterIndex) = 0;
    virtual std::optional<QString> SaveFile(QWidget* parent, const QString& title,
                                            const QString& filter, const QString& suffix) = 0;
    // A folder, possibly one that does not exist yet.
    virtual std::optional<QString> ChooseDirectory(QWidget* parent, const QString& start) = 0;
    virtual bool Confirm(QWidget* parent, const QString& text) = 0;
    virtual void Information(QWidget* parent, const QString& text, const QString& caption) = 0;
    virtual void Error(QWidget* parent, const QString& text) = 0;
};

// The target folder chooser: a folder may be picked from the list or typed, and a typed one need
// not exist yet (the window offers to create it). Qt's own modes either refuse a folder that
// does not exist or open an existing one instead of choosing it.
class TargetDirectoryDialog : public QFileDialog {
    Q_OBJECT
  public:
    TargetDirectoryDialog(QWidget* parent, const QString& start);
    QString Chosen() const { return chosen_; }

  public slots:
    void accept() override;

  private:
    QString chosen_;
};

// The real ones.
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

#pragma once

#include <QAction>
#include <QList>
#include <QMenu>

#include "insert_options.hpp"

// The insert options behind a toolbar button: one checkable entry each, with a tip saying what
// it does, remembered between sessions (QSettings, the application's own scope).
class InsertOptionsMenu : public QMenu {
    Q_OBJECT
  public:
    explicit InsertOptionsMenu(QWidget* parent);

    // What the next run is to do, as the entries stand.
    exi::InsertOptions Options() const;
    // The entries, in the order shown.
    const QList<QAction*>& Entries() const { return entries_; }

  private:
    QList<QAction*> entries_;
};

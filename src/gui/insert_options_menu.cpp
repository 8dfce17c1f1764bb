/*
 * Builds a menu of checkable insert options from one table and turns their state into an
 * InsertOptions value. The constructor adds one action per row, restores its saved state and
 * stores each later change. Options goes through the actions and the table by the same index, so
 * the two must keep the same order.
 */
#include "insert_options_menu.hpp"

#include <QSettings>

namespace {

// Adding an option is adding a row.
struct InsertOption {
    const char* key;  // its QSettings key
    const char* text;
    const char* tip;
    // A pointer to the field, so that Options can set it without code for each option.
    bool exi::InsertOptions::*flag;
};

const InsertOption kOptions[] = {
    {"insert/onlyChanged", "Only changed members",
     "A file whose content equals its member's keeps the old stored bytes, so a packed member "
     "stays packed, and the results count it unchanged. An unedited extraction then rebuilds "
     "every archive byte for byte.",
     &exi::InsertOptions::onlyChanged},
    {"insert/pack", "Pack replaced members",
     "A replaced PAK member that was packed is packed again, as small as the format allows, "
     "when that is smaller than storing it plain; the packed bytes are unpacked and compared "
     "with the file before they are written. Members that were plain stay plain.",
     &exi::InsertOptions::pack},
};

}  // namespace

InsertOptionsMenu::InsertOptionsMenu(QWidget* parent) : QMenu(parent) {
    setObjectName("InsertOptions");
    setToolTipsVisible(true);
    QSettings settings;
    for (const InsertOption& option : kOptions) {
        QAction* action = addAction(option.text);
        action->setObjectName(option.key);
        action->setCheckable(true);
        action->setToolTip(option.tip);
        // An option never saved starts unchecked. The state is set before the signal is connected,
        // so restoring it does not write it back.
        action->setChecked(settings.value(option.key, false).toBool());
        const QString key = option.key;
        // Opens the settings anew and holds its own copy of the key, because the constructor's
        // locals are gone when the user toggles the entry.
        connect(action, &QAction::toggled, this, [key](bool on) { QSettings().setValue(key, on); });
        entries_ << action;
    }
}

exi::InsertOptions InsertOptionsMenu::Options() const {
    exi::InsertOptions options;
    for (qsizetype i = 0; i < entries_.size(); ++i)
        options.*kOptions[i].flag = entries_[i]->isChecked();
    return options;
}

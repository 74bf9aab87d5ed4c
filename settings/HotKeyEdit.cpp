#include "settings/HotKeyEdit.h"

#include <QKeyEvent>

HotKeyEdit::HotKeyEdit(QWidget* parent) : QLineEdit(parent) { setReadOnly(true); }
void HotKeyEdit::setShortcut(const Shortcut& shortcut)
{
    shortcut_ = shortcut;
    showShortcut();
}
void HotKeyEdit::showShortcut() { setText(writeShortcutText(shortcut_)); }
void HotKeyEdit::keyPressEvent(QKeyEvent* event) { QLineEdit::keyPressEvent(event); }
void HotKeyEdit::keyReleaseEvent(QKeyEvent* event) { QLineEdit::keyReleaseEvent(event); }
bool HotKeyEdit::event(QEvent* event) { return QLineEdit::event(event); }

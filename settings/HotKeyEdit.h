#pragma once

#include "shell/ShortcutText.h"

#include <QLineEdit>

// A field that shows a key combination in its text form and takes a new one when the user
// presses it. Tab and Shift+Tab still move the focus; Backspace or Delete alone clear it.
// As a desktop-wide hotkey must not take a plain key from every program, a key pressed
// without Ctrl or Alt is taken with Alt added; the Windows (Super) key is no modifier here.
class HotKeyEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit HotKeyEdit(QWidget* parent = nullptr);

    Shortcut shortcut() const { return shortcut_; }
    void setShortcut(const Shortcut& shortcut);

signals:
    // The user pressed a combination or cleared the field.
    void shortcutEdited();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showShortcut();
    void showHeldModifiers(Qt::KeyboardModifiers held);
    Shortcut shortcut_;
    // The field shows the modifiers held so far ("Alt+") instead of the combination.
    bool showingModifiers_ = false;
};

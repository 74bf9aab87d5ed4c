#include "platform/GlobalHotkeys.h"
#include "settings/HotKeyEdit.h"
#include "shell/MainForm.h"

#include <QAction>
#include <QLabel>

void TMainForm::ApplyHotKeyText(const QString& stored)
{
    const QString text = stored.isEmpty() ? QStringLiteral("Alt+S") : stored;
    HotKey1->setShortcut(readShortcutText(text));
    ScreenCaprure1->setText(QStringLiteral("Screen Capture (") + text + QLatin1Char(')'));
    RegisterCaptureHotKey(readShortcutText(text));
}

void TMainForm::RegisterCaptureHotKey(const Shortcut& shortcut)
{
    if (!hotkeys_)
        return;
    // A new combination replaces the one registered before, so that a cancelled or replaced
    // combination does not go on starting captures.
    if (HotKeyAtom != 0)
        hotkeys_->unregisterHotKey(HotKeyAtom);
    HotKeyAtom = hotkeys_->addAtom(QStringLiteral("MyHotKey_1"));
    const bool held =
        !hotkeys_->registerHotKey(HotKeyAtom, hotKeyModifiers(shortcut), shortcut.key) &&
        !shortcut.isEmpty();
    // No box at start-up: the window says it where the user sets the combination, and the
    // tray menu's capture item goes on working.
    if (HotKeyState && hotkeys_->desktopBindsKeys()) {
        // Nothing is held: the desktop keeps the keys, and starts the capture as a command.
        const QString full = QStringLiteral("Bind vantelo -capture to a key in the desktop");
        HotKeyState->setText(HotKeyState->fontMetrics().horizontalAdvance(full) <=
                                     HotKeyState->width()
                                 ? full
                                 : QStringLiteral("Bind vantelo -capture in the desktop"));
        HotKeyState->setToolTip(QStringLiteral(
            "This desktop lets no program take a key combination. Bind the command "
            "vantelo -capture to a key in the desktop's keyboard settings; the tray menu's "
            "Screen Capture works meanwhile."));
    } else if (HotKeyState) {
        const QString named =
            QStringLiteral("%1 is held by another program").arg(writeShortcutText(shortcut));
        // A long combination would be cut off in the room beside the other controls; the
        // field above shows it anyway, and the tip names it.
        const QString text =
            HotKeyState->fontMetrics().horizontalAdvance(named) <= HotKeyState->width()
                ? named
                : QStringLiteral("Held by another program");
        HotKeyState->setText(held ? text : QString());
        HotKeyState->setToolTip(held ? named + QStringLiteral(". Choose another combination and "
                                                              "press Set Key, or start captures "
                                                              "from the tray menu.")
                                     : QString());
    }
}

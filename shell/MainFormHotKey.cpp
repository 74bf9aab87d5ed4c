#include "platform/GlobalHotkeys.h"
#include "settings/HotKeyEdit.h"
#include "shell/MainForm.h"

#include <QAction>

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
    hotkeys_->registerHotKey(HotKeyAtom, hotKeyModifiers(shortcut), shortcut.key);
}

#include "platform/GlobalHotkeys.h"
#include "settings/HotKeyEdit.h"
#include "shell/MainForm.h"

#include <QAction>
#include <QLabel>

void TMainForm::ApplyHotKeyText(const QString& stored)
{
    const QString text = stored.isEmpty() ? QStringLiteral("Alt+S") : stored;
    HotKey1->setShortcut(readShortcutText(text));
    hotKeyCaption_ = text;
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
    heldElsewhere_ =
        !hotkeys_->registerHotKey(HotKeyAtom, hotKeyModifiers(shortcut), shortcut.key) &&
        !shortcut.isEmpty();
    registeredShortcut_ = shortcut;
    ShowHotKeyBinding();
}

void TMainForm::ShowHotKeyBinding()
{
    if (!hotkeys_)
        return;
    using Binding = platform::GlobalHotkeys::Binding;
    const Binding binding = hotkeys_->binding();
    // The tray menu names the combination where it works, or may work, as its own grab; where
    // the desktop binds it, only once the desktop has.
    if (ScreenCaprure1 && !hotKeyCaption_.isEmpty())
        ScreenCaprure1->setText(binding == Binding::OwnGrab || binding == Binding::Bound
                                    ? QStringLiteral("Screen Capture (") + hotKeyCaption_ +
                                          QLatin1Char(')')
                                    : QStringLiteral("Screen Capture"));
    if (!HotKeyState)
        return;
    // No box: the window says it where the user sets the combination, and the tray menu's
    // capture item goes on working. A long line would be cut off beside the other controls;
    // the short one stands in, and the tip says it all.
    const auto say = [this](const QString& full, const QString& brief, const QString& tip,
                            bool trouble) {
        HotKeyState->setText(
            HotKeyState->fontMetrics().horizontalAdvance(full) <= HotKeyState->width() ? full
                                                                                       : brief);
        HotKeyState->setToolTip(tip);
        HotKeyState->setStyleSheet(trouble ? QStringLiteral("color: #b00000") : QString());
    };
    const QString named = writeShortcutText(registeredShortcut_);
    const QString bindCommand = QStringLiteral(
        "Bind the command vantelo -capture to a key in the desktop's keyboard settings; the tray "
        "menu's Screen Capture works meanwhile.");
    switch (binding) {
    case Binding::OwnGrab:
        if (heldElsewhere_)
            say(QStringLiteral("%1 is held by another program").arg(named),
                QStringLiteral("Held by another program"),
                QStringLiteral("%1 is held by another program. Choose another combination and "
                               "press Set Key, or start captures from the tray menu.")
                    .arg(named),
                true);
        else
            say(QString(), QString(), QString(), false);
        break;
    case Binding::Bound: {
        const QString trigger =
            hotkeys_->boundTrigger().isEmpty() ? named : hotkeys_->boundTrigger();
        say(QStringLiteral("Bound by the desktop: %1").arg(trigger),
            QStringLiteral("Bound by the desktop"),
            QStringLiteral("The desktop starts a capture on %1.").arg(trigger), false);
        break;
    }
    case Binding::Waiting:
        say(QStringLiteral("Waiting for the desktop's confirmation"),
            QStringLiteral("Waiting for the desktop"),
            QStringLiteral("The desktop has been asked for %1 and has not confirmed it yet; it "
                           "may be asking in a window of its own. ")
                    .arg(named) +
                bindCommand,
            true);
        break;
    case Binding::Refused:
        say(QStringLiteral("The desktop refused %1").arg(named),
            QStringLiteral("Refused by the desktop"),
            QStringLiteral("The desktop refused %1 to Vantelo. ").arg(named) + bindCommand, true);
        break;
    case Binding::DesktopBinds:
        say(QStringLiteral("Bind vantelo -capture to a key in the desktop"),
            QStringLiteral("Bind vantelo -capture in the desktop"),
            QStringLiteral("This desktop lets no program take a key combination. ") + bindCommand,
            true);
        break;
    }
}

/*
 * Builds the tray icon and its menu, moves the main window between the desktop and the tray, and
 * opens web addresses. Clicks on the icon and the menu's Show / Hide meet in ToggleMainWindow,
 * which goes by HiddenToTray and not by the window's visibility. Both directions draw their
 * movement through AnimateTray. createTray must run before the other tray methods, since they use
 * the icon, menu and busy frames it makes without checking for null.
 */
#include "delivery/BrowserAddress.h"
#include "platform/DesktopGeometry.h"
#include "platform/Shell.h"
#include "platform/TrayHost.h"
#include "resources/Artwork.h"
#include "shell/AppTitle.h"
#include "shell/ErrorBox.h"
#include "shell/MainForm.h"
#include "shell/ServiceAddress.h"
#include "shell/TCoolTrayIcon.h"
#include "shell/TrayAnimation.h"
#include "upload/PlainMessage.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

void TMainForm::createTray()
{
    ImageList1 = busyFrames();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    const auto item = [this](const char* name, const QString& caption) {
        QAction* action = PopupMenu1->addAction(caption);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    const auto separator = [this](const char* name) {
        QAction* action = PopupMenu1->addSeparator();
        action->setObjectName(QLatin1String(name));
        return action;
    };
    ShowHide1 = item("ShowHide1", QStringLiteral("Show / Hide"));
    PopupMenu1->setDefaultAction(ShowHide1);
    N2 = separator("N2");
    ScreenCaprure1 = item("ScreenCaprure1", QStringLiteral("Screen Capture"));
    MyPage1 = item("MyPage1", QStringLiteral("My page on ") + serviceHostText());
    // Hidden until there is something for it to open. This item and the two after it get no
    // handler here, unlike the three connected below.
    MyPage1->setVisible(false);
    LatestScreenshot1 = item("LatestScreenshot1", QStringLiteral("Latest screenshot"));
    LatestScreenshot1->setVisible(false);
    // The latest picture's deletion address, when the server of an uploader file gave one.
    DeleteLatest1 = item("DeleteLatest1", QStringLiteral("Delete latest screenshot"));
    DeleteLatest1->setVisible(false);
    N1 = separator("N1");
    Exit1 = item("Exit1", QStringLiteral("Exit"));

    connect(ShowHide1, &QAction::triggered, this, guarded(&TMainForm::ShowHide1Click));
    connect(ScreenCaprure1, &QAction::triggered, this, guarded(&TMainForm::ScreenCaprure1Click));
    connect(Exit1, &QAction::triggered, this, guarded(&TMainForm::Exit1Click));

    CoolTrayIcon1 = new TCoolTrayIcon(this);
    CoolTrayIcon1->setObjectName(QStringLiteral("CoolTrayIcon1"));
    CoolTrayIcon1->setIcon(mainIcon());
    CoolTrayIcon1->setHint(trayHint());
    CoolTrayIcon1->setCycleInterval(0);
    // Without a tray host, minimizing must stay ordinary: a window sent to the tray would have no
    // icon to bring it back.
    CoolTrayIcon1->setMinimizeToTray(!platform::trayHostMissing());
    if (platform::trayHostShowsMenu())
        CoolTrayIcon1->setHostMenu(PopupMenu1);
    connect(CoolTrayIcon1, &TCoolTrayIcon::Click, this, guarded(&TMainForm::CoolTrayIcon1Click));
    connect(CoolTrayIcon1, &TCoolTrayIcon::MouseDown, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint pos) {
                runGuarded(this, [&] { CoolTrayIcon1MouseDown(button, modifiers, pos); });
            });
    connect(CoolTrayIcon1, &TCoolTrayIcon::MinimizeToTray, this,
            guarded(&TMainForm::CoolTrayIcon1MinimizeToTray));
    // Shown last, so the icon has its picture, menu and handlers before the user can click it.
    CoolTrayIcon1->setVisible(true);
}

void TMainForm::HideToTray()
{
    // A window that is not visible, as after a hidden start, has nothing to animate or hide; the
    // flag is still set, so the next toggle restores it.
    if (isVisible()) {
        AnimateTray(true, true);
        hide();
    }
    HiddenToTray = true;
}

void TMainForm::RestoreFromTray()
{
    // Placed first so that the animation ends where the window appears.
    placeCentredOnce();
    AnimateTray(false, true);
    // showNormal also undoes a minimized state, which show alone would keep.
    showNormal();
    raise();
    activateWindow();
    HiddenToTray = false;
}

void TMainForm::ToggleMainWindow()
{
    if (HiddenToTray)
        RestoreFromTray();
    else
        HideToTray();
}

// Finds the tray end of the movement in falling order of preference: the notification area, the
// icon's own rectangle, then a corner worked out from the taskbar. When none is known it returns
// without drawing, and the callers still change the window's state.
void TMainForm::AnimateTray(bool toTray, bool /*forceAnimation: the system's own is forced*/)
{
    QRect tray = CoolTrayIcon1->geometry();
    // Where the taskbar names its notification area, the animation ends there.
    if (const std::optional<QRect> area = platform::notificationAreaRect())
        tray = *area;
    if (tray.isEmpty()) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const std::optional<QRect> panel = platform::taskbarRect();
        if (!screen || !panel)
            return;
        const std::optional<QRect> corner = trayFallbackRect(*panel, screen->size());
        if (!corner)
            return;
        tray = *corner;
    }
    const QRect window = frameGeometry();
    const QRect from = toTray ? window : tray;
    const QRect to = toTray ? tray : window;
    // The drawn bar stands in when the platform has no caption animation of its own, reported by
    // false.
    if (!platform::drawSystemCaptionAnimation(winId(), from, to))
        drawCaptionAnimation(from, to, windowTitle(), windowIcon());
    // The bar landed on the icon and has gone; a capture's copy follows a wait that handles no
    // events, so the icon must not wait for the event loop to be drawn again.
    if (toTray)
        CoolTrayIcon1->repaintNow();
}

void TMainForm::StartBusyAnimation()
{
    // The frames must be in place before cycling starts. ImageList1 is filled once by createTray
    // and reused for each run.
    CoolTrayIcon1->setIconList(ImageList1);
    CoolTrayIcon1->setCycleInterval(400);
    CoolTrayIcon1->setCycleIcons(true);
}

void TMainForm::StopBusyAnimation()
{
    // Cycling ends before the frames are removed, and the main icon is set last so that no busy
    // frame stays in the tray.
    CoolTrayIcon1->setCycleIcons(false);
    CoolTrayIcon1->clearIconList();
    CoolTrayIcon1->setIcon(mainIcon());
}

void TMainForm::CoolTrayIcon1Click()
{
    ToggleMainWindow();
}
void TMainForm::ShowHide1Click()
{
    ToggleMainWindow();
}
void TMainForm::ScreenCaprure1Click()
{
    win_hide();
}

// Runs when the tray icon reports a minimize. Unlike HideToTray it does not call hide itself; it
// draws the movement and records the state, so the next toggle restores the window.
void TMainForm::CoolTrayIcon1MinimizeToTray()
{
    AnimateTray(true, true);
    HiddenToTray = true;
}

void TMainForm::CoolTrayIcon1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers,
                                       QPoint screenPos)
{
    if (button != Qt::RightButton)
        return;
    if (isVisible()) {
        raise();
        activateWindow();
    }
    // exec returns when the menu has closed; other events, and the chosen item's handler, run
    // inside this call.
    PopupMenu1->exec(screenPos);
}

void TMainForm::OpenInBrowser(const QString& address)
{
    const BrowserAddress target = browserAddress(address);
    switch (target.verdict) {
    case BrowserAddress::Verdict::Open:
        // Opens the text that browserAddress returned with its verdict, not the raw argument. An
        // address that is not a web one is dropped without a message.
        platform::openInBrowser(target.text);
        break;
    case BrowserAddress::Verdict::ControlCharacter:
        showPlainMessage(this, controlCharacterText(address));
        break;
    case BrowserAddress::Verdict::NotWeb:
        break;
    }
}

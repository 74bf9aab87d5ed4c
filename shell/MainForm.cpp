#include "shell/MainForm.h"

#include "capture/TForm2.h"
#include "delivery/TForm1.h"
#include "delivery/TJvDesktopAlert.h"
#include "platform/Clipboard.h"
#include "platform/DataProtection.h"
#include "platform/GlobalHotkeys.h"
#include "platform/Stamps.h"
#include "platform/TrayHost.h"
#include "resources/Artwork.h"
#include "shell/AppTitle.h"
#include "shell/CentreWhenFramed.h"
#include "shell/ErrorBox.h"
#include "shell/SingleInstance.h"
#include "shell/TCoolTrayIcon.h"
#include "shell/TVistaAltFix.h"
#include "shell/TestProbe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

TMainForm::TMainForm(QWidget* appWindow, const QStringList& arguments)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      appWindow_(appWindow), arguments_(arguments), settingsMap_(std::make_unique<SettingsMap>())
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(mainWindowCaption());
    setWindowIcon(mainIcon());
    // Metrics close to the classic 8-point dialog font, so every caption fits its box.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setLetterSpacing(QFont::PercentageSpacing, 96);
    setFont(font);
    setFixedSize(392, 271);
}

TMainForm::~TMainForm() = default;

void TMainForm::setForms(TForm1* form1, TForm2* form2)
{
    Form1 = form1;
    Form2 = form2;
    if (Form2)
        Form2->setMainForm(this);
    connectNotice();
}

bool TMainForm::anotherCopyRunning() const
{
    const auto self = static_cast<platform::WindowId>(appWindow_ ? appWindow_->winId() : 0);
    return anotherCopyWindow(platform::topLevelWindowsFromTop(), self, applicationTitle());
}

TMainForm::StartOutcome TMainForm::FormCreate()
{
    vistaAltFix_ = new TVistaAltFix(this);
    if (anotherCopyRunning())
        return StartOutcome::AnotherCopyRunning;

    // The controls and the tray icon come after the test, so a second copy shows nothing.
    createOptionsControls();
    createTray();
    createDelivery();
    connectOptionsControls();

    protection_ = platform::createDataProtection();
    protection_->setUnlockedHandler([this] { KeyringUnlocked(); });
    hotkeys_ = platform::createGlobalHotkeys();
    connect(hotkeys_.get(), &platform::GlobalHotkeys::hotKeyPressed, this, [this](quint32 id) {
        if (id != HotKeyAtom)
            return;
        platform::stamp("hotkey in the program");
        ++HotKeyPressCount;
        runGuarded(this, [this] { win_hide(); });
    });
    connect(hotkeys_.get(), &platform::GlobalHotkeys::bindingChanged, this,
            &TMainForm::ShowHotKeyBinding);
    probe_ = TestProbe::startFromEnvironment(this);

    // A failing load ends the settings part of the start; the window then opens as it stands
    // so that the user can mend the settings.
    const bool loaded = runGuarded(this, [this] {
        LoadSettings();
        Button5->setEnabled(false);
        if (!settings().get(QStringLiteral("save")).isOn())
            Button2->setEnabled(false);
        PageControl1->setCurrentWidget(hasStoredAccount() ? TabConfig : TabAccount);
    });

    SelectionRect[0] = SelectionRect[1] = SelectionRect[2] = SelectionRect[3] = 0;
    Selecting = false;
    OverlayMaximized = false;
    PenCursor = penCursor();

    if (loaded) {
        // A capture from the command line starts in the tray too: the overlay follows.
        const bool trayArgument =
            arguments_.size() > 1 && (arguments_.at(1) == QLatin1String("-tray") ||
                                      arguments_.at(1) == QLatin1String("-capture"));
        startHidden_ = trayArgument || hasStoredAccount();
    }
    // Without a tray host a hidden start would leave nothing to reach the program by.
    if (platform::trayHostMissing()) {
        startHidden_ = false;
        showWarningBoxOnceRunning(
            this, QStringLiteral("This desktop shows no tray icons, so Vantelo's icon and menu "
                                 "are not there. The options window opens at start; captures "
                                 "start with the key combination or the command vantelo "
                                 "-capture."));
    }
    HiddenToTray = startHidden_;
    return StartOutcome::Running;
}

void TMainForm::showEvent(QShowEvent* event)
{
    placeCentredOnce();
    QWidget::showEvent(event);
}

void TMainForm::placeCentredOnce()
{
    if (centred_)
        return;
    centred_ = true;
    CentreWhenFramed::centre(this);
}

bool TMainForm::hasStoredAccount() const
{
    return !settings().get(QStringLiteral("login")).text().isEmpty() &&
           !settings().get(QStringLiteral("pass")).text().isEmpty();
}

std::function<void()> TMainForm::guarded(void (TMainForm::*handler)())
{
    return [this, handler] { runGuarded(this, [this, handler] { (this->*handler)(); }); };
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // Closing the main window always ends the program.
    FormClose();
    event->accept();
    // exit, not quit: quit first asks every window to close and gives up when one declines
    // (the alert only hides on close), which left the program running after Exit.
    QCoreApplication::exit(0);
}

void TMainForm::FormClose()
{
    if (closing_)
        return;
    closing_ = true;
    if (hotkeys_ && HotKeyAtom != 0) {
        hotkeys_->unregisterHotKey(HotKeyAtom);
        hotkeys_->deleteAtom(HotKeyAtom);
    }
    // The tray icon goes with the main window when the loop has ended: hiding it here could
    // delete the icon's window while one of its own events (the menu's Exit) is still running.
}

void TMainForm::Exit1Click()
{
    close();
}

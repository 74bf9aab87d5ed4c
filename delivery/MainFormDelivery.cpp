#include "delivery/PeriodTimer.h"
#include "delivery/TForm1.h"
#include "delivery/TJvDesktopAlert.h"
#include "platform/Clipboard.h"
#include "shell/ErrorBox.h"
#include "shell/Failure.h"
#include "shell/MainForm.h"
#include "shell/ServiceAddress.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QUrl>

namespace {

constexpr int AlertPeriod = 15000;
constexpr int AfterCopyPeriod = 3000;

} // namespace

void TMainForm::createDelivery()
{
    useClipboard(platform::createClipboard());

    alert_ = std::make_unique<TJvDesktopAlert>();
    JvDesktopAlert1 = alert_.get();
    connect(JvDesktopAlert1, &TJvDesktopAlert::messageClick, this,
            guarded(&TMainForm::JvDesktopAlert1MessageClick));

    PopupMenu2 = new QMenu(JvDesktopAlert1);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    // A menu of one item came up as a bare white box at the pointer: it gets the grey face,
    // raised edge, room around its item and highlight of a desktop menu, and a menu's width.
    PopupMenu2->setStyleSheet(QStringLiteral(
        "QMenu { background-color: palette(window); border: 1px solid palette(dark);"
        " border-top-color: palette(light); border-left-color: palette(light); padding: 2px; }"
        "QMenu::item { padding: 4px 24px 4px 22px; color: palette(window-text); }"
        "QMenu::item:selected { background-color: palette(highlight);"
        " color: palette(highlighted-text); }"));
    PopupMenu2->setMinimumWidth(150);
    Copy1 = PopupMenu2->addAction(QStringLiteral("Copy URL"));
    Copy1->setObjectName(QStringLiteral("Copy1"));
    connect(Copy1, &QAction::triggered, this, guarded(&TMainForm::Copy1Click));
    JvDesktopAlert1->setPopupMenu(PopupMenu2);

    Timer1 = new PeriodTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &PeriodTimer::expired, this, guarded(&TMainForm::Timer1Timer));

    connect(MyPage1, &QAction::triggered, this, guarded(&TMainForm::MyPage1Click));
    connect(LatestScreenshot1, &QAction::triggered, this,
            guarded(&TMainForm::LatestScreenshot1Click));
    connect(DeleteLatest1, &QAction::triggered, this, guarded(&TMainForm::DeleteLatest1Click));
}

void TMainForm::connectNotice()
{
    if (Form1)
        connect(Form1, &TForm1::linkClicked, this, [this](const QString& address) {
            runGuarded(this, [&] { OpenInBrowser(address); });
        });
}

void TMainForm::useClipboard(std::unique_ptr<platform::Clipboard> clipboard)
{
    clipboard_ = std::move(clipboard);
    // A clipboard that fails later, away from the step that set it, says so in a box of its own.
    if (clipboard_)
        clipboard_->whenFailing(
            [this](const QString& text) { showWarningBoxOnceRunning(this, text); });
}

void TMainForm::putOnClipboard(const QString& text)
{
    if (!clipboard_ || !clipboard_->setText(text))
        throw Failure(QStringLiteral("Cannot open clipboard"));
}

void TMainForm::DeliverUploadResult(const QString& url, bool anonymous)
{
    // A failure ends the delivery silently where it happens; the steps before it stay done.
    try {
        if (LatestUrl.isEmpty() && !AlertCopyButton) {
            AlertCopyButton = new QPushButton(QStringLiteral("Copy to Clipboard"), JvDesktopAlert1);
            AlertCopyButton->setObjectName(QStringLiteral("AlertCopyButton"));
            AlertCopyButton->setGeometry(20, 46, 120, 20);
            AlertCopyButton->setFocusPolicy(Qt::NoFocus);
            connect(AlertCopyButton, &QPushButton::clicked, this,
                    guarded(&TMainForm::copyToClipboard));
            AlertCopyButton->show();
        }
        if (anonymous && !NoticeShown)
            ShowAnonymousNotice();
        LatestUrl = url;
        JvDesktopAlert1->setHeaderText(QStringLiteral("Screenshot URL:"));
        JvDesktopAlert1->setMessageText(LatestUrl);
        if (settings().get(QStringLiteral("clipboard")).number() == 1) {
            // A clipboard held elsewhere must not cost the user the alert with the address:
            // "Copy to Clipboard" can try again from there.
            try {
                putOnClipboard(LatestUrl);
            } catch (const Failure&) {
            }
        }
        JvDesktopAlert1->showAlert();
        Timer1->setPeriod(AlertPeriod);
        if (HiddenToTray && appWindow_)
            appWindow_->hide();
        LatestScreenshot1->setVisible(true);
    } catch (...) {
    }
}

void TMainForm::ShowAnonymousNotice()
{
    if (Form1)
        Form1->showNotice();
    NoticeShown = true;
}

void TMainForm::copyToClipboard()
{
    putOnClipboard(LatestUrl);
    Timer1->setPeriod(AfterCopyPeriod);
}

void TMainForm::Timer1Timer()
{
    JvDesktopAlert1->closeAlert();
    Timer1->setPeriod(0);
}

void TMainForm::JvDesktopAlert1MessageClick()
{
    if (!LatestUrl.isEmpty())
        OpenInBrowser(LatestUrl);
    JvDesktopAlert1->closeAlert();
}

void TMainForm::Copy1Click()
{
    putOnClipboard(LatestUrl);
}

void TMainForm::LatestScreenshot1Click()
{
    if (!LatestUrl.isEmpty())
        OpenInBrowser(LatestUrl);
}

void TMainForm::DeleteLatest1Click()
{
    if (!LatestDeletionUrl.isEmpty())
        OpenInBrowser(LatestDeletionUrl);
}

void TMainForm::MyPage1Click()
{
    const QString login = settings().get(QStringLiteral("login")).text();
    if (login.isEmpty()) {
        OpenInBrowser(serviceBaseUrl());
        return;
    }
    // The login is one path segment of the address: characters such as "/", "?" or "#" in it
    // must not lead the browser to another page.
    OpenInBrowser(serviceBaseUrl() + QStringLiteral("user/") +
                  QString::fromLatin1(QUrl::toPercentEncoding(login)));
}

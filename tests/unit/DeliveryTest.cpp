/*
 * Hands finished uploads to the main form through DeliverUploadResult() and checks what follows:
 * the alert in the corner, its closing timer, the clipboard, the browser call and the notice for
 * uploads without an account. The shared fixture joins a recorder in place of the browser, the
 * running form and the notice; settings must be stored before start(). The windows are real ones
 * on an X display, so tests wait until a window is exposed or withdrawn before they go on. Timing
 * checks use limits that lie between the right outcome and the wrong one.
 */
#include "delivery/PeriodTimer.h"
#include "delivery/TForm1.h"
#include "delivery/TJvDesktopAlert.h"
#include "platform/Clipboard.h"
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/StoredSettings.h"
#include "shell/ServiceAddress.h"
#include "support/DeliveryTools.h"
#include "support/MainFormFixture.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

using testsupport::BrowserRecorder;
using testsupport::clipboardText;
using testsupport::MainFormFixture;
using testsupport::waitFor;

namespace delivery_test {

const QString Url = QStringLiteral("http://127.0.0.1:8642/i/5d41402a.png");

// The clipboard as Windows has it when another program holds it open: X11 never refuses the
// selection that way, so this stand-in is the only way to meet that failure here.
class HeldClipboard : public platform::Clipboard
{
public:
    // False is the answer the form takes as a clipboard it could not open; the text is dropped.
    bool setText(const QString&) override { return false; }
};

// The condition never holds, so the whole time passes. Events must still be handled meanwhile,
// because the timers and windows under test depend on them.
void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

// The form is not started in SetUp(), so a test can call store() first.
class Delivery : public ::testing::Test
{
protected:
    // Settings written before the start, as a previous run would have left them.
    void store(const QString& section, const QString& name, const QString& value)
    {
        // The writer works on this key and this protection by reference, so both are declared
        // before it and outlive it.
        auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        auto protection = platform::createDataProtection();
        SettingsWriter write(*key, *protection);
        if (name == QLatin1String("pass"))
            write.password(section, name, value);
        else
            write.text(section, name, value);
    }
    // An ASSERT in here leaves only this helper, not the calling test.
    void start()
    {
        ASSERT_TRUE(fixture.start());
        // The form learns of the notice after its start and before the first delivery; no second
        // form is given to it.
        form().setForms(&notice, nullptr);
    }
    TMainForm& form() { return fixture.form(); }
    TJvDesktopAlert& alert() { return *form().JvDesktopAlert1; }
    // Tells the widget's own state, which changes at once; alertWithdrawn() asks the X server,
    // which may lag behind.
    bool alertShown() { return alert().isVisible(); }
    // The window manager has let go of the closed alert (no longer in the normal state), so
    // the next showing is a fresh map rather than one that races the withdrawal.
    bool alertWithdrawn()
    {
        // Reads the state the window manager keeps on the window. A window without that property
        // counts as withdrawn too, since the word is then not in the output.
        const QString state = testsupport::run(
            QStringLiteral("xprop"),
            {QStringLiteral("-id"), QString::number(alert().winId()), QStringLiteral("WM_STATE")});
        return !state.contains(QLatin1String("Normal"));
    }
    // Needs a delivery first: the button does not exist until an alert has been shown.
    void clickCopyButton()
    {
        QPushButton* button = form().AlertCopyButton;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    // The middle of the first text line rather than of the alert, because just the text itself
    // counts as the message. At least one line must be laid out.
    QPoint messagePoint() { return alert().messageLineRects().constFirst().center(); }
    void clickMessage()
    {
        // The pointer is moved there first, as it would be for a user's click, so the alert knows
        // that the message is under it.
        QTest::mouseMove(&alert(), messagePoint());
        QTest::mouseClick(&alert(), Qt::LeftButton, {}, messagePoint());
    }

    BrowserRecorder browser; // before the program's first use of the opener
    MainFormFixture fixture;
    TForm1 notice;
};

TEST(PeriodTimerRule, SamePeriodKeepsTheCountdownNewPeriodRestartsZeroStops)
{
    PeriodTimer timer;
    QSignalSpy expired(&timer, &PeriodTimer::expired);
    // A new timer has period 0 and is not running, which remaining() tells as -1.
    EXPECT_EQ(timer.period(), 0);
    EXPECT_EQ(timer.remaining(), -1);

    // After 600 ms about 900 of the 1500 are left. Had the second call started anew, 1500 would be
    // left, well above the limit of 1000.
    timer.setPeriod(1500);
    pause(600);
    timer.setPeriod(1500);
    EXPECT_LE(timer.remaining(), 1000) << "the same period leaves the countdown running";

    // Starting anew leaves nearly 1400, while the old countdown would still stand near 900.
    timer.setPeriod(1400);
    EXPECT_GT(timer.remaining(), 1300) << "another period starts it anew";

    timer.setPeriod(0);
    EXPECT_EQ(timer.remaining(), -1);
    // Waits longer than either earlier period, so a countdown that had survived the stop would
    // have ended by now.
    pause(1600);
    EXPECT_EQ(expired.count(), 0) << "0 stops it";

    timer.setPeriod(200);
    EXPECT_TRUE(expired.wait(2000)) << "a started countdown ends";
}

TEST_F(Delivery, FirstDeliveryShowsTheAlertInTheCornerWithTheAddressAndOneCopyButton)
{
    start();
    // The button is made with the first alert, and the menu entry stays hidden as long as there is
    // no address to open.
    EXPECT_EQ(form().AlertCopyButton, nullptr);
    EXPECT_FALSE(form().LatestScreenshot1->isVisible());

    form().DeliverUploadResult(Url, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert(), 15000));
    EXPECT_EQ(alert().headerText(), QStringLiteral("Screenshot URL:"));
    EXPECT_EQ(alert().messageText(), Url);
    EXPECT_EQ(form().LatestUrl, Url);
    // In the corner of the work area, also when the panel settles while the alert is up.
    EXPECT_TRUE(waitFor([&] {
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        // QRect::right() is the last pixel inside, hence 319 and 74 for a window of 320 by 75.
        // With a work area from 0 to 1919 and 0 to 1079 the alert starts at 1600, 1005 and ends
        // exactly in the corner.
        return alert().geometry() == QRect(work.right() - 319, work.bottom() - 74, 320, 75);
    }));
    EXPECT_TRUE(alert().windowFlags() & Qt::WindowStaysOnTopHint);
    // The fade has to reach its last step before the opacity is compared; earlier the window is
    // still partly transparent.
    EXPECT_TRUE(waitFor([&] { return alert().fadeStep() == TJvDesktopAlert::StartSteps; }));
    EXPECT_DOUBLE_EQ(alert().windowOpacity(), 1.0);
    EXPECT_EQ(form().Timer1->period(), 15000);
    EXPECT_TRUE(form().LatestScreenshot1->isVisible());
    EXPECT_FALSE(notice.isVisible()) << "an upload with an account brings no notice";

    // Searches all the children of the alert, so a button added by a later delivery would be
    // counted too.
    QList<QPushButton*> buttons = alert().findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0], form().AlertCopyButton);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Copy to Clipboard"));
    EXPECT_EQ(buttons[0]->geometry(), QRect(20, 46, 120, 20));
    EXPECT_TRUE(buttons[0]->isVisible());

    // The second delivery arrives while the first alert is up and has to replace its text and the
    // stored address in the same window.
    const QString second = QStringLiteral("http://127.0.0.1:8642/i/second.jpg");
    form().DeliverUploadResult(second, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert(), 15000));
    EXPECT_EQ(alert().messageText(), second);
    EXPECT_EQ(form().LatestUrl, second);
    buttons = alert().findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1) << "later alerts carry the same single button";
    EXPECT_TRUE(buttons[0]->isVisible());
}

TEST_F(Delivery, LongAddressWrapsBesideTheButtonAndStaysClickable)
{
    start();
    // Has many slashes, so the text finds a place to break before it reaches the button.
    const QString longUrl =
        QStringLiteral("http://127.0.0.1:8642/i/2027/01/03/0123456789abcdef/picture.png");
    form().DeliverUploadResult(longUrl, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert(), 15000));
    const QList<QRect> lines = alert().messageLineRects();
    ASSERT_GE(lines.size(), 2);
    for (const QRect& line : lines) {
        EXPECT_TRUE(alert().rect().contains(line)) << "inside the window";
        EXPECT_FALSE(line.intersects(form().AlertCopyButton->geometry())) << "clear of the button";
    }
    // Broken after a "/" only, nothing left out.
    const QStringList texts = alert().messageLines();
    // Joined without a separator, the lines must give the address back; a character lost or added
    // at a break would show here.
    EXPECT_EQ(texts.join(QString()), longUrl);
    // The last line is left out, because it ends with the file name and not at a break.
    for (qsizetype i = 0; i + 1 < texts.size(); ++i)
        EXPECT_TRUE(texts.at(i).endsWith(QLatin1Char('/'))) << texts.at(i).toStdString();
    EXPECT_TRUE(alert().toolTip().isEmpty()) << "all of it is shown";
    // Saves a picture of the alert for looking at; no check depends on it.
    testsupport::run(QStringLiteral("import"),
                     {QStringLiteral("-window"), QString::number(alert().winId()),
                      QDir::temp().filePath(QStringLiteral("vantelo-alert-wrapped.png"))});
    // Points at the last line, to show that the wrapped part reacts to the mouse just as the first
    // line does.
    QTest::mouseMove(&alert(), lines.last().center());
    EXPECT_TRUE(waitFor([&] { return alert().messageHovered(); }, 3000));
}

// The demo's address, whose picture name is too long for a line beside the button: one line,
// shortened in the middle, the whole address in the tooltip and on the clipboard; a click on
// it still opens the whole address.
TEST_F(Delivery, AnAddressThatCannotBreakAtASlashIsElidedInTheMiddle)
{
    start();
    // The run of 60 letters has no slash in it, so no allowed break would make it fit.
    const QString longUrl = QStringLiteral("http://127.0.0.1:8642/i/") +
                            QString(60, QLatin1Char('a')) + QStringLiteral("/picture.png");
    form().DeliverUploadResult(longUrl, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert(), 15000));
    // Gives the alert time to paint before its pixels are captured below.
    pause(200);
    const QStringList texts = alert().messageLines();
    ASSERT_EQ(texts.size(), 1);
    // Both ends must survive, as they tell the user the server and the file; the character U+2026
    // stands for what was cut out between them.
    EXPECT_TRUE(texts[0].startsWith(QLatin1String("http://127.0.0.1:8"))) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].endsWith(QLatin1String("a/picture.png"))) << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains(QChar(0x2026)));
    EXPECT_TRUE(alert().rect().contains(alert().messageLineRects().constFirst()));
    EXPECT_EQ(alert().toolTip(), longUrl);
    // What the user sees: the alert's own pixels on the X display.
    const QString shot = QDir::temp().filePath(QStringLiteral("vantelo-alert-elided.png"));
    testsupport::run(QStringLiteral("import"),
                     {QStringLiteral("-window"), QString::number(alert().winId()), shot});
    // The image is null when no picture could be taken, for instance because the window was not on
    // the display.
    EXPECT_FALSE(QImage(shot).isNull());

    // Copying and opening must use the stored address; taking the shown text would pass on the
    // shortened one.
    form().Copy1->trigger();
    EXPECT_TRUE(waitFor([&] { return clipboardText() == longUrl; }, 3000));
    clickMessage();
    EXPECT_TRUE(waitFor(
        [&] { return browser.calls() == QStringList{QStringLiteral("1\t") + longUrl}; }, 3000));
}

TEST(DeliverySettings, ClipboardGetsTheAddressOnlyWhenTheSettingIsOne)
{
    // The value 2 is there to show that only the exact 1 switches copying on, not just any number
    // other than zero.
    struct Case
    {
        const char* stored;
        bool copied;
    } cases[] = {{"1", true}, {"0", false}, {"2", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each case gets a new form, because the setting has to be in place before the start. The
        // block below ends the writer first.
        MainFormFixture own;
        {
            auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
            auto protection = platform::createDataProtection();
            SettingsWriter(*key, *protection)
                .text(QStringLiteral("Config"), QStringLiteral("clipboard"),
                      QString::fromLatin1(c.stored));
        }
        ASSERT_TRUE(own.start());
        // The text differs from case to case, so one left over from an earlier round cannot pass
        // for the current one.
        const QString before = QStringLiteral("copied elsewhere ") + QLatin1String(c.stored);
        testsupport::setClipboardByAnotherProgram(before);

        own.form().DeliverUploadResult(Url, false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(own.form().JvDesktopAlert1));
        // Checked before Copy URL is used, which would put the address there in any case.
        EXPECT_EQ(clipboardText(), c.copied ? Url : before);

        // Copy URL always copies: the clipboard reads back through the same way.
        own.form().Copy1->trigger();
        EXPECT_EQ(clipboardText(), Url);
        // Unlike the button in the alert, which shortens the period to 3000, the menu entry has no
        // effect on closing.
        EXPECT_EQ(own.form().Timer1->period(), 15000) << "Copy URL leaves the timer alone";
    }
}

TEST_F(Delivery, CopyButtonCopiesAndClosesAboutThreeSecondsLaterASecondClickDoesNotExtend)
{
    // With automatic copying switched off, the address can reach the clipboard only through the
    // button.
    store(QStringLiteral("Config"), QStringLiteral("clipboard"), QStringLiteral("0"));
    start();
    testsupport::setClipboardByAnotherProgram(QStringLiteral("before"));
    form().DeliverUploadResult(Url, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert(), 15000));

    // Started before the click, so the measured time is never shorter than the countdown itself.
    QElapsedTimer clock;
    clock.start();
    clickCopyButton();
    EXPECT_EQ(form().Timer1->period(), 3000);
    EXPECT_EQ(clipboardText(), Url);
    // The second click comes halfway through the 3 seconds, late enough for a restarted countdown
    // to be told apart.
    waitFor([&] { return clock.elapsed() >= 1500; });
    clickCopyButton();
    EXPECT_TRUE(alertShown());

    ASSERT_TRUE(waitFor([&] { return !alertShown(); }, 8000));
    EXPECT_GE(clock.elapsed(), 2800);
    // A countdown started anew at 1500 ms would end at about 4500, so 4300 separates it from the
    // expected 3000 and still leaves room for a slow machine.
    EXPECT_LT(clock.elapsed(), 4300) << "the second click must not start the 3 s anew";
    EXPECT_EQ(form().Timer1->period(), 0);
}

TEST_F(Delivery, SecondAlertWithinTheCountdownClosesWhenTheFirstCountdownEnds)
{
    start();
    // Runs from before the first delivery, because the closing time is measured from there and not
    // from the second one.
    QElapsedTimer clock;
    clock.start();
    form().DeliverUploadResult(Url, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert(), 15000));
    waitFor([&] { return clock.elapsed() >= 5000; }, 6000);
    const QString second = QStringLiteral("http://127.0.0.1:8642/i/two.png");
    form().DeliverUploadResult(second, false);
    EXPECT_EQ(alert().messageText(), second);
    EXPECT_TRUE(alertShown());

    ASSERT_TRUE(waitFor([&] { return !alertShown(); }, 20000));
    EXPECT_GE(clock.elapsed(), 14800);
    // Restarted after 5 seconds, the countdown would end near 20 s; kept, it ends near 15 s, and
    // 17.5 s lies between the two.
    EXPECT_LT(clock.elapsed(), 17500) << "the second delivery must not restart the 15 s";

    // The stopped timer starts again with the next delivery.
    form().DeliverUploadResult(Url, false);
    // The period went back to 0 when the alert closed, so this delivery sets 15000 as a new period
    // and the countdown runs again.
    EXPECT_EQ(form().Timer1->period(), 15000);
    EXPECT_TRUE(alertShown());
}

TEST_F(Delivery, ClickOnTheAddressOpensItAsOneArgumentAndClosesTheAlert)
{
    start();
    form().DeliverUploadResult(Url, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert(), 15000));

    QTest::mouseMove(&alert(), messagePoint());
    EXPECT_TRUE(waitFor([&] { return alert().messageHovered(); }, 3000));
    EXPECT_EQ(alert().cursor().shape(), Qt::PointingHandCursor);
    // A point inside the window of 320 by 75 but beside the text and the button, so the hover and
    // the hand cursor must go away.
    QTest::mouseMove(&alert(), QPoint(300, 68));
    EXPECT_TRUE(waitFor([&] { return !alert().messageHovered(); }, 3000));
    EXPECT_NE(alert().cursor().shape(), Qt::PointingHandCursor);

    clickMessage();
    EXPECT_FALSE(alertShown()) << "closed at once";
    // A click closes the alert but leaves the countdown running, so its end comes while no alert
    // is shown.
    EXPECT_EQ(form().Timer1->period(), 15000) << "the timer is not touched";
    ASSERT_TRUE(browser.waitForCalls(1));
    EXPECT_EQ(browser.calls(), QStringList{QStringLiteral("1\t") + Url});

    // Its later end finds no alert and only stops.
    form().Timer1Timer();
    EXPECT_EQ(form().Timer1->period(), 0);
    EXPECT_FALSE(alertShown());
}

TEST_F(Delivery, AddressWithoutWebSchemeIsShownAndStoredButNeverOpened)
{
    start();
    // Contains a web address but does not begin with one, so a check that searched the whole text
    // would wrongly open it.
    const QString odd = QStringLiteral("see http://127.0.0.1:8642/i/x.png");
    for (const QString& address : {odd, QStringLiteral("file:///etc/passwd"),
                                   QStringLiteral("HTTP://127.0.0.1/upper.png")}) {
        SCOPED_TRACE(address.toStdString());
        form().DeliverUploadResult(address, false);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert(), 15000));
        EXPECT_EQ(alert().messageText(), address);
        EXPECT_EQ(form().LatestUrl, address);
        clickMessage();
        // The alert closes on the click, which proves that the message was hit; without that, the
        // absence of a browser call would mean nothing.
        EXPECT_FALSE(alertShown()) << "the click arrived";
        EXPECT_TRUE(waitFor([this] { return alertWithdrawn(); }));
        // The menu entry must refuse the same address, as it opens the stored one without the
        // alert.
        form().LatestScreenshot1->trigger();
    }

    // A web address after them is opened; it is the only call the opener ever got.
    form().DeliverUploadResult(Url, false);
    form().LatestScreenshot1->trigger();
    ASSERT_TRUE(browser.waitForCalls(1));
    // Leaves time for a late call to come in, so that the comparison covers more than the first
    // one.
    pause(300);
    EXPECT_EQ(browser.calls(), QStringList{QStringLiteral("1\t") + Url});
}

TEST_F(Delivery, LatestScreenshotOpensTheLatestAddress)
{
    start();
    // Two deliveries in a row, to show that the menu entry follows the later address and keeps no
    // list.
    form().DeliverUploadResult(QStringLiteral("http://127.0.0.1:8642/i/first.png"), false);
    form().DeliverUploadResult(Url, false);
    form().LatestScreenshot1->trigger();
    ASSERT_TRUE(browser.waitForCalls(1));
    EXPECT_EQ(browser.calls(), QStringList{QStringLiteral("1\t") + Url});
}

TEST(DeliverySettings, MyPageOpensTheUserPageOrTheServiceItself)
{
    struct Case
    {
        const char* login;
        const char* page;
    } cases[] = {
        {"", ""},
        {"alice", "user/alice"},
        // The login stays one path segment of the address.
        {"bob smith/../x?y#z", "user/bob%20smith%2F..%2Fx%3Fy%23z"},
    };
    // One opener for the whole run: Qt remembers where it found it.
    BrowserRecorder recorder;
    // The recorder goes on across all the cases, so each round waits for one more call and looks
    // at the last.
    int calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        MainFormFixture own;
        // Without a login nothing is stored, and the program starts with no account. Otherwise the
        // password is stored with the login, so that the account is complete.
        if (*c.login) {
            auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
            auto protection = platform::createDataProtection();
            SettingsWriter write(*key, *protection);
            write.text(QStringLiteral("Account"), QStringLiteral("login"),
                       QString::fromUtf8(c.login));
            write.password(QStringLiteral("Account"), QStringLiteral("pass"),
                           QStringLiteral("secret"));
        }
        ASSERT_TRUE(own.start());
        own.form().MyPage1->trigger();
        ASSERT_TRUE(recorder.waitForCalls(++calls));
        // The page follows the base address directly, which already ends in a slash. For the third
        // login the space becomes %20, each slash %2F, the question mark %3F and the hash sign
        // %23, while the dots stay.
        EXPECT_EQ(recorder.calls().constLast(),
                  QStringLiteral("1\t") + localServiceBaseUrl() + QString::fromUtf8(c.page));
    }
}

TEST_F(Delivery, NoticeOnTheFirstAnonymousDeliveryOnly)
{
    start();
    EXPECT_FALSE(notice.isVisible());
    // The second argument is true for an upload made without an account; with false the notice
    // stays away.
    form().DeliverUploadResult(Url, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice, 15000));
    EXPECT_TRUE(form().NoticeShown);
    EXPECT_TRUE(notice.windowFlags() & Qt::WindowStaysOnTopHint);
    // The notice is centred on the whole screen, whereas the alert keeps to the work area. The
    // window manager may move it after it is shown, hence the wait.
    EXPECT_TRUE(waitFor([&] {
        return notice.frameGeometry().center() ==
               QGuiApplication::primaryScreen()->geometry().center();
    }));
    EXPECT_TRUE(alertShown()) << "the address is delivered as usual";
    EXPECT_EQ(form().LatestUrl, Url);

    QTest::mouseClick(notice.Button1, Qt::LeftButton, {}, notice.Button1->rect().center());
    EXPECT_FALSE(notice.isVisible()) << "OK hides it";

    form().DeliverUploadResult(QStringLiteral("http://127.0.0.1:8642/i/two.png"), true);
    EXPECT_EQ(form().LatestUrl, QStringLiteral("http://127.0.0.1:8642/i/two.png"));
    // Gives a notice that was shown by mistake time to appear before the check.
    pause(200);
    EXPECT_FALSE(notice.isVisible()) << "once per run";
}

TEST_F(Delivery, SecondAnonymousDeliveryWhileTheNoticeIsOpenLeavesItAsItIs)
{
    start();
    form().DeliverUploadResult(Url, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice, 15000));
    const QPoint place = notice.pos();
    // Moves the notice off its first place, so that centring it again would be noticed.
    notice.move(place + QPoint(40, 30));
    // The window manager carries out the move later, so the position is compared only after it has
    // arrived.
    ASSERT_TRUE(waitFor([&] { return notice.pos() == place + QPoint(40, 30); }));
    form().DeliverUploadResult(Url, true);
    EXPECT_TRUE(notice.isVisible());
    EXPECT_EQ(notice.pos(), place + QPoint(40, 30)) << "not placed again";

    // The close box hides it like OK; the window stays for the run.
    notice.close();
    EXPECT_FALSE(notice.isVisible());
    // Closing the window does not reset the mark, so a later delivery would not bring the notice
    // back.
    EXPECT_TRUE(form().NoticeShown);
}

TEST_F(Delivery, NoticeShowsItsTextAndTheLinkOpensTheSignUpPage)
{
    start();
    // The texts and sizes are checked before any delivery, so they have to be set when the form is
    // made and not when it is shown.
    EXPECT_EQ(notice.windowTitle(), QStringLiteral("Vantelo"));
    EXPECT_EQ(notice.size(), QSize(360, 99));
    EXPECT_EQ(notice.Label1->text(), QStringLiteral("Screenshot has been uploaded, but it will "
                                                    "be deleted after 24h. Please register on"));
    EXPECT_EQ(notice.Label1->geometry(), QRect(32, 23, 274, 26));
    EXPECT_EQ(notice.JvHTLabel1->geometry().topLeft().y(), 36);
    // The link must start far enough to the right and end inside the window; its exact width is
    // left open.
    EXPECT_GE(notice.JvHTLabel1->x(), 144);
    EXPECT_LE(notice.JvHTLabel1->geometry().right(), notice.width());
    EXPECT_EQ(notice.Button1->text(), QStringLiteral("OK"));
    EXPECT_EQ(notice.Button1->geometry(), QRect(136, 64, 75, 25));
    EXPECT_FALSE(notice.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(notice.windowFlags() & Qt::WindowMaximizeButtonHint);

    form().DeliverUploadResult(Url, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice, 15000));
    QLabel* link = notice.JvHTLabel1;
    // Plain text of the link: the service's address without its final "/".
    QTextDocument doc;
    // The label holds rich text, so a document is used to get the words a user sees, without the
    // markup.
    doc.setHtml(link->text());
    EXPECT_EQ(doc.toPlainText(), localServiceBaseUrl().chopped(1));
    // A point near the left edge of the label, where the text of the link is expected.
    QTest::mouseMove(link, QPoint(20, 7));
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(20, 7));
    ASSERT_TRUE(browser.waitForCalls(1));
    // The page that opens has "sign_up/" added, although the visible text shows just the service's
    // address.
    EXPECT_EQ(browser.calls(), QStringList{QStringLiteral("1\t") + localServiceBaseUrl() +
                                           QStringLiteral("sign_up/")});
}

TEST_F(Delivery, HeldClipboardReportsFromTheButtonAndTheMenuButNeverStopsTheDelivery)
{
    start();
    // The form takes ownership of the replacement and uses it from now on, for the delivery as
    // well as for both ways of copying.
    form().useClipboard(std::make_unique<HeldClipboard>());
    form().DeliverUploadResult(Url, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert(), 15000))
        << "the alert still shows the address";
    EXPECT_EQ(form().Timer1->period(), 15000);
    EXPECT_TRUE(form().LatestScreenshot1->isVisible());

    // The click runs while the helper watches for a message box, whose text it returns; a box that
    // stayed open would block the test.
    EXPECT_EQ(testsupport::messageBoxDuring([&] { clickCopyButton(); }),
              QStringLiteral("Cannot open clipboard."));
    // The 3 seconds belong to a copy that worked. After a failure the alert keeps its full time,
    // so the user can still read the address or try again.
    EXPECT_EQ(form().Timer1->period(), 15000) << "the timer is left unchanged";
    EXPECT_EQ(testsupport::messageBoxDuring([&] { form().Copy1->trigger(); }),
              QStringLiteral("Cannot open clipboard."));

    // The real clipboard in its place again: the same button now copies.
    form().useClipboard(platform::createClipboard());
    clickCopyButton();
    EXPECT_EQ(clipboardText(), Url);
    // The same click now shortens the period, which shows that the earlier failure left the button
    // working.
    EXPECT_EQ(form().Timer1->period(), 3000);
}

TEST_F(Delivery, CloseButtonClosesTheAlertAtOnce)
{
    start();
    form().DeliverUploadResult(Url, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert(), 15000));
    // Taken from the alert's own layout, so the test does not depend on where the close box is
    // drawn.
    const QPoint box = alert().closeButtonRect().center();
    QTest::mouseMove(&alert(), box);
    QTest::mouseClick(&alert(), Qt::LeftButton, {}, box);
    EXPECT_FALSE(alertShown());

    // The window is reused by the next delivery, whose message does open its address. The
    // opener runs apart from the program: once the call for the later address is in, one the
    // close button had started earlier would be in too.
    const QString next = QStringLiteral("http://127.0.0.1:8642/i/next.png");
    ASSERT_TRUE(waitFor([this] { return alertWithdrawn(); }));
    form().DeliverUploadResult(next, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert(), 15000));
    clickMessage();
    ASSERT_TRUE(waitFor([&] { return browser.calls().contains(QStringLiteral("1\t") + next); }));
    // Compares the whole list and not just the last entry, so an earlier call made by the close
    // button would fail here.
    EXPECT_EQ(browser.calls(), QStringList{QStringLiteral("1\t") + next})
        << "the close button opens nothing";
}

} // namespace delivery_test

// Text from outside the program (the service's reply, an address it delivered) is shown as
// text and opened only as an http(s) address.
#include "support/DeliveryTools.h"
#include "support/ImageService.h"
#include "support/MainFormFixture.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::BrowserRecorder;
using testsupport::ImageService;
using testsupport::MainFormFixture;
using testsupport::messageBoxDuring;
using testsupport::waitFor;

namespace outside_text_test {

// Looks at the application's top-level widgets at the moment of the call, so the poll timer can
// find the box while it is open and the test can ask again afterwards, when nullptr means no box
// was left behind.
QMessageBox* visibleBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

TEST(OutsideText, AnErrorReplyWithMarkupIsShownAsTextWithNoLiveLink)
{
    BrowserRecorder browser;
    MainFormFixture fixture;
    QTemporaryDir temp;
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    testsupport::ServiceAddressForTest address(service.baseUrl(),
                                               temp.path() + QStringLiteral("/probe"));
    ASSERT_TRUE(fixture.start());
    const QString reply = QStringLiteral("Error <a href=\"file:///etc/passwd\">x</a>");
    service.next(QJsonObject{{QStringLiteral("path"), QStringLiteral("upload/upload.php")},
                             {QStringLiteral("body"), reply}});
    const QString file = temp.filePath(QStringLiteral("tmp.png"));
    QImage(40, 30, QImage::Format_RGB32).save(file);

    bool inspected = false;
    bool closedByClick = false;
    QTimer poll;
    poll.setInterval(50);
    // The checks run from a timer because they must happen while UploadImg is still showing its
    // box. A tick that finds no box yet leaves the timer running for the next try.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox* box = visibleBox();
        if (!box || inspected)
            return;
        // Set before the checks, so no later tick starts a second inspection, even after a failed
        // assertion. An ASSERT here leaves only the lambda, which is why both flags are checked
        // again after the upload.
        inspected = true;
        poll.stop();
        // This is the object name Qt itself gives to the label holding a message box's main text.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), reply) << "the tags are part of the shown text";
        // Clicks all over the text reach no link.
        QSignalSpy links(label, &QLabel::linkActivated);
        // The grid steps 2 pixels across and 4 down, close enough to hit even a link that is a
        // single letter wide.
        for (int y = 2; y < label->height(); y += 4)
            for (int x = 1; x < label->width(); x += 2)
                QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(x, y));
        EXPECT_EQ(links.count(), 0);
        // The box takes clicks: its OK button closes it.
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
        closedByClick = true;
    });
    poll.start();
    fixture.form().UploadImg(file, QString(), false);
    poll.stop();

    EXPECT_TRUE(inspected) << "the reply's box was shown";
    EXPECT_TRUE(closedByClick);
    EXPECT_EQ(visibleBox(), nullptr);
    // The condition is never true, so this waits out the full 300 ms and leaves time for a late
    // browser call to be recorded before the list is checked.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(browser.calls().isEmpty()) << browser.calls().join(' ').toStdString();
}

TEST(OutsideText, DeliveredAddressesOpenTrimmedAndOnlyWhenWhole)
{
    BrowserRecorder browser;
    MainFormFixture fixture;
    ASSERT_TRUE(fixture.start());
    TMainForm& form = fixture.form();
    // Whitespace at the ends is dropped, a space inside is percent-encoded, and a control
    // character inside refuses the whole address. The last address also ends in a line feed, which
    // the first case shows being trimmed, so its refusal comes from the inner tab.
    const struct
    {
        const char* name;
        QString address;
        QString opened; // empty: not opened, and the user is told why
    } cases[] = {
        {"the reply's line end", QStringLiteral("http://127.0.0.1:8642/i/a.png\r\n"),
         QStringLiteral("http://127.0.0.1:8642/i/a.png")},
        {"spaces around", QStringLiteral("  https://127.0.0.1/i/b.png \t"),
         QStringLiteral("https://127.0.0.1/i/b.png")},
        {"a space inside", QStringLiteral("http://127.0.0.1/i/c d.png"),
         QStringLiteral("http://127.0.0.1/i/c%20d.png")},
        {"a line end inside", QStringLiteral("http://127.0.0.1/i/e\r\nf.png"), {}},
        {"a tab inside", QStringLiteral("http://127.0.0.1/i/g\th.png\n"), {}},
    };
    // Grows over the cases and is compared whole: it reaches three entries and stays there for the
    // two refused addresses, so one opened in spite of its message would show up as an extra
    // entry.
    QStringList expectedCalls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form.DeliverUploadResult(c.address, false);
        EXPECT_EQ(form.LatestUrl, c.address) << "stored as the reply had it";
        const QString message = messageBoxDuring([&] { form.LatestScreenshot1->trigger(); });
        if (c.opened.isEmpty()) {
            EXPECT_TRUE(message.contains(QStringLiteral("was not opened")))
                << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("control character")));
        } else {
            EXPECT_EQ(message, QString());
            expectedCalls << QStringLiteral("1\t") + c.opened;
            EXPECT_TRUE(browser.waitForCalls(expectedCalls.size()));
        }
        EXPECT_EQ(browser.calls(), expectedCalls);
    }
}

TEST(OutsideText, ALongErrorReplyIsCutInItsBox)
{
    MainFormFixture fixture;
    QTemporaryDir temp;
    ImageService service;
    ASSERT_TRUE(service.isRunning());
    testsupport::ServiceAddressForTest address(service.baseUrl(),
                                               temp.path() + QStringLiteral("/probe"));
    ASSERT_TRUE(fixture.start());
    const QString file = temp.filePath(QStringLiteral("tmp.png"));
    QImage(40, 30, QImage::Format_RGB32).save(file);
    // The limit is 2000 characters, counting the leading "Error". The second reply has 5 + 1995 =
    // 2000 and stays whole; the third has 3000005, so 2000 are shown and the note, which comes on
    // top of the limit, counts the other 2998005.
    const struct
    {
        const char* name;
        QString reply;
        QString shown;
    } cases[] = {
        {"short: whole", QStringLiteral("Error: quota"), QStringLiteral("Error: quota")},
        {"2000 characters: whole", QStringLiteral("Error") + QString(1995, QLatin1Char('e')),
         QStringLiteral("Error") + QString(1995, QLatin1Char('e'))},
        {"three megabytes: cut", QStringLiteral("Error") + QString(3000000, QLatin1Char('e')),
         QStringLiteral("Error") + QString(1995, QLatin1Char('e')) +
             QStringLiteral("\n[2998005 more characters not shown]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.next(QJsonObject{{QStringLiteral("path"), QStringLiteral("upload/upload.php")},
                                 {QStringLiteral("body"), c.reply}});
        EXPECT_EQ(messageBoxDuring([&] { fixture.form().UploadImg(file, QString(), false); }),
                  c.shown);
    }
}

} // namespace outside_text_test

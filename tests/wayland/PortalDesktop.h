#pragma once

// What the tests on the desktops with their own portal share (KDE Plasma, GNOME): pictures of
// the screen through the desktop's own Screenshot portal, asked by the test itself, the files
// anyone could have left, the real program with its probe, and the whole road from a capture
// to the clipboard walked with the desktop's own input.

#include "DesktopInput.h"
#include "TrayMenu.h"
#include "platform/wayland/Portal.h"
#include "support/AppProcess.h"
#include "support/ImageService.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>

namespace portaldesktop {

using testsupport::AppProcess;
using testsupport::ImageService;
using testsupport::waitFor;

inline QRect rectOf(const QJsonValue& value)
{
    const QJsonArray a = value.toArray();
    return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
}

// The whole screen through the desktop's portal; the file it writes goes once read.
inline QImage desktopScreenshot()
{
    const platform::portal::Response answer = platform::portal::request(
        QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.portal.Screenshot"),
        QStringLiteral("Screenshot"), {QString()}, {{QStringLiteral("interactive"), false}}, 15000);
    const QString file = QUrl(answer.results.value(QStringLiteral("uri")).toString()).toLocalFile();
    if (!answer.answered || answer.code != 0 || file.isEmpty())
        return {};
    QImage image(file);
    QFile::remove(file);
    return image.convertToFormat(QImage::Format_RGB32);
}

// The screenshots anyone could have left: names in the home folder, its Pictures and /tmp.
inline QSet<QString> pictureFiles(const QStringList& folders)
{
    QSet<QString> found;
    for (const QString& folder : folders)
        for (const QString& name : QDir(folder).entryList(
                 {QStringLiteral("*.png"), QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden))
            found.insert(folder + QLatin1Char('/') + name);
    return found;
}

class PortalDesktop : public ::testing::Test
{
protected:
    // `desktop` is XDG_CURRENT_DESKTOP as tools/wayland-desktop.sh sets it.
    void startOn(const char* desktop)
    {
        ASSERT_EQ(qgetenv("XDG_CURRENT_DESKTOP"), QByteArray(desktop))
            << "run through tools/wayland-desktop.sh --desktop";
        ASSERT_TRUE(service_.isRunning());
        screen_ = QRect(QPoint(0, 0), desktopScreenshot().size());
        ASSERT_FALSE(screen_.isEmpty()) << "the desktop's portal gave no screenshot";
    }
    void TearDown() override
    {
        if (app_.isRunning()) {
            ::kill(static_cast<pid_t>(app_.pid()), SIGTERM);
            app_.waitForExit();
        }
    }
    void startApp()
    {
        const testsupport::EnvironmentFor url("VANTELO_SERVICE_URL",
                                              service_.baseUrl().toLocal8Bit());
        app_.start({QStringLiteral("-tray")});
        ASSERT_TRUE(app_.waitUntilReady());
    }
    QJsonObject capture() const { return app_.ask("capture"); }
    bool overlayShown() const
    {
        const QJsonObject s = capture();
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               s.value(QStringLiteral("selecting")).toBool();
    }
    QString boxes() const
    {
        return QString::fromUtf8(
            QJsonDocument(app_.state().value(QStringLiteral("messageBoxes")).toArray()).toJson());
    }
    QRect control(const char* name) const
    {
        return rectOf(app_.ask(QByteArray("rect ") + name).value(QStringLiteral("rect")));
    }
    QJsonObject alert() const
    {
        return app_.state()
            .value(QStringLiteral("delivery"))
            .toObject()
            .value(QStringLiteral("alert"))
            .toObject();
    }
    // What another program pastes, from XWayland's X clipboard and from the Wayland one.
    static QString xClipboard()
    {
        return testsupport::run(
            QStringLiteral("xclip"),
            {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")},
            3000);
    }
    static QString waylandClipboard()
    {
        return testsupport::run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}, 3000);
    }
    // The tray menu's capture, clicked as the desktop's tray host sends the click.
    void clickTrayCapture() const
    {
        const traymenu::Item item = traymenu::itemOf(app_.pid());
        ASSERT_FALSE(item.service.isEmpty()) << "no tray item";
        int captureId = -1;
        // The menu is exported a moment after the item.
        ASSERT_TRUE(waitFor([&] {
            for (const traymenu::Entry& e : traymenu::entries(item))
                if (e.label.startsWith(QLatin1String("Screen Capture")))
                    captureId = e.id;
            return captureId >= 0;
        }));
        traymenu::click(item, captureId);
    }
    // The desktop's wallpaper set to `file`, as its own settings set it; false where the test
    // knows no way.
    virtual bool showWallpaper(const QString& file)
    {
        (void)file;
        return false;
    }
    // Where the pointer waits while the screen is compared: the middle of the right edge, away
    // from the dragged region, the panels, the alert and the hot corners.
    QPoint parking() const { return QPoint(screen_.width() - 1, screen_.height() / 2); }

    // The whole road with the desktop's own input: three captures, `start`(n) starting the n-th.
    // The first is cancelled with Escape; on the second a region is dragged out, a comment
    // typed and Upload pressed, and the service, the alert in the corner and the clipboard are
    // checked against the desktop's own screenshot; the third is open when the program ends.
    // No capture leaves a file in the home folder, its Pictures or /tmp. `url` is the address
    // the service gave.
    void walkTheRoad(desktopinput::Input& input, const std::function<void(int)>& start,
                     QString& url)
    {
        const QStringList folders = {QDir::homePath(),
                                     QDir::homePath() + QStringLiteral("/Pictures"),
                                     QStringLiteral("/tmp"), home_.path()};
        const QSet<QString> before = pictureFiles(folders);

        // Flat blocks on the screen, so that the picture's every pixel can be checked.
        const QString wallpaper = scratch_.filePath(QStringLiteral("blocks.png"));
        ASSERT_TRUE(testsupport::blocksImage(screen_.size()).save(wallpaper));
        ASSERT_TRUE(showWallpaper(wallpaper));
        const QRect region(200, 150, 300, 200);
        const QImage blocks = testsupport::blocksImage(screen_.size());
        QImage screen;
        ASSERT_TRUE(waitFor(
            [&] {
                input.moveTo(parking());
                screen = desktopScreenshot();
                return !screen.isNull() && screen.copy(region) == blocks.copy(region);
            },
            20000))
            << "the wallpaper never showed the blocks";
        const QImage expected = screen.copy(region);

        ASSERT_NO_FATAL_FAILURE(startApp());
        const auto selecting = [this] { return overlayShown(); };
        const auto gone = [this] {
            return !capture().value(QStringLiteral("form2Visible")).toBool(true);
        };

        // 1. A key the overlay has no use for leaves it open; Escape ends it.
        start(0);
        ASSERT_TRUE(waitFor(selecting, 20000)) << "no overlay: " << boxes().toStdString();
        EXPECT_TRUE(waitFor([this] {
            return capture().value(QStringLiteral("form2Active")).toBool();
        })) << "the desktop did not give the overlay the keyboard";
        input.tap(KEY_X);
        waitFor([] { return false; }, 500);
        EXPECT_TRUE(overlayShown()) << "a key the overlay ignores ended it";
        input.tap(KEY_ESC);
        ASSERT_TRUE(waitFor(gone)) << "Escape did not end the overlay";

        // 2. The road.
        start(1);
        ASSERT_TRUE(waitFor(selecting, 20000)) << "no overlay: " << boxes().toStdString();
        EXPECT_EQ(rectOf(capture().value(QStringLiteral("form2Frame"))), screen_);
        input.drag(region);
        QRect upload;
        ASSERT_TRUE(waitFor([&] {
            const QJsonObject s = capture();
            const QRect previous = upload;
            upload = control("Button1");
            return s.value(QStringLiteral("form2Visible")).toBool() &&
                   !s.value(QStringLiteral("selecting")).toBool() && !upload.isEmpty() &&
                   upload == previous;
        })) << "no editor after the drag: "
            << QJsonDocument(capture()).toJson().toStdString();
        // On the screen, the editor shows the dragged pixels.
        const QRect image = control("Image1");
        ASSERT_FALSE(image.isEmpty());
        input.moveTo(parking());
        EXPECT_TRUE(waitFor([&] {
            return desktopScreenshot().copy(QRect(image.topLeft(), region.size())) == expected;
        })) << "the editor does not show the dragged region";

        const QString comment = QStringLiteral("desktop road");
        input.click(control("Comment").center());
        ASSERT_TRUE(input.type(comment));
        ASSERT_TRUE(waitFor([&] {
            return capture().value(QStringLiteral("comment")).toString() == comment;
        })) << capture().value(QStringLiteral("comment")).toString().toStdString();

        input.click(upload.center());
        ASSERT_TRUE(waitFor([this] { return service_.uploads().size() == 1; }, 20000))
            << boxes().toStdString();
        const QJsonObject stored = service_.uploads().at(0).toObject();
        const QString name = stored.value(QStringLiteral("name")).toString();
        EXPECT_EQ(stored.value(QStringLiteral("comment")).toString(),
                  QString::fromLatin1(comment.toLatin1().toHex()));
        ASSERT_TRUE(name.endsWith(QLatin1String(".png"))) << name.toStdString();
        const QImage received =
            QImage::fromData(service_.picture(name)).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(received, expected) << "the service did not get the dragged pixels";

        // The alert stands in the bottom right corner, and the desktop shows it there.
        url = service_.baseUrl() + QStringLiteral("i/") + name;
        QJsonObject shown;
        ASSERT_TRUE(waitFor([&] {
            shown = alert();
            return shown.value(QStringLiteral("visible")).toBool() &&
                   shown.value(QStringLiteral("message")).toString() == url;
        })) << QJsonDocument(shown).toJson().toStdString();
        const QRect alertRect = rectOf(shown.value(QStringLiteral("rect")));
        std::cout << "[ road ] the alert at " << alertRect.x() << "," << alertRect.y() << " "
                  << alertRect.width() << "x" << alertRect.height() << " on " << screen_.width()
                  << "x" << screen_.height() << "\n";
        EXPECT_LE(screen_.right() - alertRect.right(), 40);
        EXPECT_LE(screen_.bottom() - alertRect.bottom(), 100);
        EXPECT_GT(alertRect.left(), screen_.width() / 2);
        input.moveTo(region.center());
        // Drawn there and nowhere beside it: the blocks to its left and above it, past the
        // shadow a compositor may give it, are as before.
        const QRect beside(alertRect.left() - 32, alertRect.top(), 8, alertRect.height());
        const QRect above(alertRect.left(), alertRect.top() - 32, alertRect.width(), 8);
        EXPECT_TRUE(waitFor([&] {
            const QImage now = desktopScreenshot();
            return !now.isNull() && now.copy(alertRect) != screen.copy(alertRect) &&
                   now.copy(beside) == screen.copy(beside) && now.copy(above) == screen.copy(above);
        })) << "the alert is not where the program says";

        // Another program pastes the address, from either clipboard.
        EXPECT_TRUE(waitFor([&] { return xClipboard() == url; }))
            << "X: " << xClipboard().toStdString() << " boxes: " << boxes().toStdString();
        EXPECT_TRUE(waitFor([&] { return waylandClipboard() == url; }))
            << "Wayland: " << waylandClipboard().toStdString();
        // wl-copy's own part ends once the desktop gave it what it waits for: on GNOME a keyboard
        // focus of its own, which Mutter does not always give. Only then does the address outlive
        // the program; until then it is on XWayland's clipboard, checked above.
        wlCopyServed_ = waitFor([this] { return !wlCopyRunsUnder(app_.pid()); }, 10000);
        if (!wlCopyServed_)
            std::cout << "[ road ] wl-copy still waits for the desktop" << std::endl;

        // 3. A capture still open when the program ends.
        start(2);
        ASSERT_TRUE(waitFor(
            [this] { return capture().value(QStringLiteral("grabCount")).toInt() == 3; }, 20000))
            << boxes().toStdString();
        ::kill(static_cast<pid_t>(app_.pid()), SIGTERM);
        ASSERT_EQ(app_.waitForExit(), 0);
        const QSet<QString> left = pictureFiles(folders) - before;
        EXPECT_TRUE(left.isEmpty())
            << QStringList(left.values()).join(QLatin1Char(' ')).toStdString();
    }

    // A wl-copy started by the program that has not ended yet.
    static bool wlCopyRunsUnder(qint64 parent)
    {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!entry.front().isDigit() || !stat.open(QIODevice::ReadOnly))
                continue;
            // pid (comm) state ppid ...
            const QByteArray line = stat.readAll();
            const int close = line.lastIndexOf(')');
            const QList<QByteArray> rest = line.mid(close + 2).split(' ');
            if (close > 0 && rest.size() > 1 && rest.at(1).toLongLong() == parent &&
                line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1) == "wl-copy")
                return true;
        }
        return false;
    }

    QImage frozen() const
    {
        return QImage::fromData(
                   QByteArray::fromBase64(
                       app_.ask("picture").value(QStringLiteral("picture")).toString().toLatin1()),
                   "PNG")
            .convertToFormat(QImage::Format_RGB32);
    }

    ImageService service_;
    bool wlCopyServed_ = false; // the road's wl-copy ended before the program did
    QTemporaryDir scratch_;
    QTemporaryDir home_;
    AppProcess app_{home_.path()};
    QRect screen_;
};

} // namespace portaldesktop

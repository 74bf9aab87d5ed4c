// GNOME Shell, headless (tools/wayland-desktop.sh --desktop gnome): the real program with the
// desktop's own portal and the AppIndicator extension's tray. The screenshot permission is the
// desktop's own, set in its permission store as Settings would.
#include "PortalDesktop.h"
#include "TrayMenu.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QJsonDocument>

namespace gnome_desktop_test {

using portaldesktop::pictureFiles;
using portaldesktop::rectOf;
using testsupport::run;
using testsupport::waitFor;

// What the user allowed or denied in the desktop's first-use dialog.
bool setScreenshotPermission(const QString& answer)
{
    QDBusMessage set = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("SetPermission"));
    set.setArguments({QStringLiteral("screenshot"), true, QStringLiteral("screenshot"), QString(),
                      QStringList{answer}});
    return QDBusConnection::sessionBus().call(set).type() == QDBusMessage::ReplyMessage;
}

class GnomeDesktop : public portaldesktop::PortalDesktop
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(setScreenshotPermission(QStringLiteral("yes")));
        ASSERT_NO_FATAL_FAILURE(startOn("GNOME"));
    }
    QString boxes() const
    {
        return QString::fromUtf8(
            QJsonDocument(app_.state().value(QStringLiteral("messageBoxes")).toArray()).toJson());
    }
};

TEST_F(GnomeDesktop, TheLineSaysToBindTheCommandAndTheTrayMenusCaptureCoversTheScreen)
{
    const QStringList folders = {QDir::homePath(), QStringLiteral("/tmp"), home_.path()};
    const QSet<QString> before = pictureFiles(folders);
    const int itemsBefore = int(traymenu::registeredItems().size());
    ASSERT_NO_FATAL_FAILURE(startApp());

    QStringList items;
    ASSERT_TRUE(waitFor([&] {
        items = traymenu::registeredItems();
        return items.size() == itemsBefore + 1;
    })) << "no tray item: "
        << items.join(QLatin1Char(' ')).toStdString();
    int captureId = -1;
    QStringList labels;
    // The menu is exported a moment after the item.
    waitFor([&] {
        labels.clear();
        for (const traymenu::Entry& e : traymenu::entries(traymenu::item(items.last()))) {
            labels << e.label;
            if (e.label.startsWith(QLatin1String("Screen Capture")))
                captureId = e.id;
        }
        return captureId >= 0;
    });
    ASSERT_GE(captureId, 0) << labels.join(QStringLiteral(" | ")).toStdString()
                            << " items: " << items.join(QLatin1Char(' ')).toStdString();
    // GNOME binds no combination for a program: the window says how to bind the command.
    QString line;
    EXPECT_TRUE(waitFor([&] {
        line = app_.state().value(QStringLiteral("hotkeyState")).toString();
        return line.contains(QLatin1String("vantelo -capture"));
    })) << line.toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("Screen Capture")))
        << labels.join(QStringLiteral(" | ")).toStdString();
    std::cout << "[ gnome ] state line: \"" << line.toStdString() << "\"\n";

    QElapsedTimer clock;
    clock.start();
    traymenu::click(traymenu::item(items.last()), captureId);
    ASSERT_TRUE(waitFor([this] { return overlayShown(); }, 20000)) << boxes().toStdString();
    std::cout << "[ gnome ] tray menu to overlay: " << clock.elapsed() << " ms\n";
    EXPECT_EQ(rectOf(capture().value(QStringLiteral("form2Frame"))), screen_);
    // The top bar's place shows the frozen top bar: the overlay is over it.
    const QImage picture = frozen();
    const QRect bar(0, 0, screen_.width(), 30);
    EXPECT_TRUE(waitFor([&] {
        const QImage shown = portaldesktop::desktopScreenshot();
        return !shown.isNull() && shown.copy(bar) == picture.copy(bar);
    })) << "the top bar is not under the overlay";

    ::kill(static_cast<pid_t>(app_.pid()), SIGTERM);
    ASSERT_EQ(app_.waitForExit(), 0);
    const QSet<QString> left = pictureFiles(folders) - before;
    EXPECT_TRUE(left.isEmpty()) << QStringList(left.values()).join(QLatin1Char(' ')).toStdString();
}

TEST_F(GnomeDesktop, ADeniedPermissionIsSaidInPlainWordsWithTheWayBack)
{
    ASSERT_TRUE(setScreenshotPermission(QStringLiteral("no")));
    ASSERT_NO_FATAL_FAILURE(startApp());
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    QString text;
    ASSERT_TRUE(waitFor(
        [&] {
            text = boxes();
            return text.contains(QLatin1String("could not be copied"));
        },
        20000))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("the desktop refused screenshots to Vantelo")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("Settings, Apps, Vantelo"))) << text.toStdString();
    EXPECT_FALSE(overlayShown());
}

} // namespace gnome_desktop_test

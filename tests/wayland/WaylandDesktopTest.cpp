// The whole road in a Wayland session (tools/wayland-desktop.sh): headless sway, its XWayland,
// the desktop portal and a tray watcher on the session bus. The screen's pattern is a Wayland
// surface of the compositor's own, which no X client can read: the picture can only have come
// from the compositor, through its screencopy or through the portal.
#include "ScreenshotCalls.h"
#include "SwayDesktop.h"
#include "TrayMenu.h"
#include "support/AppProcess.h"
#include "support/ImageService.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using swaydesktop::grim;
using swaydesktop::sameAwayFrom;
using swaydesktop::SeatPointer;
using testsupport::AppProcess;
using testsupport::ImageService;
using testsupport::run;
using testsupport::waitFor;

namespace {

QRect rectOf(const QJsonValue& value)
{
    const QJsonArray a = value.toArray();
    return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
}

// The process id of the window titled `title` in sway's tree once it has the keyboard; 0 until
// then.
qint64 swayFocusedWindowProcess(const QString& title)
{
    const QJsonDocument tree = QJsonDocument::fromJson(
        run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")})
            .toUtf8());
    std::function<qint64(const QJsonObject&)> find = [&](const QJsonObject& node) -> qint64 {
        if (node.value(QStringLiteral("name")).toString() == title &&
            node.value(QStringLiteral("focused")).toBool())
            return node.value(QStringLiteral("pid")).toInteger(-1);
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
                if (const qint64 found = find(child.toObject()); found != 0)
                    return found;
        return 0;
    };
    return find(tree.object());
}

class WaylandDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qgetenv("WAYLAND_DISPLAY").isEmpty())
            << "run through tools/wayland-desktop.sh";
        ASSERT_TRUE(service_.isRunning());
        ASSERT_TRUE(pointer_.ready());
        const QImage screen = grim();
        ASSERT_FALSE(screen.isNull());
        pattern_ = testsupport::blocksImage(screen.size());
        const QString file = scratch_.filePath(QStringLiteral("pattern.png"));
        ASSERT_TRUE(pattern_.save(file));
        ASSERT_NO_FATAL_FAILURE(showPattern());
    }

    void showPattern()
    {
        background_.start(QStringLiteral("swaybg"),
                          {QStringLiteral("-i"), scratch_.filePath(QStringLiteral("pattern.png")),
                           QStringLiteral("-m"), QStringLiteral("center")});
        parkPointer();
        ASSERT_TRUE(waitFor([this] { return screenIsPattern(); }))
            << "the pattern never covered the screen";
    }

    void TearDown() override
    {
        background_.terminate();
        background_.waitForFinished(3000);
    }

    void startApp(const QStringList& arguments = {QStringLiteral("-tray")})
    {
        startIn(app_, arguments);
    }
    void startIn(AppProcess& app, const QStringList& arguments = {QStringLiteral("-tray")})
    {
        const testsupport::EnvironmentFor url("VANTELO_SERVICE_URL",
                                              service_.baseUrl().toLocal8Bit());
        app.start(arguments);
        ASSERT_TRUE(app.waitUntilReady());
    }
    // The program as a sandbox starts it, without the compositor's socket: still a Wayland
    // session, but no screencopy to be had, so the portal alone copies the screen.
    void startWithoutCompositorSocket(AppProcess& app,
                                      const QStringList& arguments = {QStringLiteral("-tray")})
    {
        const testsupport::EnvironmentFor noSocket("WAYLAND_DISPLAY", QByteArray());
        startIn(app, arguments);
    }

    void parkPointer() { pointer_.moveTo(QPoint(pattern_.width() - 1, pattern_.height() - 1)); }
    bool screenIsPattern() const { return sameAwayFrom(grim(), pattern_, pointer_.at()); }

    QJsonObject capture() const { return app_.ask("capture"); }
    QRect control(const char* name) const
    {
        return rectOf(app_.ask(QByteArray("rect ") + name).value(QStringLiteral("rect")));
    }
    bool overlayShown() const
    {
        const QJsonObject s = capture();
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               s.value(QStringLiteral("selecting")).toBool();
    }

    ImageService service_;
    SeatPointer pointer_;
    QTemporaryDir scratch_;
    QTemporaryDir home_;
    QImage pattern_;
    QProcess background_;
    AppProcess app_{home_.path()};
};

// ---- with the desktop's real portal and a tray watcher

TEST_F(WaylandDesktop, CaptureDragCommentUploadReachServiceAlertAndClipboard)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    const QRect region(400, 300, 300, 200);
    const QImage expected = grim(region);
    ASSERT_EQ(expected, pattern_.copy(region));

    // As a key binding of the desktop starts it.
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor([this] { return overlayShown(); })) << "no overlay";
    // The overlay covers the output and shows the frozen screen, pixel for pixel.
    EXPECT_EQ(rectOf(capture().value(QStringLiteral("form2Frame"))),
              QRect(QPoint(0, 0), pattern_.size()));
    parkPointer();
    EXPECT_TRUE(waitFor([this] { return screenIsPattern(); }));

    pointer_.moveTo(region.topLeft());
    pointer_.press();
    pointer_.moveTo(region.center());
    pointer_.moveTo(region.bottomRight() + QPoint(1, 1));
    pointer_.release();

    // The editor floats, centred, at its own size, though sway tiles ordinary windows.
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
    const QRect frame = rectOf(capture().value(QStringLiteral("form2Frame")));
    EXPECT_LE((frame.center() - QRect(QPoint(0, 0), pattern_.size()).center()).manhattanLength(),
              2);
    EXPECT_LT(frame.width(), pattern_.width() / 2);
    // On the screen, the editor shows the picture: its top left corner is the region's.
    const QRect image = control("Image1");
    ASSERT_FALSE(image.isEmpty());
    parkPointer();
    EXPECT_TRUE(waitFor([&] { return grim(QRect(image.topLeft(), region.size())) == expected; }));

    pointer_.click(control("Comment").center());
    // wtype brings a keyboard of its own each time: XWayland takes its key map first.
    run(QStringLiteral("wtype"),
        {QStringLiteral("-s"), QStringLiteral("300"), QStringLiteral("wayland road")});
    ASSERT_TRUE(waitFor([this] {
        return capture().value(QStringLiteral("comment")).toString() ==
               QLatin1String("wayland road");
    })) << capture().value(QStringLiteral("comment")).toString().toStdString();

    pointer_.click(upload.center());
    ASSERT_TRUE(waitFor([this] { return service_.uploads().size() == 1; }, 20000));
    const QJsonObject stored = service_.uploads().at(0).toObject();
    const QString name = stored.value(QStringLiteral("name")).toString();
    EXPECT_EQ(stored.value(QStringLiteral("comment")).toString(),
              QString::fromLatin1(QByteArray("wayland road").toHex()));
    const QImage received =
        QImage::fromData(service_.picture(name)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(received.size(), region.size());
    // Flat blocks compress best as PNG, which is lossless: the very pixels grim read.
    ASSERT_TRUE(name.endsWith(QLatin1String(".png"))) << name.toStdString();
    EXPECT_EQ(received, expected);

    const QString url = service_.baseUrl() + QStringLiteral("i/") + name;
    QJsonObject alert;
    ASSERT_TRUE(waitFor([&] {
        alert = app_.state()
                    .value(QStringLiteral("delivery"))
                    .toObject()
                    .value(QStringLiteral("alert"))
                    .toObject();
        return alert.value(QStringLiteral("visible")).toBool() &&
               alert.value(QStringLiteral("message")).toString() == url;
    }));
    // The alert stands in the corner of the screen, and is drawn there: not the pattern.
    const QRect alertRect = rectOf(alert.value(QStringLiteral("rect")));
    EXPECT_LE(pattern_.width() - alertRect.right(), 40);
    EXPECT_LE(pattern_.height() - alertRect.bottom(), 40);
    EXPECT_TRUE(waitFor([&] { return grim(alertRect) != pattern_.copy(alertRect); }));

    // The Wayland clipboard has the address.
    EXPECT_TRUE(waitFor([&] {
        return run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}) == url;
    })) << run(QStringLiteral("wl-paste"), {}).toStdString()
        << " / X: "
        << run(QStringLiteral("xclip"),
               {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")})
               .toStdString();
    // It outlives the program.
    ::kill(static_cast<pid_t>(app_.pid()), SIGTERM);
    ASSERT_EQ(app_.waitForExit(), 0);
    EXPECT_EQ(run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}), url);
}

// The editor's Copy and Save in the Wayland session: the picture reaches other programs
// through wl-copy as image/png, and Save asks the portal's own file chooser where to write.
TEST_F(WaylandDesktop, EditorCopiesThroughWlCopyAndSavesWhereThePortalsChooserSays)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    const QRect region(400, 300, 300, 200);
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor([this] { return overlayShown(); })) << "no overlay";
    parkPointer();
    EXPECT_TRUE(waitFor([this] { return screenIsPattern(); }));
    pointer_.moveTo(region.topLeft());
    pointer_.press();
    pointer_.moveTo(region.center());
    pointer_.moveTo(region.bottomRight() + QPoint(1, 1));
    pointer_.release();
    QRect save;
    ASSERT_TRUE(waitFor([&] {
        const QJsonObject s = capture();
        const QRect previous = save;
        save = control("SaveButton");
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               !s.value(QStringLiteral("selecting")).toBool() && !save.isEmpty() &&
               save == previous;
    })) << "no editor after the drag";
    const auto editorPicture = [this] {
        return QImage::fromData(
                   QByteArray::fromBase64(
                       app_.ask("picture").value(QStringLiteral("picture")).toString().toLatin1()),
                   "PNG")
            .convertToFormat(QImage::Format_RGB32);
    };
    // A numbered mark, so the picture is the editor's and not the screen's.
    pointer_.click(control("NumberButton").center());
    ASSERT_TRUE(waitFor([this] { return capture().value("currentTool").toInt() == 8; }));
    const QImage cropped = editorPicture();
    pointer_.click(control("Image1").topLeft() + QPoint(40, 40));
    QImage shown;
    ASSERT_TRUE(waitFor([&] {
        shown = editorPicture();
        return !shown.isNull() && shown != cropped;
    }));

    pointer_.click(control("CopyButton").center());
    QByteArray png;
    EXPECT_TRUE(waitFor([&] {
        QProcess paste;
        paste.start(QStringLiteral("wl-paste"),
                    {QStringLiteral("--type"), QStringLiteral("image/png")});
        paste.waitForFinished(5000);
        png = paste.readAllStandardOutput();
        return png.startsWith("\x89PNG");
    })) << "wl-paste gave "
        << png.size() << " bytes";
    EXPECT_TRUE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32) == shown);
    EXPECT_TRUE(capture().value(QStringLiteral("form2Visible")).toBool());

    // Save: the chooser comes up with the name chosen; a path typed over it is where the file
    // goes, as a user would type it.
    const QString path = scratch_.filePath(QStringLiteral("saved.png"));
    pointer_.click(save.center());
    // The chooser is a window of the portal's, not a dialog of the program's own.
    qint64 chooser = 0;
    ASSERT_TRUE(waitFor([&] {
        chooser = swayFocusedWindowProcess(QStringLiteral("Save picture"));
        return chooser != 0;
    })) << "the portal's chooser did not appear with the keyboard";
    EXPECT_NE(chooser, app_.pid());
    waitFor([] { return false; }, 500); // its name field is filled in
    // One wtype for it all: each brings a keyboard of its own, whose first keys XWayland may
    // take before it has loaded the key map.
    run(QStringLiteral("wtype"),
        {QStringLiteral("-s"), QStringLiteral("500"), QStringLiteral("-M"), QStringLiteral("ctrl"),
         QStringLiteral("a"), QStringLiteral("-m"), QStringLiteral("ctrl"), QStringLiteral("-s"),
         QStringLiteral("100"), path, QStringLiteral("-s"), QStringLiteral("300"),
         QStringLiteral("-k"), QStringLiteral("Return")});
    EXPECT_TRUE(waitFor([&] { return QFileInfo(path).size() > 0; }, 15000))
        << "nothing written at " << path.toStdString() << " "
        << QJsonDocument(capture()).toJson().toStdString();
    EXPECT_TRUE(QImage(path).convertToFormat(QImage::Format_RGB32) == shown);
    EXPECT_TRUE(capture().value(QStringLiteral("form2Visible")).toBool());
}

TEST_F(WaylandDesktop, TrayItemIsRegisteredAndItsMenuStartsACapture)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    QStringList items;
    ASSERT_TRUE(waitFor([&] {
        items = traymenu::registeredItems();
        return items.size() == 1;
    })) << items.join(QLatin1Char(' ')).toStdString();
    const traymenu::Item item = traymenu::item(items.first());
    EXPECT_TRUE(traymenu::property(item.service, item.path,
                                   QStringLiteral("org.kde.StatusNotifierItem"),
                                   QStringLiteral("ToolTip"))
                    .isValid());
    ASSERT_FALSE(item.menuPath.isEmpty()) << "the item exports no menu";

    // The menu as a host reads it. This desktop's portal offers no shortcuts: the item names no
    // combination, and the options window says how to bind one.
    int captureId = -1;
    QStringList labels;
    for (const traymenu::Entry& e : traymenu::entries(item)) {
        labels << e.label;
        if (e.label == QLatin1String("Screen Capture"))
            captureId = e.id;
    }
    ASSERT_GE(captureId, 0) << labels.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(app_.state()
                    .value(QStringLiteral("hotkeyState"))
                    .toString()
                    .contains(QLatin1String("vantelo -capture")));
    EXPECT_FALSE(overlayShown());

    traymenu::click(item, captureId);
    ASSERT_TRUE(waitFor([this] { return overlayShown(); }))
        << "the menu's capture showed no overlay";
    EXPECT_TRUE(waitFor([this] { return screenIsPattern(); }));
}

TEST_F(WaylandDesktop, TheOverlayCoversTheBarWithTheFrozenScreenAndEscapeEndsIt)
{
    // A bar on the compositor's top layer whose text changes every second, half see-through.
    const QString config = scratch_.filePath(QStringLiteral("bar.json"));
    const QString style = scratch_.filePath(QStringLiteral("bar.css"));
    {
        QFile c(config);
        ASSERT_TRUE(c.open(QIODevice::WriteOnly));
        c.write(R"({"layer": "top", "position": "top", "height": 30,
                    "modules-left": ["custom/tick"],
                    "custom/tick": {"exec": "date +%s.%N", "interval": 1}})");
        QFile css(style);
        ASSERT_TRUE(css.open(QIODevice::WriteOnly));
        css.write("* { font-size: 20px; } window#waybar { background: rgba(0, 0, 0, 0.5); "
                  "color: white; }");
    }
    QProcess bar;
    bar.start(QStringLiteral("waybar"),
              {QStringLiteral("-c"), config, QStringLiteral("-s"), style});
    const QRect barArea(0, 0, pattern_.width(), 30);
    ASSERT_TRUE(waitFor([&] { return grim(barArea) != pattern_.copy(barArea); })) << "no bar";
    const QImage live = grim(barArea);
    ASSERT_TRUE(waitFor([&] { return grim(barArea) != live; })) << "the bar does not change";

    ASSERT_NO_FATAL_FAILURE(startApp());
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor([this] { return overlayShown(); })) << "no overlay";
    EXPECT_EQ(rectOf(capture().value(QStringLiteral("form2Frame"))),
              QRect(QPoint(0, 0), pattern_.size()));
    const QImage frozen =
        QImage::fromData(
            QByteArray::fromBase64(
                app_.ask("picture").value(QStringLiteral("picture")).toString().toLatin1()),
            "PNG")
            .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(frozen.size(), pattern_.size());
    // Where the bar is, the screen shows the frozen bar, however the live one goes on ticking.
    EXPECT_TRUE(waitFor([&] { return grim(barArea) == frozen.copy(barArea); }))
        << "the bar is over the overlay";
    waitFor([] { return false; }, 2200);
    EXPECT_EQ(grim(barArea), frozen.copy(barArea)) << "the live bar shows through";

    // The overlay has the keyboard.
    run(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("300"), QStringLiteral("-k"),
                                  QStringLiteral("Escape")});
    EXPECT_TRUE(waitFor([this] {
        return !capture().value(QStringLiteral("form2Visible")).toBool(true);
    })) << "Escape did not end the overlay";
    bar.terminate();
    bar.waitForFinished(3000);
}

// The compositor's own copy serves, without a call of the portal; where the program cannot
// reach the compositor, the portal gives the same picture. The frozen screen stays on the
// output after the live one has changed under it.
TEST_F(WaylandDesktop, TheCompositorsCopyServesAndThePortalStandsInWithoutIt)
{
    const auto frozenAfterTheScreenChanged = [this](AppProcess& app) {
        run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
        EXPECT_TRUE(waitFor([&] {
            const QJsonObject s = app.ask("capture");
            return s.value(QStringLiteral("form2Visible")).toBool() &&
                   s.value(QStringLiteral("selecting")).toBool();
        })) << "no overlay";
        background_.terminate();
        background_.waitForFinished(3000);
        parkPointer();
        EXPECT_TRUE(waitFor([this] { return screenIsPattern(); }));
    };
    testsupport::ScreenshotCalls calls;
    {
        QTemporaryDir home;
        AppProcess direct(home.path());
        ASSERT_NO_FATAL_FAILURE(startIn(direct));
        frozenAfterTheScreenChanged(direct);
    }
    EXPECT_EQ(calls.count(), 0);

    // The pattern back on the live screen, then the same capture through the portal: the
    // monitor sees its call.
    ASSERT_NO_FATAL_FAILURE(showPattern());
    QTemporaryDir home;
    AppProcess throughPortal(home.path());
    ASSERT_NO_FATAL_FAILURE(startWithoutCompositorSocket(throughPortal));
    frozenAfterTheScreenChanged(throughPortal);
    EXPECT_TRUE(waitFor([&] { return calls.count() == 1; })) << calls.count();
}

// ---- a desktop whose portal offers key combinations but no screenshots, and no tray host;
// the program runs without the compositor's socket, so no screencopy stands in

class WaylandWithoutServices : public WaylandDesktop
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WaylandDesktop::SetUp());
        // Each test starts from the stand-in's defaults.
        ASSERT_TRUE(tell("SetMode", QStringLiteral("bind")));
        ASSERT_TRUE(tell("SetScreenshots", QStringLiteral("none")));
    }
    static bool tell(const char* method, const QString& value)
    {
        return QDBusConnection::sessionBus().call(toPortal(method) << value).type() ==
               QDBusMessage::ReplyMessage;
    }
    // What became of the screenshot requests: held (unanswered, open), closed, files.
    QJsonObject screenshots() const
    {
        const QDBusReply<QString> reply =
            QDBusConnection::sessionBus().call(toPortal("Screenshots"));
        return QJsonDocument::fromJson(reply.isValid() ? reply.value().toUtf8() : QByteArray())
            .object();
    }
    int held() const { return screenshots().value(QStringLiteral("held")).toInt(-1); }
    QString boxes() const
    {
        return QString::fromUtf8(
            QJsonDocument(app_.state().value(QStringLiteral("messageBoxes")).toArray()).toJson());
    }
    static QDBusMessage toPortal(const char* method)
    {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                              QStringLiteral("/org/freedesktop/portal/desktop"),
                                              QStringLiteral("org.vantelo.test.FakePortal"),
                                              QString::fromLatin1(method));
    }
    QString bound() const
    {
        const QDBusReply<QString> reply = QDBusConnection::sessionBus().call(toPortal("Bound"));
        return reply.isValid() ? reply.value() : QString();
    }
    bool press(const QString& shortcut) const
    {
        const QDBusReply<bool> pressed =
            QDBusConnection::sessionBus().call(toPortal("Press") << shortcut);
        return pressed.isValid() && pressed.value();
    }
    QString captureItem() const
    {
        return app_.state()
            .value(QStringLiteral("menu"))
            .toArray()
            .at(2)
            .toObject()
            .value(QStringLiteral("text"))
            .toString();
    }
};

TEST_F(WaylandWithoutServices, NoTrayHostIsSaidOnceAndTheWindowStaysReachable)
{
    ASSERT_NO_FATAL_FAILURE(startWithoutCompositorSocket(app_));
    QJsonArray boxes;
    ASSERT_TRUE(waitFor([&] {
        boxes = app_.state().value(QStringLiteral("messageBoxes")).toArray();
        return !boxes.isEmpty();
    }));
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_TRUE(QJsonDocument(boxes).toJson().contains("shows no tray icons"));
    // -tray asked for a hidden start; with nothing to come back by, the window is shown.
    const auto shown = [this] { return app_.state().value(QStringLiteral("visible")).toBool(); };
    EXPECT_TRUE(waitFor(shown));

    // A capture takes the window off the screen (here it ends at once: no screenshots)...
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor([&] {
        return QJsonDocument(app_.state().value(QStringLiteral("messageBoxes")).toArray())
            .toJson()
            .contains("The screen could not be copied");
    }));
    ASSERT_TRUE(waitFor([&] { return !shown(); }));
    // ...and starting the program again brings it back.
    QProcess again;
    again.start(QStringLiteral(VANTELO_BINARY), {});
    ASSERT_TRUE(again.waitForFinished(10000));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_TRUE(waitFor(shown));
    EXPECT_TRUE(app_.isRunning());
}

TEST_F(WaylandWithoutServices, ThePortalsShortcutStartsACaptureAndARefusedScreenshotIsSaid)
{
    ASSERT_NO_FATAL_FAILURE(startWithoutCompositorSocket(app_, {}));
    // The stored combination, bound through the portal as the desktop writes triggers.
    QJsonObject sessions;
    ASSERT_TRUE(waitFor([&] {
        sessions = QJsonDocument::fromJson(bound().toUtf8()).object();
        return sessions.size() == 1 && !sessions.begin()->toArray().isEmpty();
    })) << bound().toStdString();
    const QJsonArray shortcut = sessions.begin()->toArray().at(0).toArray();
    EXPECT_EQ(shortcut.at(1).toObject().value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("ALT+s"));
    const int presses = app_.state().value(QStringLiteral("hotkeyPresses")).toInt(-1);

    ASSERT_TRUE(press(shortcut.at(0).toString()));
    ASSERT_TRUE(waitFor([&] {
        return app_.state().value(QStringLiteral("hotkeyPresses")).toInt(-1) == presses + 1;
    })) << "the press never reached the program";
    // No screenshot service: the user is told, and no overlay of a black picture comes.
    QString text;
    ASSERT_TRUE(waitFor([&] {
        text = QString::fromUtf8(
            QJsonDocument(app_.state().value(QStringLiteral("messageBoxes")).toArray()).toJson());
        return text.contains(QLatin1String("The screen could not be copied"));
    })) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("xdg-desktop-portal"))) << text.toStdString();
    EXPECT_FALSE(overlayShown());
    EXPECT_EQ(capture().value(QStringLiteral("grabCount")).toInt(-1), 0);
}

struct ShortcutAnswer
{
    const char* mode; // how the stand-in portal answers (tests/support/fake_portal.py)
    const char* line; // what the state line under the hotkey field says
    const char* item; // the tray menu's capture item
    bool pressStarts; // a press the portal reports starts a capture
};

// What the desktops' backends were seen to answer: the interface's own way (bind), KDE 5.27's
// (takes the shortcuts given with the session and lists them in its answer), one that lists
// them only when asked (listed), one that binds nothing and says nothing (empty), and GNOME 43
// with another backend installed (code 2). The program says what the answer was, and names the
// combination only when bound.
TEST_F(WaylandWithoutServices, TheStateLineAndTheTrayMenuSayWhatTheDesktopAnswered)
{
    const ShortcutAnswer answers[] = {
        {"bind", "Bound by the desktop", "Screen Capture (Alt+S)", true},
        {"kde", "Bound by the desktop", "Screen Capture (Alt+S)", true},
        {"listed", "Bound by the desktop", "Screen Capture (Alt+S)", true},
        {"empty", "Waiting for the desktop", "Screen Capture", false},
        {"code2", "vantelo -capture", "Screen Capture", false},
    };
    for (const ShortcutAnswer& a : answers) {
        SCOPED_TRACE(a.mode);
        ASSERT_TRUE(tell("SetMode", QString::fromLatin1(a.mode)));
        ASSERT_NO_FATAL_FAILURE(startApp({}));
        QString line;
        EXPECT_TRUE(waitFor([&] {
            line = app_.state().value(QStringLiteral("hotkeyState")).toString();
            return line.contains(QLatin1String(a.line));
        })) << line.toStdString();
        EXPECT_EQ(captureItem(), QString::fromLatin1(a.item));
        if (a.pressStarts) {
            const QJsonObject sessions = QJsonDocument::fromJson(bound().toUtf8()).object();
            ASSERT_EQ(sessions.size(), 1) << bound().toStdString();
            const QString id = sessions.begin()->toArray().at(0).toArray().at(0).toString();
            ASSERT_TRUE(press(id));
            EXPECT_TRUE(waitFor([this] {
                return app_.state().value(QStringLiteral("hotkeyPresses")).toInt() == 1;
            }));
        }
        ::kill(static_cast<pid_t>(app_.pid()), SIGTERM);
        ASSERT_EQ(app_.waitForExit(), 0);
    }
    // Every start asked for the same session: a desktop that keeps its own list of programs'
    // shortcuts sees the same program again.
    const QDBusReply<QStringList> tokens = QDBusConnection::sessionBus().call(toPortal("Tokens"));
    ASSERT_TRUE(tokens.isValid());
    ASSERT_GE(tokens.value().size(), 5);
    EXPECT_EQ(tokens.value().filter(tokens.value().first()).size(), tokens.value().size())
        << tokens.value().join(QLatin1Char(' ')).toStdString();
}

// ---- a desktop that asks the user before it gives a screenshot

TEST_F(WaylandWithoutServices, ADialogAnsweredAfterTwentySecondsStillGivesTheOverlayAndNoFile)
{
    ASSERT_TRUE(tell("SetScreenshots", QStringLiteral("hold")));
    ASSERT_NO_FATAL_FAILURE(startWithoutCompositorSocket(app_));
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor([this] { return held() == 1; })) << "the program asked for no screenshot";
    // The person reads the dialog: longer than any limit the program might set itself.
    waitFor([] { return false; }, 20000);
    EXPECT_FALSE(boxes().contains(QLatin1String("could not be copied"))) << boxes().toStdString();
    EXPECT_FALSE(overlayShown());

    // The screen as the desktop copies it now (the program's box about the missing tray
    // included): the overlay shows that.
    parkPointer();
    const QImage allowedAt = grim();
    ASSERT_TRUE(tell("SetScreenshots", QStringLiteral("allow")));
    ASSERT_TRUE(waitFor([this] { return overlayShown(); })) << boxes().toStdString();
    EXPECT_TRUE(waitFor([&] { return sameAwayFrom(grim(), allowedAt, pointer_.at()); }));
    EXPECT_EQ(capture().value(QStringLiteral("grabCount")).toInt(), 1);
    const QJsonArray files = screenshots().value(QStringLiteral("files")).toArray();
    ASSERT_FALSE(files.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(files.last().toString())) << "the screenshot was left behind";
}

TEST_F(WaylandWithoutServices, ANewCaptureGivesUpTheOneStillWaitingOnTheDesktop)
{
    ASSERT_TRUE(tell("SetScreenshots", QStringLiteral("hold")));
    ASSERT_NO_FATAL_FAILURE(startWithoutCompositorSocket(app_));
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    ASSERT_TRUE(waitFor([this] { return held() == 1; }));
    const int filesBefore = screenshots().value(QStringLiteral("files")).toArray().size();
    const int closedBefore = screenshots().value(QStringLiteral("closed")).toInt();
    run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
    // The first request is closed (its dialog with it), the second waits in its place.
    ASSERT_TRUE(waitFor([&] {
        return screenshots().value(QStringLiteral("closed")).toInt() == closedBefore + 1 &&
               held() == 1;
    })) << QJsonDocument(screenshots()).toJson().toStdString();
    ASSERT_TRUE(tell("SetScreenshots", QStringLiteral("allow")));
    ASSERT_TRUE(waitFor([this] { return overlayShown(); })) << boxes().toStdString();
    EXPECT_EQ(capture().value(QStringLiteral("grabCount")).toInt(), 1);
    EXPECT_EQ(screenshots().value(QStringLiteral("files")).toArray().size(), filesBefore + 1);
    EXPECT_FALSE(boxes().contains(QLatin1String("could not be copied"))) << boxes().toStdString();
}

TEST_F(WaylandWithoutServices, ARefusalSaysInPlainWordsThatTheDesktopRefusedAndHowToAllowItAgain)
{
    // No at once, and the plain failure a desktop answers after an earlier no.
    for (const char* refusal : {"deny", "denied"}) {
        SCOPED_TRACE(refusal);
        ASSERT_TRUE(tell("SetScreenshots", QString::fromLatin1(refusal)));
        ASSERT_NO_FATAL_FAILURE(startWithoutCompositorSocket(app_));
        run(QStringLiteral(VANTELO_BINARY), {QStringLiteral("-capture")});
        QString text;
        ASSERT_TRUE(waitFor([&] {
            text = boxes();
            return text.contains(QLatin1String("could not be copied"));
        })) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("the desktop refused screenshots to Vantelo")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("To allow them again"))) << text.toStdString();
        EXPECT_FALSE(overlayShown());
        ::kill(static_cast<pid_t>(app_.pid()), SIGTERM);
        ASSERT_EQ(app_.waitForExit(), 0);
    }
}

} // namespace

#include "support/AppProcess.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::AppProcess;
using testsupport::waitFor;

namespace hot_key_held_test_e2e {

QString xdotool(const QStringList& arguments)
{
    return testsupport::run(QStringLiteral("xdotool"), arguments).trimmed();
}

QRect rectOf(const QJsonValue& v)
{
    const QJsonArray r = v.toArray();
    return r.size() == 4 ? QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt()) : QRect();
}

void clickAt(const QPoint& p, int button)
{
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
             QStringLiteral("click"), QString::number(button)});
}

bool overlayShown(const AppProcess& app)
{
    const QJsonObject s = app.ask("capture");
    return s.value(QStringLiteral("form2Visible")).toBool() &&
           s.value(QStringLiteral("selecting")).toBool();
}

void checkHeldCombination(const char* stored, const QString& combination, const QString& keys,
                          const QString& expectedLabel)
{
    QProcess holder;
    holder.start(testsupport::titleWindowProgram(),
                 {QStringLiteral("holder"), QStringLiteral("unmapped"), combination});
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << "the other program could not take the keys";

    QTemporaryDir home;
    if (stored) {
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral(".config/Vantelo")));
        QFile file(home.filePath(QStringLiteral(".config/Vantelo/settings.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("[Config]\nhotkey=text:") + stored + '\n');
    }
    AppProcess app(home.path());
    app.start();
    ASSERT_TRUE(app.waitUntilReady());
    ASSERT_TRUE(waitFor([&] {
        const QJsonObject s = app.state();
        return s.value(QStringLiteral("visible")).toBool() &&
               !rectOf(s.value(QStringLiteral("trayRect"))).isEmpty();
    })) << "the window or the tray icon never came";

    QJsonObject state = app.state();
    EXPECT_EQ(state.value(QStringLiteral("hotkey")).toString(), combination);
    EXPECT_EQ(state.value(QStringLiteral("hotkeyState")).toString(), expectedLabel);
    EXPECT_TRUE(state.value(QStringLiteral("messageBoxes")).toArray().isEmpty());
    // The label stands on the screen where the user looks, right below the field.
    const auto rectOfControl = [&](const char* name) {
        return rectOf(app.ask(QByteArray("rect ") + name).value(QStringLiteral("rect")));
    };
    // A first start opens on the Account tab; the user turns to Config.
    if (state.value(QStringLiteral("tab")).toString() != QLatin1String("Config")) {
        const QRect tabs = rectOfControl("qt_tabwidget_tabbar");
        ASSERT_FALSE(tabs.isEmpty());
        clickAt(QPoint(tabs.left() + 15, tabs.center().y()), 1);
        ASSERT_TRUE(waitFor(
            [&] { return app.state().value(QStringLiteral("tab")) == QLatin1String("Config"); }));
    }
    const QRect label = rectOfControl("HotKeyState");
    const QRect field = rectOfControl("HotKey1");
    ASSERT_FALSE(label.isEmpty());
    EXPECT_EQ(label.left(), field.left());
    EXPECT_GE(label.top(), field.bottom());

    // The combination goes to the program that holds it, which says so, not to this one.
    xdotool({QStringLiteral("key"), keys});
    ASSERT_TRUE(testsupport::waitForLine(holder, "hotkey")) << "the holder never got the keys";
    EXPECT_EQ(app.state().value(QStringLiteral("hotkeyPresses")).toInt(-1), 0);
    // The tray menu's item, clicked afterwards, opens the overlay.
    clickAt(rectOf(state.value(QStringLiteral("trayRect"))).center(), 3);
    ASSERT_TRUE(waitFor([&] { return app.state().value(QStringLiteral("menuOpen")).toBool(); }));
    EXPECT_FALSE(overlayShown(app)) << "the held combination must not reach the program";
    QRect item;
    for (const QJsonValue& v : app.state().value(QStringLiteral("menu")).toArray()) {
        if (v.toObject().value(QStringLiteral("name")).toString() ==
            QLatin1String("ScreenCaprure1")) {
            EXPECT_EQ(v.toObject().value(QStringLiteral("text")).toString(),
                      QStringLiteral("Screen Capture (%1)").arg(combination));
            item = rectOf(v.toObject().value(QStringLiteral("rect")));
        }
    }
    ASSERT_FALSE(item.isEmpty());
    clickAt(item.center(), 1);
    EXPECT_TRUE(waitFor([&] { return overlayShown(app); })) << "the menu item did not capture";
    // The program ends with the overlay up when `app` goes.
    holder.kill();
    holder.waitForFinished();
}

// Another program holds the capture combination before the program starts: no box at
// start-up, the options window says so beside the hotkey field, and the tray menu captures.
TEST(HotKeyHeld, TheOptionsWindowSaysSoAndTheTrayMenuStillCaptures)
{
    const struct
    {
        const char* stored; // in the settings file; none: the default
        const char* combination;
        const char* keys; // as xdotool presses them
        const char* label;
    } cases[] = {
        {nullptr, "Alt+S", "alt+s", "Alt+S is held by another program"},
        // Too long to be named in the room beside the other controls.
        {"Shift+Ctrl+F5", "Shift+Ctrl+F5", "shift+ctrl+F5", "Held by another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.combination);
        checkHeldCombination(c.stored, QString::fromLatin1(c.combination),
                             QString::fromLatin1(c.keys), QString::fromLatin1(c.label));
    }
}

} // namespace hot_key_held_test_e2e

#include "support/AppProcess.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::AppProcess;

namespace {

bool mainWindowMapped()
{
    return !testsupport::run(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("^Vantelo v0\\.26$")})
                .trimmed()
                .isEmpty();
}

// Another program's window with the given title, alive for the object's lifetime.
class ForeignWindow
{
public:
    ForeignWindow(const QString& title, bool mapped)
    {
        process_.start(QStringLiteral(VANTELO_TITLE_WINDOW),
                       {title, mapped ? QStringLiteral("mapped") : QStringLiteral("unmapped")});
        process_.waitForReadyRead(10000);
        if (mapped) {
            testsupport::waitFor([&] {
                return !testsupport::run(QStringLiteral("xdotool"),
                                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--name"), title})
                            .trimmed()
                            .isEmpty();
            });
        }
    }
    ~ForeignWindow()
    {
        process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

TEST(Startup, SecondCopyEndsAtOnceWithoutReadingSettings)
{
    QTemporaryDir firstHome, secondHome;
    AppProcess first(firstHome.path());
    first.start();
    ASSERT_TRUE(first.waitUntilReady());

    AppProcess second(secondHome.path());
    second.start();
    EXPECT_EQ(second.waitForExit(), 0);
    // It ended before touching its settings: nothing was created in its home.
    EXPECT_FALSE(QFileInfo::exists(secondHome.path() + QStringLiteral("/.config/Vantelo")));
    EXPECT_FALSE(first.state().isEmpty()) << "the first copy must be unaffected";
}

TEST(Startup, ForeignWindowWithTheApplicationTitleStopsTheStart)
{
    struct Case
    {
        const char* title;
        bool mapped;
        bool stops;
    } cases[] = {
        {"Vantelo v0.25", false, true},
        {"Vantelo v0.25", true, true},
        {"vantelo v0.25", false, false},
        {"Vantelo v0.25 ", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + (c.mapped ? " mapped" : " unmapped"));
        ForeignWindow other(QString::fromLatin1(c.title), c.mapped);
        QTemporaryDir home;
        AppProcess app(home.path());
        app.start();
        if (c.stops) {
            EXPECT_EQ(app.waitForExit(), 0);
        } else {
            EXPECT_TRUE(app.waitUntilReady());
        }
    }
}

TEST(Startup, HiddenOrShownAndTheFirstTab)
{
    struct Case
    {
        const char* what;
        QStringList arguments;
        const char* login;
        const char* password;
        bool hidden;
        const char* tab;
    } cases[] = {
        {"-tray first", {QStringLiteral("-tray")}, "", "", true, "Account"},
        {"-tray after another known word",
         {QStringLiteral("-capture"), QStringLiteral("-tray")},
         "",
         "",
         true,
         "Account"},
        {"stored account", {}, "alice", "secret", true, "Config"},
        {"login without password", {}, "alice", "", false, "Account"},
        {"no arguments, nothing stored", {}, "", "", false, "Account"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        if (*c.login || *c.password)
            testsupport::storeAccount(home.path(), QString::fromUtf8(c.login),
                                      QString::fromUtf8(c.password));
        AppProcess app(home.path());
        app.start(c.arguments);
        ASSERT_TRUE(app.waitUntilReady());
        if (!c.hidden) {
            EXPECT_TRUE(testsupport::waitFor([] { return mainWindowMapped(); }));
        }
        const QJsonObject state = app.state();
        EXPECT_EQ(state.value(QStringLiteral("hiddenToTray")).toBool(), c.hidden);
        EXPECT_EQ(state.value(QStringLiteral("visible")).toBool(), !c.hidden);
        EXPECT_EQ(mainWindowMapped(), !c.hidden);
        EXPECT_EQ(state.value(QStringLiteral("tab")).toString(), QString::fromLatin1(c.tab));
    }
}

TEST(Startup, ClosingTheMainWindowEndsTheProgramWithExitCodeZero)
{
    QTemporaryDir home;
    AppProcess app(home.path());
    app.start();
    ASSERT_TRUE(app.waitUntilReady());
    ASSERT_TRUE(testsupport::waitFor([] { return mainWindowMapped(); }));
    const QString window =
        testsupport::run(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QStringLiteral("^Vantelo v0\\.26$")})
            .split(QLatin1Char('\n'))
            .constFirst();
    testsupport::run(QStringLiteral("xdotool"),
                     {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                      QStringLiteral("key"), QStringLiteral("alt+F4")});
    EXPECT_EQ(app.waitForExit(), 0);
}

} // namespace

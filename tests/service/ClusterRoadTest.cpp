// The real program on the test desktop against nginx in front of three service instances on
// one PostgreSQL, configured by the packaged cluster files: "Test Connection", an upload with
// the account, one without it and its notice; every address opens through each instance.
#include "support/AppProcess.h"
#include "support/TestSupport.h"
#include "support/UploadOnce.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ClusterHarness.h"
#include "Postgres.h"

using testsupport::AppProcess;
using testsupport::rectFrom;
using testsupport::waitFor;

namespace cluster_road_test {

void clickAt(const QPoint& p)
{
    // Clicks closer together than the double-click time would pair up.
    waitFor([] { return false; }, 600);
    testsupport::run(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
                      QStringLiteral("click"), QStringLiteral("1")});
}

void clickControl(const AppProcess& app, const char* name)
{
    const QRect r = rectFrom(app.ask(QByteArray("rect ") + name).value(QStringLiteral("rect")));
    ASSERT_FALSE(r.isEmpty()) << name;
    clickAt(r.center());
}

QStringList messageBoxes(const AppProcess& app)
{
    QStringList out;
    for (const QJsonValue& v : app.state().value(QStringLiteral("messageBoxes")).toArray())
        out << v.toString();
    return out;
}

QJsonObject delivery(const AppProcess& app)
{
    return app.state().value(QStringLiteral("delivery")).toObject();
}

// The program's window shown, talking to `baseUrl`. With a stored account it starts in the
// tray, and a click on its icon brings the window.
void startVisible(AppProcess& app, const std::string& baseUrl)
{
    {
        const testsupport::EnvironmentFor url("VANTELO_SERVICE_URL",
                                              QByteArray::fromStdString(baseUrl));
        app.start();
    }
    ASSERT_TRUE(app.waitUntilReady());
    QRect tray;
    ASSERT_TRUE(waitFor([&] {
        tray = rectFrom(app.state().value(QStringLiteral("trayRect")));
        return !tray.isEmpty();
    }));
    if (!app.state().value(QStringLiteral("visible")).toBool())
        clickAt(tray.center());
    ASSERT_TRUE(waitFor([&] { return app.state().value(QStringLiteral("visible")).toBool(); }));
}

// "Test Connection" with what the Account tab holds: the message it shows, closed again.
QString testConnection(const AppProcess& app)
{
    clickControl(app, "Button6");
    if (!waitFor([&] { return !messageBoxes(app).isEmpty(); }, 20000))
        return QStringLiteral("no message");
    const QString shown = messageBoxes(app).join(QLatin1Char('|'));
    testsupport::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(waitFor([&] { return messageBoxes(app).isEmpty(); }));
    return shown;
}

// One capture and upload; the address the program delivered.
std::string uploadOnce(const AppProcess& app, const QRect& region)
{
    const QString before = delivery(app).value(QStringLiteral("latestUrl")).toString();
    const QString step = testsupport::captureAndClickUpload(app, region);
    EXPECT_EQ(step, QString());
    QString url;
    EXPECT_TRUE(waitFor(
        [&] {
            url = delivery(app).value(QStringLiteral("latestUrl")).toString();
            return !url.isEmpty() && url != before;
        },
        30000))
        << "no address was delivered";
    return url.toStdString();
}

// The picture behind `url` as every instance serves it directly, the same bytes each time.
void servedByEveryInstance(servicetest::Cluster& cluster, const std::string& url)
{
    const std::string name = servicetest::nameOf(url);
    const servicetest::Answer viaNginx = servicetest::get(cluster.port(), "/i/" + name);
    ASSERT_EQ(viaNginx.status, 200) << url;
    ASSERT_GT(viaNginx.body.size(), 100u);
    for (int i = 0; i < cluster.size(); ++i) {
        const servicetest::Answer direct = servicetest::get(cluster.instancePort(i), "/i/" + name);
        EXPECT_EQ(direct.status, 200) << "instance " << i;
        EXPECT_TRUE(direct.body == viaNginx.body) << "instance " << i << " serves other bytes";
    }
}

TEST(ClusterRoad, TheProgramThroughNginxAndThreeInstancesOnOnePostgres)
{
    servicetest::Cluster cluster(servicetest::databaseForThisTest());
    ASSERT_TRUE(servicetest::addAccountThrough(cluster.configFile(), "ann", "pw-ann"));
    const std::string base = cluster.baseUrl();

    std::string withAccount, anonymous;
    // One run with the account typed in, checked and applied; one with a login the service
    // does not know, whose upload is anonymous.
    struct Run
    {
        const char* login;
        const char* password;
        QString checked;
        std::string* url;
        bool notice;
    };
    for (const Run& r :
         {Run{"ann", "pw-ann", QStringLiteral("Connection Successful"), &withAccount, false},
          Run{"bob", "pw", QStringLiteral("Login or Password did not match"), &anonymous, true}}) {
        SCOPED_TRACE(r.login);
        QTemporaryDir home;
        AppProcess app(home.path());
        ASSERT_NO_FATAL_FAILURE(startVisible(app, base));
        ASSERT_EQ(app.state().value(QStringLiteral("tab")).toString(), QStringLiteral("Account"));
        clickControl(app, "Edit2");
        testsupport::run(QStringLiteral("xdotool"),
                         {QStringLiteral("type"), QString::fromLatin1(r.login)});
        clickControl(app, "Edit3");
        testsupport::run(QStringLiteral("xdotool"),
                         {QStringLiteral("type"), QString::fromLatin1(r.password)});
        EXPECT_EQ(testConnection(app), r.checked);
        // Apply: the upload sends what is stored.
        ASSERT_TRUE(app.state().value(QStringLiteral("applyEnabled")).toBool());
        clickControl(app, "Button5");
        ASSERT_TRUE(waitFor([&] {
            return !app.state().value(QStringLiteral("applyEnabled")).toBool(true);
        })) << "Apply did not store the account";

        *r.url = uploadOnce(app, QRect(300, 200, 260, 170));
        EXPECT_EQ(r.url->rfind(base + "i/", 0), 0u)
            << "an address of nginx's, without the NOTLOGINED- mark: " << *r.url;
        EXPECT_EQ(waitFor(
                      [&] {
                          return delivery(app)
                              .value(QStringLiteral("notice"))
                              .toObject()
                              .value(QStringLiteral("visible"))
                              .toBool();
                      },
                      r.notice ? 5000 : 1500),
                  r.notice)
            << "the anonymous-upload notice";
        if (r.notice && !qEnvironmentVariableIsEmpty("VANTELO_SHOTS"))
            testsupport::run(
                QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"),
                 qEnvironmentVariable("VANTELO_SHOTS") + QStringLiteral("/cluster-notice.png")});
    }

    ASSERT_NO_FATAL_FAILURE(servedByEveryInstance(cluster, withAccount));
    ASSERT_NO_FATAL_FAILURE(servedByEveryInstance(cluster, anonymous));
    // The account's page lists its picture to its owner and not the anonymous one, on every
    // instance.
    for (int i = 0; i < cluster.size(); ++i) {
        const int port = cluster.instancePort(i);
        const servicetest::Answer page = servicetest::get(
            port, "/user/ann", {"Cookie: " + servicetest::sessionCookie(port, "ann", "pw-ann")});
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find(servicetest::nameOf(withAccount)), std::string::npos) << i;
        EXPECT_EQ(page.body.find(servicetest::nameOf(anonymous)), std::string::npos) << i;
    }
}

} // namespace cluster_road_test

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

// The program visible on its Account tab, talking to `baseUrl`.
void startVisible(AppProcess& app, const std::string& baseUrl)
{
    {
        const testsupport::EnvironmentFor url("VANTELO_SERVICE_URL", QByteArray::fromStdString(baseUrl));
        app.start();
    }
    ASSERT_TRUE(app.waitUntilReady());
    ASSERT_TRUE(waitFor([&] {
        return app.state().value(QStringLiteral("visible")).toBool() &&
               !rectFrom(app.state().value(QStringLiteral("trayRect"))).isEmpty();
    }));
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
    {
        QTemporaryDir home;
        testsupport::storeAccount(home.path(), QStringLiteral("ann"), QStringLiteral("pw-ann"));
        AppProcess app(home.path());
        ASSERT_NO_FATAL_FAILURE(startVisible(app, base));
        ASSERT_EQ(app.state().value(QStringLiteral("tab")).toString(), QStringLiteral("Account"));
        EXPECT_EQ(testConnection(app), QStringLiteral("Connection Successful"));

        withAccount = uploadOnce(app, QRect(300, 200, 260, 170));
        EXPECT_EQ(withAccount.rfind(base + "i/", 0), 0u) << withAccount;
        EXPECT_FALSE(delivery(app)
                         .value(QStringLiteral("notice"))
                         .toObject()
                         .value(QStringLiteral("visible"))
                         .toBool())
            << "the notice after an upload with an account";
    }
    {
        QTemporaryDir home;
        AppProcess app(home.path());
        ASSERT_NO_FATAL_FAILURE(startVisible(app, base));
        // A login the service does not know: the check says so, and the upload is anonymous.
        clickControl(app, "Edit2");
        testsupport::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("bob")});
        clickControl(app, "Edit3");
        testsupport::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("pw")});
        EXPECT_EQ(testConnection(app), QStringLiteral("Login or Password did not match"));

        anonymous = uploadOnce(app, QRect(500, 300, 220, 150));
        EXPECT_EQ(anonymous.rfind(base + "i/", 0), 0u)
            << "the address without the NOTLOGINED- mark: " << anonymous;
        EXPECT_TRUE(waitFor([&] {
            return delivery(app)
                .value(QStringLiteral("notice"))
                .toObject()
                .value(QStringLiteral("visible"))
                .toBool();
        })) << "the anonymous upload's notice";
        if (!qEnvironmentVariableIsEmpty("VANTELO_SHOTS"))
            testsupport::run(QStringLiteral("import"),
                             {QStringLiteral("-window"), QStringLiteral("root"),
                              qEnvironmentVariable("VANTELO_SHOTS") +
                                  QStringLiteral("/cluster-notice.png")});
    }

    ASSERT_NO_FATAL_FAILURE(servedByEveryInstance(cluster, withAccount));
    ASSERT_NO_FATAL_FAILURE(servedByEveryInstance(cluster, anonymous));
    // The account's page lists its picture and not the anonymous one, on every instance.
    for (int i = 0; i < cluster.size(); ++i) {
        const servicetest::Answer page = servicetest::get(cluster.instancePort(i), "/user/ann");
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find(servicetest::nameOf(withAccount)), std::string::npos) << i;
        EXPECT_EQ(page.body.find(servicetest::nameOf(anonymous)), std::string::npos) << i;
    }
}

} // namespace cluster_road_test

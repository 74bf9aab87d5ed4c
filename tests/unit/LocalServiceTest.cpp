// Each desktop user's own local image service: its port from the uid, and who holds it, seen
// in the kernel's socket tables before anything is sent there.
#include "platform/LocalService.h"
#include "shell/ServiceAddress.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

namespace local_service_test {

TEST(LocalService, EachUserHasAPortOfTheirOwnInTheDocumentedRange)
{
    const struct
    {
        std::optional<unsigned> uid;
        quint16 port;
    } cases[] = {{0u, 20000},     {1000u, 21000},  {1001u, 21001},      {12767u, 32767},
                 {12768u, 20000}, {65534u, 21694}, {std::nullopt, 8642}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid ? int(*c.uid) : -1);
        EXPECT_EQ(localServicePort(c.uid), c.port);
    }
    EXPECT_EQ(localServiceBaseUrl(),
              QStringLiteral("http://127.0.0.1:%1/").arg(20000 + ::getuid() % 12768));
}

// A listener of another user, started with runuser (the tests run as root; as anyone else
// that case is skipped). Its port is read from its first line.
class OtherUsersListener
{
public:
    OtherUsersListener()
    {
        process_.start(QStringLiteral("runuser"),
                       {QStringLiteral("-u"), QStringLiteral("vantelo-wl"), QStringLiteral("--"),
                        QStringLiteral("python3"), QStringLiteral("-c"),
                        QStringLiteral("import socket, sys\n"
                                       "s = socket.socket()\n"
                                       "s.bind(('127.0.0.1', 0))\n"
                                       "s.listen()\n"
                                       "print(s.getsockname()[1], flush=True)\n"
                                       "sys.stdin.read()\n")});
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(10000))
            port_ = quint16(process_.readLine().trimmed().toUInt());
    }
    ~OtherUsersListener()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }
    OtherUsersListener(const OtherUsersListener&) = delete;
    OtherUsersListener& operator=(const OtherUsersListener&) = delete;
    quint16 port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
};

TEST(LocalService, APortIsTrustedOnlyWhenThisUserAloneListensThere)
{
    // This user's listener, on 127.0.0.1 and on every address.
    for (const QHostAddress& address :
         {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::AnyIPv4),
          QHostAddress(QHostAddress::Any)}) {
        SCOPED_TRACE(address.toString().toStdString());
        QTcpServer mine;
        ASSERT_TRUE(mine.listen(address));
        EXPECT_EQ(platform::loopbackListener(mine.serverPort()), platform::LoopbackListener::Mine);
        const quint16 port = mine.serverPort();
        mine.close();
        EXPECT_EQ(platform::loopbackListener(port), platform::LoopbackListener::None);
    }

    if (::getuid() != 0)
        GTEST_SKIP() << "another user's listener needs root";
    OtherUsersListener other;
    ASSERT_NE(other.port(), 0);
    // It does listen: a connection is taken.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, other.port());
    ASSERT_TRUE(probe.waitForConnected(5000));
    EXPECT_EQ(platform::loopbackListener(other.port()), platform::LoopbackListener::Others);
}

TEST(LocalService, OnlyTheUsersOwnLocalAddressIsChecked)
{
    // Nothing of this user's on a port: a connection there would reach someone else or no one.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    const QString elsewhere = QStringLiteral("http://127.0.0.1:%1/").arg(taken.serverPort());
    EXPECT_EQ(untrustedLocalServiceText(elsewhere, false), std::nullopt);
    EXPECT_EQ(untrustedLocalServiceText(QStringLiteral("https://shots.example.org/"), false),
              std::nullopt);
    EXPECT_EQ(untrustedLocalServiceText(localServiceBaseUrl(), true), std::nullopt);
    if (platform::loopbackListener(localServicePort(platform::userNumber())) !=
        platform::LoopbackListener::Mine) {
        EXPECT_NE(untrustedLocalServiceText(localServiceBaseUrl(), false), std::nullopt);
    }
}

} // namespace local_service_test

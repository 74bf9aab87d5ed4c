// Each desktop user's own local image service: its port from the uid, and who holds it, seen
// in the kernel's socket tables before anything is sent there.
#include "platform/LocalService.h"
#include "shell/ServiceAddress.h"
#include "support/ImageService.h"
#include "support/MainFormFixture.h"

#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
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
    // On `port`, or on a free one (0). Every connection's bytes are told on a line "got N".
    explicit OtherUsersListener(quint16 port = 0)
    {
        // The Wayland desktops' test user, made here as they make it when it is missing.
        if (!::getpwnam("vantelo-wl"))
            QProcess::execute(QStringLiteral("useradd"),
                              {QStringLiteral("--create-home"), QStringLiteral("--shell"),
                               QStringLiteral("/usr/sbin/nologin"), QStringLiteral("--comment"),
                               QStringLiteral("Vantelo test desktop"),
                               QStringLiteral("vantelo-wl")});
        process_.start(QStringLiteral("runuser"),
                       {QStringLiteral("-u"), QStringLiteral("vantelo-wl"), QStringLiteral("--"),
                        QStringLiteral("python3"), QStringLiteral("-c"),
                        QStringLiteral("import socket, sys, threading\n"
                                       "s = socket.socket()\n"
                                       "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                       "s.bind(('127.0.0.1', %1))\n"
                                       "s.listen()\n"
                                       "print(s.getsockname()[1], flush=True)\n"
                                       "def serve():\n"
                                       "    while True:\n"
                                       "        c, _ = s.accept()\n"
                                       "        c.settimeout(2)\n"
                                       "        try:\n"
                                       "            data = c.recv(65536)\n"
                                       "        except OSError:\n"
                                       "            data = b''\n"
                                       "        print('got', len(data), flush=True)\n"
                                       "        c.close()\n"
                                       "threading.Thread(target=serve, daemon=True).start()\n"
                                       "sys.stdin.read()\n")
                            .arg(port)});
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
    // What it has told since it started listening.
    QByteArray told()
    {
        process_.waitForReadyRead(200);
        told_ += process_.readAllStandardOutput();
        return told_;
    }

private:
    QProcess process_;
    quint16 port_ = 0;
    QByteArray told_;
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

// This user's port is the same for every run as this user: one such run at a time.
class PortLock
{
public:
    PortLock() : fd_(::open("/tmp/vantelo-two-users.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~PortLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int fd_;
};

// The fault: another user's service had this user's port, and the upload and the account
// check went there. Now neither is sent, the user is told why, and the listener was there.
TEST(LocalService, TheProgramSendsNothingToAnotherUsersServiceOnItsPort)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "another user's listener needs root";
    const PortLock lock;
    const quint16 port = localServicePort(platform::userNumber());
    OtherUsersListener other(port);
    ASSERT_EQ(other.port(), port) << "127.0.0.1:" << port << " is taken";

    testsupport::MainFormFixture fixture;
    const testsupport::ServiceAddressForTest address(
        localServiceBaseUrl(), fixture.home().path() + QStringLiteral("/probe"));
    ASSERT_TRUE(fixture.start());
    ASSERT_EQ(serviceBaseUrl(), localServiceBaseUrl());
    const QString picture = fixture.home().path() + QStringLiteral("/shot.png");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 200));
    ASSERT_TRUE(image.save(picture, "PNG"));

    const QString told = testsupport::messageBoxDuring(
        [&] { fixture.form().UploadImg(picture, QStringLiteral("tags"), false); });
    EXPECT_EQ(told, QStringLiteral("Another user's program listens on 127.0.0.1:%1, the port "
                                   "of your own image service. Nothing was sent to it.")
                        .arg(port));
    EXPECT_EQ(fixture.form().CheckAccount(QStringLiteral("ann"), QStringLiteral("pw")), 2);
    EXPECT_EQ(other.told(), QByteArray());

    // It was listening: a connection of ours arrives.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(probe.waitForConnected(5000));
    probe.write("x");
    ASSERT_TRUE(probe.waitForBytesWritten(2000));
    probe.disconnectFromHost();
    EXPECT_TRUE(testsupport::waitFor([&] { return other.told().contains("got 1"); }, 5000))
        << other.told().constData();
}

} // namespace local_service_test

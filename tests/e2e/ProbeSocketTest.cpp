// The state probe of the program the tests run: its socket is the user's alone, and it only
// ever replaces a socket an earlier run left behind, never another file at its path.
#include "support/BuildPaths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace probe_socket_test_e2e {

// What the probe at `path` answers to "state"; empty when nothing answers.
QByteArray askState(const QString& path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(300))
        return {};
    socket.write("state\n");
    QByteArray line;
    testsupport::waitFor(
        [&] {
            socket.waitForReadyRead(20);
            line += socket.readAll();
            return line.contains('\n');
        },
        3000);
    return line;
}

bool mainWindowMapped()
{
    return !testsupport::run(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("^Vantelo v0\\.26$")})
                .trimmed()
                .isEmpty();
}

// A socket file with nobody listening, as a crashed run leaves it.
void leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    ASSERT_LT(static_cast<size_t>(name.size()), sizeof address.sun_path);
    std::copy(name.begin(), name.end(), address.sun_path);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
    ASSERT_EQ(bound, 0);
}

void putFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

enum class Before { Nothing, StaleSocket, File, LinkToFile };

TEST(ProbeSocket, IsTheUsersAloneAndReplacesOnlyAStaleSocket)
{
    const struct
    {
        const char* what;
        Before before;
        bool answers;
    } cases[] = {
        {"nothing there", Before::Nothing, true},
        {"a stale socket", Before::StaleSocket, true},
        {"a file", Before::File, false},
        {"a link to a file", Before::LinkToFile, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home;
        const QString probe = home.filePath(QStringLiteral("probe"));
        const QString target = home.filePath(QStringLiteral("precious"));
        putFile(target, "keep me");
        if (c.before == Before::StaleSocket) {
            ASSERT_NO_FATAL_FAILURE(leaveStaleSocket(probe));
        } else if (c.before == Before::File) {
            putFile(probe, "keep me too");
        } else if (c.before == Before::LinkToFile) {
            ASSERT_TRUE(QFile::link(target, probe));
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("VANTELO_PROBE"), probe);
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        // A umask that would let the group in.
        const mode_t oldMask = ::umask(002);
        app.start(testsupport::programUnderTest(), {});
        const bool started = app.waitForStarted(5000);
        ::umask(oldMask);
        ASSERT_TRUE(started);

        // Without an account the options window opens: the program is up either way.
        EXPECT_TRUE(testsupport::waitFor(
            [&] { return c.answers ? !askState(probe).isEmpty() : mainWindowMapped(); }, 20000));
        if (c.answers) {
            EXPECT_TRUE(askState(probe).startsWith("{"));
            struct stat st
            {
            };
            ASSERT_EQ(::lstat(QFile::encodeName(probe).constData(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            EXPECT_TRUE(askState(probe).isEmpty());
            QFile kept(probe); // through the link, the file it points at
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(),
                      c.before == Before::File ? QByteArray("keep me too") : QByteArray("keep me"));
            EXPECT_EQ(QFileInfo(probe).isSymLink(), c.before == Before::LinkToFile);
        }

        app.terminate();
        if (!app.waitForFinished(5000)) {
            app.kill();
            app.waitForFinished(3000);
        }
    }
}

} // namespace probe_socket_test_e2e

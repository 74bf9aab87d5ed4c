/*
 * Runs the program as separate processes and checks what a start with given arguments leaves
 * behind: exit code, output, files, and the number of copies still alive. Starts that should end
 * by themselves go through runProgram, which waits and gathers the result. Copies that should stay
 * are held as AppProcess objects and asked for their state, where the captureRequests counter
 * shows whether another process's request arrived. Copies meant to meet get different homes, so
 * finding each other cannot depend on a shared settings folder.
 */
#include "support/AppProcess.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <ctime>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using testsupport::AppProcess;

namespace command_line_test_e2e {

// Asks the X server for a visible window with exactly this title, whichever process owns it. The
// title contains the version, so the pattern has to change along with it.
bool mainWindowMapped()
{
    return !testsupport::run(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("^Vantelo v0\\.26$")})
                .trimmed()
                .isEmpty();
}

// The defaults describe a run that never finished: -1 and crashed. A timeout therefore fails the
// callers' checks without a flag of its own.
struct Finished
{
    int exitCode = -1;
    bool crashed = true;
    QString out;
    QString err;
};

// Runs the program to its end with a home of its own and some environment changes
// (an empty value removes the variable).
Finished runProgram(const QStringList& arguments, const QString& home,
                    const QList<QPair<QString, QString>>& environment = {})
{
    // Starts from the test's own environment, so DISPLAY and the like carry over. XDG_CONFIG_HOME
    // is set beside HOME because an inherited value would otherwise take precedence and lead to
    // another folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    // Applied last, so a case can override anything set above.
    for (const auto& [name, value] : environment) {
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(testsupport::programUnderTest(), arguments);
    Finished result;
    if (!process.waitForFinished(15000)) {
        process.kill();
        // Waits again after the kill, so the process is gone before its QProcess is destroyed.
        process.waitForFinished();
        return result;
    }
    // The exit code means something only after a normal exit, which is why the two are kept apart.
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exitCode = process.exitCode();
    // QProcess collects both streams while it waits, so reading them after the end loses nothing.
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// The cases fix three exit codes: 0 for an answer, 2 for an argument that is not known, 1 for a
// display that cannot be opened. They also fix the order of the checks: help and version win even
// after another valid option, and the version is printed with DISPLAY removed, so before any
// display is needed.
TEST(CommandLine, HelpUnknownArgumentsAndAMissingDisplayEndWithAPlainAnswer)
{
    struct Case
    {
        const char* what;
        QStringList arguments;
        QList<QPair<QString, QString>> environment;
        int exitCode;
        const char* out; // contained in standard output
        const char* err; // the whole of standard error
    } cases[] = {
        {"--help", {QStringLiteral("--help")}, {}, 0, "-capture", ""},
        {"-h after -tray", {QStringLiteral("-tray"), QStringLiteral("-h")}, {}, 0, "-tray", ""},
        {"--version needs no display",
         {QStringLiteral("--version")},
         {{QStringLiteral("DISPLAY"), QString()}},
         0,
         "vantelo " VANTELO_VERSION "\n",
         ""},
        {"-v after -capture",
         {QStringLiteral("-capture"), QStringLiteral("-v")},
         {},
         0,
         "vantelo " VANTELO_VERSION "\n",
         ""},
        {"-tray as the second argument",
         {QStringLiteral("x"), QStringLiteral("-tray")},
         {},
         2,
         "",
         "vantelo: unknown argument \"x\"; try \"vantelo --help\"\n"},
        {"-tray with an upper-case T",
         {QStringLiteral("-Tray")},
         {},
         2,
         "",
         "vantelo: unknown argument \"-Tray\"; try \"vantelo --help\"\n"},
        {"a toolkit option is not ours",
         {QStringLiteral("-platform"), QStringLiteral("offscreen")},
         {},
         2,
         "",
         "vantelo: unknown argument \"-platform\"; try \"vantelo --help\"\n"},
        {"DISPLAY unset",
         {},
         {{QStringLiteral("DISPLAY"), QString()}},
         1,
         "",
         "vantelo: cannot open an X display: DISPLAY is not set\n"},
        {"DISPLAY names no server",
         {QStringLiteral("-tray")},
         {{QStringLiteral("DISPLAY"), QStringLiteral(":731")}},
         1,
         "",
         "vantelo: cannot open the X display \":731\"\n"},
        {"no display, -capture",
         {QStringLiteral("-capture")},
         {{QStringLiteral("DISPLAY"), QStringLiteral(":731")}},
         1,
         "",
         "vantelo: cannot open the X display \":731\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new home for each case, so a settings folder found in it can only come from this run.
        QTemporaryDir home;
        const Finished done = runProgram(c.arguments, home.path(), c.environment);
        EXPECT_FALSE(done.crashed);
        EXPECT_EQ(done.exitCode, c.exitCode);
        EXPECT_TRUE(done.out.contains(QString::fromUtf8(c.out))) << done.out.toStdString();
        EXPECT_EQ(done.err, QString::fromUtf8(c.err));
        // Nothing was set up: no settings folder, no autostart entry.
        EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/.config")));
    }
    // The same program on the real display does start: the cases above ended for their reason.
    QTemporaryDir home;
    AppProcess app(home.path());
    app.start({QStringLiteral("-tray")});
    EXPECT_TRUE(app.waitUntilReady());
}

// The benchmarks' stamps: the program under test writes them where VANTELO_STAMPS says, on the
// monotonic clock the benchmarks read; the installed program has none.
TEST(CommandLine, OnlyTheProgramUnderTestStampsItsRoad)
{
    // The monotonic clock is shared by all processes on the machine, so times taken here compare
    // directly with one written by the program. Seconds and nanoseconds are joined as
    // milliseconds: 12 s and 500000000 ns give 12500.
    const auto monotonicMs = [] {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    };
    for (const auto& [program, stamps] : {std::pair{testsupport::programUnderTest(), true},
                                          std::pair{testsupport::installedProgram(), false}}) {
        SCOPED_TRACE(program.toStdString());
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("stamps"));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTELO_STAMPS"), file);
        process.setProcessEnvironment(env);
        // Read before the start and again after the end, so a stamp the program writes has to fall
        // between the two.
        const double before = monotonicMs();
        process.start(program, {QStringLiteral("--version")});
        ASSERT_TRUE(process.waitForStarted(15000));
        // Has to be read while the process is known to have started: QProcess returns 0 once it
        // has finished.
        const qint64 pid = process.processId();
        ASSERT_TRUE(process.waitForFinished(15000));
        const double after = monotonicMs();
        EXPECT_EQ(process.exitCode(), 0);
        // The program ran: it answered.
        EXPECT_TRUE(process.readAllStandardOutput().startsWith("vantelo "));
        // The variable was set for this program too, so the missing file shows that it ignores it.
        if (!stamps) {
            EXPECT_FALSE(QFileInfo::exists(file));
            continue;
        }
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        // A line such as "12500.25 4242 process start" splits into four words, the label taking
        // two of them. A second stamp would raise the count, so this also proves there was only
        // one.
        const QList<QByteArray> words = written.readAll().trimmed().split(' ');
        ASSERT_EQ(words.size(), 4) << "one line: time, process, \"process start\"";
        EXPECT_GE(words[0].toDouble(), before);
        EXPECT_LE(words[0].toDouble(), after);
        EXPECT_EQ(words[1].toLongLong(), pid);
        EXPECT_EQ(words[2] + ' ' + words[3], QByteArray("process start"));
    }
}

// Follows the counter in the first copy while other processes start and end, since a request
// leaves its trace there and not in the process that sent it.
TEST(CommandLine, CaptureAsksTheRunningCopyAndEnds)
{
    QTemporaryDir firstHome, secondHome;
    AppProcess first(firstHome.path());
    first.start();
    ASSERT_TRUE(first.waitUntilReady());
    // The window has to be on the screen first, or its absence later on would prove nothing.
    ASSERT_TRUE(testsupport::waitFor([] { return mainWindowMapped(); }));
    EXPECT_EQ(first.state().value(QStringLiteral("captureRequests")).toInt(), 0);

    const Finished second = runProgram({QStringLiteral("-capture")}, secondHome.path());
    EXPECT_FALSE(second.crashed);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.err, QString());
    // The second process passed on its request and ended without setting up a home of its own.
    EXPECT_FALSE(QFileInfo::exists(secondHome.path() + QStringLiteral("/.config")));

    // The running copy took it up once, through win_hide: its shown window went to the tray.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return first.state().value(QStringLiteral("captureRequests")).toInt() == 1; }));
    // Read only after the count has reached 1, so the fields describe the copy after it took the
    // request.
    const QJsonObject state = first.state();
    EXPECT_TRUE(state.value(QStringLiteral("hiddenToTray")).toBool());
    EXPECT_FALSE(state.value(QStringLiteral("visible")).toBool());
    // The X server may unmap the window a little after the program reports it hidden, so this is
    // polled.
    EXPECT_TRUE(testsupport::waitFor([] { return !mainWindowMapped(); }));
    EXPECT_TRUE(first.isRunning());

    // A plain second start asks for nothing: the count stays, and a further -capture counts.
    EXPECT_EQ(runProgram({}, secondHome.path()).exitCode, 0);
    EXPECT_EQ(runProgram({QStringLiteral("-capture")}, secondHome.path()).exitCode, 0);
    // Both processes have ended by now. A total of 2 means the plain start added nothing; had it
    // counted, the total would be 3.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return first.state().value(QStringLiteral("captureRequests")).toInt() == 2; }));
}

// With no other copy to ask, the process serves its own argument: the counter reaches 1 and the
// program stays in the tray, its main window never needed.
TEST(CommandLine, CaptureWithNoCopyRunningStartsOneInTheTrayAndCaptures)
{
    QTemporaryDir home;
    AppProcess app(home.path());
    app.start({QStringLiteral("-capture")});
    ASSERT_TRUE(app.waitUntilReady());
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return app.state().value(QStringLiteral("captureRequests")).toInt() == 1; }));
    const QJsonObject state = app.state();
    EXPECT_TRUE(state.value(QStringLiteral("hiddenToTray")).toBool());
    EXPECT_TRUE(state.value(QStringLiteral("trayVisible")).toBool());
    EXPECT_FALSE(mainWindowMapped());

    // It is the one copy: a further start ends, and the copy stays.
    QTemporaryDir otherHome;
    // The further start has a home of its own and still ends with 0, so it found the running copy
    // by other means than its settings.
    EXPECT_EQ(runProgram({}, otherHome.path()).exitCode, 0);
    EXPECT_TRUE(app.isRunning());
}

// Starts `count` copies at the same instant with `arguments`; after they settle exactly one
// runs and every other one ended with exit code 0. Returns the index of the running one.
int startTogether(std::vector<std::unique_ptr<AppProcess>>& apps,
                  std::vector<std::unique_ptr<QTemporaryDir>>& homes, int count,
                  const QStringList& arguments)
{
    // All homes and process objects are made before the first start, so nothing slow stands
    // between the starts and they fall as close together as possible.
    for (int i = 0; i < count; ++i) {
        homes.push_back(std::make_unique<QTemporaryDir>());
        apps.push_back(std::make_unique<AppProcess>(homes.back()->path()));
    }
    for (auto& app : apps)
        app->start(arguments);
    int running = -1;
    for (int i = 0; i < count; ++i) {
        // A process that gives way to another never becomes ready, so a false here is the expected
        // result for it and leads to the check of its exit code.
        if (apps[static_cast<size_t>(i)]->waitUntilReady()) {
            // Checks with EXPECT because the function returns a value, which a fatal assertion
            // does not allow. If two copies ran, the later index would be returned and the test
            // would already be marked as failed.
            EXPECT_EQ(running, -1) << "two copies run";
            running = i;
        } else {
            EXPECT_EQ(apps[static_cast<size_t>(i)]->waitForExit(), 0);
        }
    }
    // Still -1 when no copy became ready; callers have to test for that before they use it as an
    // index.
    return running;
}

TEST(CommandLine, StartsAtTheSameInstantLeaveExactlyOneCopy)
{
    // Which process wins depends on timing, so one round could pass by luck; twenty make an
    // overlap in the critical moment more likely. The vectors belong to the loop's body, so each
    // round has its own processes and homes.
    for (int pair = 0; pair < 20; ++pair) {
        SCOPED_TRACE(pair);
        std::vector<std::unique_ptr<AppProcess>> apps;
        std::vector<std::unique_ptr<QTemporaryDir>> homes;
        const int running = startTogether(apps, homes, 2, {QStringLiteral("-tray")});
        ASSERT_NE(running, -1) << "no copy runs";
        EXPECT_TRUE(apps[static_cast<size_t>(running)]->isRunning());
    }
}

TEST(CommandLine, TwoCapturesAtOnceLeaveOneCopyThatTookBoth)
{
    std::vector<std::unique_ptr<AppProcess>> apps;
    std::vector<std::unique_ptr<QTemporaryDir>> homes;
    const int running = startTogether(apps, homes, 2, {QStringLiteral("-capture")});
    ASSERT_NE(running, -1) << "no copy runs";
    // Either process may be the survivor, so the returned index decides which one is asked.
    AppProcess& copy = *apps[static_cast<size_t>(running)];
    // Its own argument and the other process's request both reached it.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return copy.state().value(QStringLiteral("captureRequests")).toInt() == 2; }));
    // The surviving copy was started by a capture request, so it has to sit in the tray whichever
    // of the two it was.
    EXPECT_TRUE(copy.state().value(QStringLiteral("hiddenToTray")).toBool());
}

} // namespace command_line_test_e2e

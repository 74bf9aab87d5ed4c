// The whole capture road as the user meets it, seen from outside the program (bench/capture_road.sh
// drives it; the program's own stamps split it):
//   capture_road_bench --ticker          a small window whose colour changes every few
//                                        milliseconds; prints "ticker X Y W H" once shown
//   capture_road_bench --watch X Y MS    for MS milliseconds, asks the compositor for the
//                                        screen's pixels at X,Y again and again; prints
//                                        "sample ASKED ANSWERED VALUE" per answer (monotonic ms)
// The overlay is on the screen from the first answer after which the ticker no longer changes:
// the frozen picture covers it. The compositor's copy: KWin's ScreenShot2 (to a program its
// desktop entry names), on GNOME Shell's own Screenshot (under a name it serves), on sway grim
// (wlroots' screencopy), and in an X session the X server's root window.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

double nowMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

class Ticker final : public QWidget
{
public:
    Ticker()
    {
        setWindowTitle(QStringLiteral("capture road ticker"));
        resize(96, 96);
        connect(&timer_, &QTimer::timeout, this, [this] {
            ++tick_;
            update();
        });
        timer_.start(3);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const int v = tick_ % 4096;
        p.fillRect(rect(), QColor((v * 37) % 256, (v * 91) % 256, (v * 13) % 256));
        if (!told_) {
            told_ = true;
            QTimer::singleShot(300, this, [this] {
                const QPoint at = mapToGlobal(QPoint(0, 0));
                std::printf("ticker %d %d %d %d\n", at.x(), at.y(), width(), height());
                std::fflush(stdout);
            });
        }
    }

private:
    QTimer timer_;
    int tick_ = 0;
    bool told_ = false;
};

// One pixel's value as the compositor shows it, or -1.
qint64 kwinPixel(int x, int y)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
        QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureArea"));
    call << x << y << 1u << 1u << QVariantMap{{QStringLiteral("native-resolution"), true}}
         << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    ::close(fds[1]);
    quint32 value = 0;
    size_t got = 0;
    if (answer.type() == QDBusMessage::ReplyMessage) {
        pollfd p{fds[0], POLLIN, 0};
        while (got < sizeof(value) && ::poll(&p, 1, 1000) > 0) {
            const ssize_t n =
                ::read(fds[0], reinterpret_cast<char*>(&value) + got, sizeof(value) - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
    } else {
        std::fprintf(stderr, "KWin: %s\n", qPrintable(answer.errorMessage()));
    }
    ::close(fds[0]);
    return got == sizeof(value) ? qint64(value & 0xffffff) : -1;
}

qint64 filePixel(const QString& file)
{
    QImage picture(file);
    QFile::remove(file);
    return picture.isNull() ? -1 : qint64(picture.pixel(0, 0) & 0xffffff);
}

qint64 gnomePixel(int x, int y, const QString& file)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
        QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("ScreenshotArea"));
    call << x << y << 1 << 1 << false << file;
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "GNOME Shell: %s\n", qPrintable(answer.errorMessage()));
        return -1;
    }
    return filePixel(file);
}

qint64 grimPixel(int x, int y, const QString& file)
{
    QProcess grim;
    grim.start(QStringLiteral("grim"),
               {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-g"),
                QStringLiteral("%1,%2 1x1").arg(x).arg(y), file});
    if (!grim.waitForFinished(3000) || grim.exitCode() != 0)
        return -1;
    return filePixel(file);
}

// The X server's root window (the screen of an X session, with its composite picture).
qint64 xPixel(xcb_connection_t* c, xcb_window_t root, int x, int y)
{
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), 1, 1, ~0u),
        nullptr);
    qint64 value = -1;
    if (reply && xcb_get_image_data_length(reply) >= 4) {
        quint32 got = 0;
        std::memcpy(&got, xcb_get_image_data(reply), 4);
        value = got & 0xffffff;
    }
    std::free(reply);
    return value;
}

int watch(int x, int y, double forMs)
{
    const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty();
    xcb_connection_t* x11 = wayland ? nullptr : xcb_connect(nullptr, nullptr);
    const xcb_window_t root = x11 ? xcb_setup_roots_iterator(xcb_get_setup(x11)).data->root : 0;
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("pixel.png"));
    const QString ppm = folder.filePath(QStringLiteral("pixel.ppm"));
    if (desktop.contains("GNOME")) {
        // GNOME Shell serves its screenshots to a few names of its own; the test desktop's bus
        // is private, and the name free there.
        QDBusConnection::sessionBus().interface()->registerService(
            QStringLiteral("org.gnome.Screenshot"));
    }
    const double end = nowMs() + forMs;
    while (nowMs() < end) {
        const double asked = nowMs();
        qint64 value = -1;
        if (x11)
            value = xPixel(x11, root, x, y);
        else if (desktop.contains("KDE"))
            value = kwinPixel(x, y);
        else if (desktop.contains("GNOME"))
            value = gnomePixel(x, y, file);
        else
            value = grimPixel(x, y, ppm);
        std::printf("sample %.3f %.3f %lld\n", asked, nowMs(), static_cast<long long>(value));
        // The X server answers in microseconds: a sample every millisecond is enough.
        if (x11)
            ::usleep(1000);
    }
    if (x11)
        xcb_disconnect(x11);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--ticker") == 0) {
        Ticker ticker;
        ticker.show();
        return QApplication::exec();
    }
    if (argc > 4 && std::strcmp(argv[1], "--watch") == 0)
        return watch(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]));
    std::fprintf(stderr, "usage: capture_road_bench --ticker | --watch X Y MS\n");
    return 2;
}

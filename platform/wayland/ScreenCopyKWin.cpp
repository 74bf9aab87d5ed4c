/*
 * Asks KWin over the session bus for one screen's pixels and reads them from a pipe whose write
 * end travels with the call. The output's name is tried first, its area of the desktop when KWin
 * does not know the name. The reply's map gives size, stride and format, which are checked before
 * memory is sized by them and the pixels are read. The calls and the read each have a time limit,
 * and a failed copy gives a short reason and leaves the caller's picture as it was.
 */
#include "platform/wayland/ScreenCopyKWin.h"

#include "platform/ScreenCopy.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QGuiApplication>
#include <QScreen>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform {

namespace kwin {
namespace {

const QString KWinService = QStringLiteral("org.kde.KWin");
// Holds for each D-Bus call and for the whole read separately, not for their sum: two calls and a
// read can take up to about 9 s.
constexpr int KWinLimitMs = 3000;

bool fail(QString* reason, const QString& why)
{
    if (reason)
        *reason = why;
    return false;
}

// Owns one descriptor and closes it once. Copying is off, since two owners would close the same
// number twice, the second time perhaps after it went to another file.
struct Fd
{
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Reads `bytes` bytes, or until KWin closes its end; never beyond the time limit.
qsizetype readAll(int fd, char* into, qsizetype bytes)
{
    using Clock = std::chrono::steady_clock;
    // A fixed end on the steady clock: each turn polls for what is left of it, so many small reads
    // cannot stretch the limit.
    const auto end = Clock::now() + std::chrono::milliseconds(KWinLimitMs);
    qsizetype got = 0;
    while (got < bytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // With no time left poll is skipped and 0 stands for its timeout, since a negative timeout
        // would make poll wait without end.
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        // A pipe hands over what it holds at the moment, often less than asked, so the target
        // moves on by `got`. A returned count below `bytes` is how a timeout or an error shows to
        // the caller.
        const ssize_t n = ::read(fd, into + got, size_t(bytes - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    return got;
}

} // namespace
} // namespace kwin

bool kwinOnBus()
{
    // The interface is null without a bus connection, and a failed query's value() is false, so
    // both count as no KWin.
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(kwin::KWinService).value();
}

bool copyScreenThroughKWin(const QScreen* screen, QImage& picture, QString* reason,
                           const ScreenCopyAbandon* /*abandon*/)
{
    using namespace kwin;
    const QSize want = screenPixels(screen).size();
    if (!screen || want.isEmpty())
        return fail(reason, QStringLiteral("no screen"));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(reason, QStringLiteral("no pipe"));
    Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);

    const QVariantMap options{{QStringLiteral("include-cursor"), false},
                              {QStringLiteral("native-resolution"), true}};
    const QRect area = screen->geometry();
    // The output by the name XWayland gives its screen; where KWin knows no output of that
    // name, that screen's area of the desktop.
    QDBusMessage call = QDBusMessage::createMethodCall(
        KWinService, QStringLiteral("/org/kde/KWin/ScreenShot2"),
        QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureScreen"));
    // QDBusUnixFileDescriptor duplicates the descriptor, so writeEnd stays open and ours, and the
    // call by area below can send it again.
    call << screen->name() << options << QVariant::fromValue(QDBusUnixFileDescriptor(writeEnd.fd));
    QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, KWinLimitMs);
    if (answer.type() == QDBusMessage::ErrorMessage &&
        answer.errorName() == QLatin1String("org.kde.KWin.ScreenShot2.Error.InvalidScreen")) {
        QDBusMessage byArea = QDBusMessage::createMethodCall(
            KWinService, QStringLiteral("/org/kde/KWin/ScreenShot2"),
            QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureArea"));
        byArea << area.x() << area.y() << uint(area.width()) << uint(area.height()) << options
               << QVariant::fromValue(QDBusUnixFileDescriptor(writeEnd.fd));
        answer = QDBusConnection::sessionBus().call(byArea, QDBus::Block, KWinLimitMs);
    }
    // KWin holds its own copy of the write end: ours goes, so the end of its data is seen.
    writeEnd.reset();
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return fail(reason, answer.errorName().isEmpty() ? QStringLiteral("no answer")
                                                         : answer.errorName());
    // A key absent from the map reads as 0 or an empty string, which the checks below turn down.
    const QVariantMap results = qdbus_cast<QVariantMap>(answer.arguments().at(0));
    const uint width = results.value(QStringLiteral("width")).toUInt();
    const uint height = results.value(QStringLiteral("height")).toUInt();
    const uint stride = results.value(QStringLiteral("stride")).toUInt();
    const uint format = results.value(QStringLiteral("format")).toUInt();
    // `format` is a number from another process, so it must lie within QImage's enum before the
    // cast. The limit of 32768 keeps width * 4 at 131072 or less, well inside uint.
    if (results.value(QStringLiteral("type")).toString() != QLatin1String("raw") || width == 0 ||
        height == 0 || width > 32768 || height > 32768 || format == QImage::Format_Invalid ||
        format >= QImage::NImageFormats)
        return fail(reason, QStringLiteral("KWin sent a picture of an unknown layout"));
    const auto imageFormat = static_cast<QImage::Format>(format);
    // The + 7 rounds a row that ends inside a byte up: 10 pixels of 1 bit take (10 + 7) / 8 = 2
    // bytes. A stride below this could not hold a row.
    const qsizetype rowBytes =
        (qsizetype(width) * QImage::toPixelFormat(imageFormat).bitsPerPixel() + 7) / 8;
    if (stride < rowBytes)
        return fail(reason, QStringLiteral("KWin sent a picture of an unknown layout"));

    QImage copy;
    const bool rgb32Words = imageFormat == QImage::Format_RGB32 ||
                            imageFormat == QImage::Format_ARGB32 ||
                            imageFormat == QImage::Format_ARGB32_Premultiplied;
    // A 32-bit QImage has rows of exactly width * 4 bytes, so pixels with that stride can land in
    // it as they come: 1920 x 1080 gives 7680 x 1080 = 8294400 bytes. Padded rows would shift all
    // that follows them.
    if (rgb32Words && stride == width * 4) {
        // Straight into the picture's own memory.
        copy = QImage(int(width), int(height), QImage::Format_RGB32);
        if (copy.isNull() || readAll(readEnd.fd, reinterpret_cast<char*>(copy.bits()),
                                     copy.sizeInBytes()) != copy.sizeInBytes())
            return fail(reason, QStringLiteral("KWin's pixels did not all arrive"));
        if (imageFormat != QImage::Format_RGB32) {
            // An opaque screen, as RGB32 wants it whatever KWin left in the alpha byte.
            for (int y = 0; y < copy.height(); ++y) {
                auto* row = reinterpret_cast<quint32*>(copy.scanLine(y));
                for (int x = 0; x < copy.width(); ++x)
                    row[x] |= 0xff000000u;
            }
        }
    } else {
        QByteArray data(qsizetype(stride) * height, Qt::Uninitialized);
        if (readAll(readEnd.fd, data.data(), data.size()) != data.size())
            return fail(reason, QStringLiteral("KWin's pixels did not all arrive"));
        copy = QImage(reinterpret_cast<const uchar*>(data.constData()), int(width), int(height),
                      qsizetype(stride), imageFormat)
                   .convertToFormat(QImage::Format_RGB32);
    }
    // A scaled output: the windows here count the screen's own pixels, so the picture does too.
    if (copy.size() != want)
        copy = copy.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    copy.setDevicePixelRatio(1.0);
    picture = std::move(copy);
    return true;
}

} // namespace platform

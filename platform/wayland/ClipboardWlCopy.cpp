#include "platform/wayland/ClipboardWlCopy.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <optional>

namespace platform {

namespace {

// Where the address or the picture is when wl-copy failed and XWayland's clipboard holds it.
// GNOME's compositor passes that clipboard on to every program, with the focus or without,
// until Vantelo ends; others only while one of Vantelo's windows has the focus.
QString whereTheFallbackIs(bool picture)
{
    if (QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP"))
            .contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        return picture ? QStringLiteral(" The picture is on the clipboard all the same, through "
                                        "XWayland, for as long as Vantelo runs.")
                       : QStringLiteral(" The address is on the clipboard all the same, through "
                                        "XWayland, for as long as Vantelo runs.");
    if (picture)
        return QStringLiteral(" The picture is on the clipboard of Vantelo's windows only.");
    return QStringLiteral(" The address is on the clipboard of Vantelo's windows: \"Copy to "
                          "Clipboard\" in the alert puts it on the desktop's clipboard.");
}

class WlCopyClipboard final : public Clipboard
{
public:
    WlCopyClipboard(QString program, std::unique_ptr<Clipboard> fallback)
        : program_(std::move(program)), fallback_(std::move(fallback))
    {
    }

    ~WlCopyClipboard() override
    {
        // Its foreground part ends once the text is served; a hung one is not waited for.
        if (copy_) {
            copy_->disconnect();
            copy_->kill();
            copy_->waitForFinished(500);
        }
    }

    bool setText(const QString& text) override
    {
        // XWayland's clipboard holds it at once as well: GNOME hands that on to every program
        // while wl-copy may still wait for a keyboard focus of its own, and it stands in when
        // wl-copy fails.
        fallbackHolds_ = fallback_ && fallback_->setText(text);
        // One wl-copy at a time, so that the last text set is the one the clipboard keeps.
        pending_ = Content{text.toUtf8(), QStringLiteral("text/plain;charset=utf-8")};
        if (!copy_)
            startNext();
        return true;
    }

    bool setImage(const QImage& picture) override
    {
        QByteArray png;
        QBuffer buffer(&png);
        if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
            return false;
        fallbackHolds_ = fallback_ && fallback_->setImage(picture);
        pending_ = Content{std::move(png), QStringLiteral("image/png")};
        if (!copy_)
            startNext();
        return true;
    }

    void whenFailing(std::function<void(const QString&)> told) override { told_ = std::move(told); }

private:
    void startNext()
    {
        if (!pending_)
            return;
        const Content content = *std::exchange(pending_, std::nullopt);
        runningPicture_ = content.type.startsWith(QLatin1String("image/"));
        copy_ = std::make_unique<QProcess>();
        // wl-copy leaves a child behind that serves the text; it must not hold our pipes. Its
        // words go to a file of ours, read once it has ended.
        errors_ = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                                   QStringLiteral("/vantelo-wl-copy.XXXXXX"));
        if (errors_->open())
            copy_->setStandardErrorFile(errors_->fileName());
        else
            copy_->setStandardErrorFile(QProcess::nullDevice());
        copy_->setStandardOutputFile(QProcess::nullDevice());
        QObject::connect(copy_.get(), &QProcess::started, [this, bytes = content.bytes] {
            copy_->write(bytes);
            copy_->closeWriteChannel();
        });
        QObject::connect(copy_.get(), &QProcess::finished,
                         [this](int code, QProcess::ExitStatus status) {
                             finished(status == QProcess::NormalExit && code == 0);
                         });
        QObject::connect(copy_.get(), &QProcess::errorOccurred,
                         [this](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart)
                                 finished(false);
                         });
        copy_->start(program_, {QStringLiteral("--type"), content.type});
    }

    void finished(bool ok)
    {
        QString said;
        if (errors_ && errors_->isOpen()) {
            errors_->seek(0);
            said = QString::fromLocal8Bit(errors_->read(400))
                       .trimmed()
                       .section(QLatin1Char('\n'), 0, 0);
        }
        if (!ok)
            said = said.isEmpty() ? copy_->errorString() : said;
        // Not deleted inside its own signal.
        copy_.release()->deleteLater();
        errors_.reset();
        if (!ok) {
            const bool kept = fallbackHolds_;
            if (told_ && !failureTold_) {
                failureTold_ = true;
                told_(QStringLiteral("The desktop's clipboard could not be set: wl-copy said "
                                     "\"%1\".%2")
                          .arg(said, kept ? whereTheFallbackIs(runningPicture_) : QString()));
            }
        }
        startNext();
    }

    struct Content
    {
        QByteArray bytes;
        QString type;
    };

    QString program_;
    std::unique_ptr<Clipboard> fallback_;
    std::function<void(const QString&)> told_;
    std::unique_ptr<QProcess> copy_;
    std::unique_ptr<QTemporaryFile> errors_;
    std::optional<Content> pending_;
    bool failureTold_ = false;
    bool fallbackHolds_ = false;  // the last text set is on XWayland's clipboard
    bool runningPicture_ = false; // the wl-copy running serves a picture
};

} // namespace

std::unique_ptr<Clipboard> createWlCopyClipboard(std::unique_ptr<Clipboard> fallback)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("wl-copy"));
    if (program.isEmpty())
        return nullptr;
    return std::make_unique<WlCopyClipboard>(program, std::move(fallback));
}

} // namespace platform

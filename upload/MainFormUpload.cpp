#include "platform/EightBitText.h"
#include "shell/MainForm.h"
#include "shell/ServiceAddress.h"
#include "upload/HttpClient.h"
#include "upload/MultipartBody.h"
#include "upload/PasswordDigest.h"
#include "upload/PlainMessage.h"
#include "upload/ReplyKind.h"

#include <QDateTime>
#include <QFile>

#include <functional>
#include <optional>

namespace {

// The busy animation runs while any upload is under way and stops on every way out.
class BusyAnimation
{
public:
    explicit BusyAnimation(TMainForm& form) : form_(form)
    {
        if (form_.UploadsRunning++ == 0)
            form_.StartBusyAnimation();
    }
    ~BusyAnimation()
    {
        if (--form_.UploadsRunning == 0)
            form_.StopBusyAnimation();
    }
    BusyAnimation(const BusyAnimation&) = delete;
    BusyAnimation& operator=(const BusyAnimation&) = delete;

private:
    TMainForm& form_;
};

} // namespace

bool TMainForm::UploadImg(const QString& fileName, const QString& comment, bool isJpeg,
                          const std::function<QString()>& keepPicture)
{
    const BusyAnimation busy(*this);
    // Every way out that delivers nothing keeps the picture and says where.
    const auto tell = [&](const QString& failure) {
        const QString kept = keepPicture ? keepPicture() : QString();
        if (failure.isEmpty() && kept.isEmpty())
            return;
        showPlainMessage(this, failure.isEmpty() || kept.isEmpty()
                                   ? failure + kept
                                   : failure + QLatin1Char('\n') + kept);
    };

    // The request takes the file's bytes now; the file stays open, for reading only, until
    // the upload is over.
    QFile file(fileName);
    std::optional<MultipartBody> body;
    std::shared_ptr<HttpClient> client;
    try {
        if (!file.open(QIODevice::ReadOnly)) {
            tell({});
            return false;
        }
        body.emplace(multipartBoundary(QDateTime::currentDateTime()));
        body->addFile("screen", platform::toEightBit(fileName),
                      isJpeg ? QByteArrayLiteral("image/jpeg") : QByteArrayLiteral("image/png"),
                      file.readAll());
        body->addText("comment", platform::toEightBit(comment));
        body->addText("login", settings().get(QStringLiteral("login")).text().toUtf8());
        body->addText("pass",
                      PasswordDigest(settings().get(QStringLiteral("pass")).text()).toLatin1());
        if (file.error() != QFileDevice::NoError) {
            tell({});
            return false;
        }
        client = std::make_shared<HttpClient>();
        IdHTTP1 = client;
    } catch (...) {
        tell({});
        return false;
    }

    HttpClient::Result result;
    try {
        ApplyProxySettings();
        result = client->post(QUrl(serviceBaseUrl() + QStringLiteral("upload/upload.php")), *body);
    } catch (...) {
        result = {};
    }
    if (result.aborted) {
        // The program is closing: no message any more, but the picture is still kept.
        if (keepPicture)
            keepPicture();
        return false;
    }
    if (!result.posted) {
        tell(result.tooLong ? QStringLiteral("The answer from %1 is longer than %2 MiB and was "
                                             "not read.")
                                  .arg(serviceBaseUrl())
                                  .arg(HttpClient::maxReplyBody / (1024 * 1024))
                            : cantConnectText(result.certificateProblem));
        return false;
    }

    const ReplyOutcome outcome = classifyReply(result.reply);
    switch (outcome.kind) {
    case ReplyKind::Success:
        try {
            DeliverUploadResult(outcome.url, outcome.anonymous);
        } catch (...) {
            // A failing delivery ends there; what it did so far stays done.
        }
        return true;
    case ReplyKind::ServiceError:
        tell(shownServiceError(outcome.message));
        break;
    case ReplyKind::Empty:
    case ReplyKind::Ignored:
        tell({});
        break;
    }
    return false;
}

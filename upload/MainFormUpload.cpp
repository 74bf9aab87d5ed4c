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

void TMainForm::UploadImg(const QString& fileName, const QString& comment, bool isJpeg)
{
    const BusyAnimation busy(*this);

    // The request takes the file's bytes now; the file stays open, for reading only, until
    // the upload is over.
    QFile file(fileName);
    std::optional<MultipartBody> body;
    std::shared_ptr<HttpClient> client;
    try {
        if (!file.open(QIODevice::ReadOnly))
            return;
        body.emplace(multipartBoundary(QDateTime::currentDateTime()));
        body->addFile("screen", platform::toEightBit(fileName),
                      isJpeg ? QByteArrayLiteral("image/jpeg") : QByteArrayLiteral("image/png"),
                      file.readAll());
        body->addText("comment", platform::toEightBit(comment));
        body->addText("login", settings().get(QStringLiteral("login")).text().toUtf8());
        body->addText("pass",
                      PasswordDigest(settings().get(QStringLiteral("pass")).text()).toLatin1());
        if (file.error() != QFileDevice::NoError)
            return;
        client = std::make_shared<HttpClient>();
        IdHTTP1 = client;
    } catch (...) {
        return;
    }

    HttpClient::Result result;
    try {
        ApplyProxySettings();
        result = client->post(QUrl(serviceBaseUrl() + QStringLiteral("upload/upload.php")), *body);
    } catch (...) {
        result = {};
    }
    if (result.aborted)
        return; // the program is closing
    if (!result.posted)
        showPlainMessage(this, QStringLiteral("Can't connect to ") + serviceBaseUrl());

    const ReplyOutcome outcome = classifyReply(result.reply);
    switch (outcome.kind) {
    case ReplyKind::Success:
        try {
            DeliverUploadResult(outcome.url, outcome.anonymous);
        } catch (...) {
            // A failing delivery ends there; what it did so far stays done.
        }
        break;
    case ReplyKind::ServiceError:
        showPlainMessage(this, outcome.message);
        break;
    case ReplyKind::Empty:
    case ReplyKind::Ignored:
        break;
    }
}

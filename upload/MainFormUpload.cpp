/*
 * Sends a picture file to the service, or to another server when the settings name an uploader
 * file, and delivers the address found in the answer. UploadImg opens the file and picks the
 * route; UploadToUploader builds and posts the request for the other server. Both routes put a new
 * client into IdHTTP1 and wait for the post in a nested event loop, so another upload can begin
 * meanwhile. Failures go through the tell function of UploadImg, which keeps the picture and shows
 * the message.
 */
#include "platform/EightBitText.h"
#include "shell/MainForm.h"
#include "shell/ServiceAddress.h"
#include "upload/HttpClient.h"
#include "upload/MultipartBody.h"
#include "upload/PasswordDigest.h"
#include "upload/PlainMessage.h"
#include "upload/ReplyKind.h"
#include "upload/UploaderFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <optional>

namespace {

// The busy animation runs while any upload is under way and stops on every way out.
class BusyAnimation
{
public:
    explicit BusyAnimation(TMainForm& form) : form_(form)
    {
        // Uploads can overlap, so they are counted: going from 0 to 1 starts the animation, a
        // second upload only makes it 2, and the last one to end stops it.
        if (form_.UploadsRunning++ == 0)
            form_.StartBusyAnimation();
    }
    ~BusyAnimation()
    {
        if (--form_.UploadsRunning == 0)
            form_.StopBusyAnimation();
    }
    // A copy would lower the count a second time for one upload.
    BusyAnimation(const BusyAnimation&) = delete;
    BusyAnimation& operator=(const BusyAnimation&) = delete;

private:
    TMainForm& form_;
};

bool isWebAddress(const QString& text)
{
    return text.startsWith(QLatin1String("https://")) || text.startsWith(QLatin1String("http://"));
}

} // namespace

// Returns true once the server has given a web address for the picture. Failures are reported
// through tell, which also keeps the picture, so keepPicture is called directly only when the
// program is closing and no message may appear.
bool TMainForm::UploadToUploader(const UploaderFile& uploader, QFile& file, const QString& comment,
                                 bool isJpeg, const std::function<void(const QString&)>& tell,
                                 const std::function<QString()>& keepPicture)
{
    // Another server sees the file's name only, never the folders it lies in.
    const QString name = QFileInfo(file.fileName()).fileName();
    // Used in the connection message, which names the server without the request's path, query or
    // fragment.
    const QString origin =
        uploader.requestUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString() +
        QLatin1Char('/');
    std::optional<MultipartBody> body;
    std::shared_ptr<HttpClient> client;
    HttpClient::Extras extras;
    try {
        body.emplace(multipartBoundary(QDateTime::currentDateTime()));
        for (const auto& [field, value] : uploader.arguments)
            body->addText(field, argumentValue(value, comment, name).toUtf8());
        body->addFile(uploader.fileFormName, name.toUtf8(),
                      isJpeg ? QByteArrayLiteral("image/jpeg") : QByteArrayLiteral("image/png"),
                      file.readAll());
        // readAll has no error result of its own, so the file's state is checked before a partly
        // read picture can be posted.
        if (file.error() != QFileDevice::NoError) {
            tell({});
            return false;
        }
        // The local pointer keeps this client alive if another upload replaces IdHTTP1 while the
        // post waits.
        client = std::make_shared<HttpClient>();
        IdHTTP1 = client;
        extras.headers = uploader.headers;
        // Without this the reply of a refused post would be empty, and errorTemplate would have no
        // answer to work on.
        extras.keepErrorBody = true;
    } catch (...) {
        tell({});
        return false;
    }

    HttpClient::Result result;
    try {
        ApplyProxySettings();
        result = client->post(uploader.requestUrl, *body, extras);
    } catch (...) {
        // An empty result has posted and aborted both false, so an exception is reported below
        // like a failed connection.
        result = {};
    }
    if (result.aborted) {
        if (keepPicture)
            keepPicture();
        return false;
    }
    // The file's own words for a refusal, when it says where they are.
    const QString told =
        uploader.errorTemplate.isEmpty()
            ? QString()
            : expandReplyTemplate(uploader.errorTemplate, result.reply, name).trimmed().left(2000);
    if (!result.posted) {
        // Status 0 means that no answer arrived, so there is no refusal to quote even if the
        // template yields text.
        if (result.status != 0 && !told.isEmpty())
            tell(QStringLiteral("%1 refused the picture:\n%2").arg(uploader.shownName(), told));
        else
            tell(QStringLiteral("Can't connect to ") + origin +
                 (result.certificateProblem.isEmpty()
                      ? QString()
                      : QLatin1Char('\n') + result.certificateProblem));
        return false;
    }
    const QString url =
        expandReplyTemplate(uploader.urlTemplate.isEmpty() ? QStringLiteral("{response}")
                                                           : uploader.urlTemplate,
                            result.reply, name)
            .trimmed();
    // A 2xx status alone is not success: a server may answer 200 with an error text. The refusal
    // in its own words is preferred, then the general message.
    if (!isWebAddress(url)) {
        tell(!told.isEmpty()
                 ? QStringLiteral("%1 refused the picture:\n%2").arg(uploader.shownName(), told)
                 : QStringLiteral("The answer from %1 holds no address of the picture.")
                       .arg(uploader.shownName()));
        return false;
    }
    const QString deletion =
        uploader.deletionTemplate.isEmpty()
            ? QString()
            : expandReplyTemplate(uploader.deletionTemplate, result.reply, name).trimmed();
    // Anything but a web address becomes empty, which also forgets the address of an earlier
    // upload and hides DeleteLatest1.
    LatestDeletionUrl = isWebAddress(deletion) ? deletion : QString();
    DeleteLatest1->setVisible(!LatestDeletionUrl.isEmpty());
    try {
        DeliverUploadResult(url, false);
    } catch (...) {
        // A failing delivery ends there; what it did so far stays done.
    }
    // True even after a failed delivery: the server has accepted the picture, so it is not kept as
    // a failed upload.
    return true;
}

bool TMainForm::UploadImg(const QString& fileName, const QString& comment, bool isJpeg,
                          const std::function<QString()>& keepPicture)
{
    const BusyAnimation busy(*this);
    // Every way out that delivers nothing keeps the picture and says where.
    const auto tell = [&](const QString& failure) {
        // Called before the message is shown, because its text becomes part of it. With both texts
        // present they stand on two lines; with one empty, joining them gives just the other; with
        // both empty no box appears.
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
        // An imported uploader file takes the picture to its server instead.
        const QString uploader = settings().get(QStringLiteral("uploader")).text();
        if (!uploader.isEmpty()) {
            const UploaderRead read = readUploaderFile(uploader.toUtf8());
            if (!read.file) {
                tell(QStringLiteral("The uploader file in the settings cannot be used: %1.")
                         .arg(read.problem));
                return false;
            }
            // Leaves before the login and password digest are added to a body. An exception that
            // escapes the call still ends in the catch below.
            return UploadToUploader(*read.file, file, comment, isJpeg, tell, keepPicture);
        }
        body.emplace(multipartBoundary(QDateTime::currentDateTime()));
        body->addFile("screen", platform::toEightBit(fileName),
                      isJpeg ? QByteArrayLiteral("image/jpeg") : QByteArrayLiteral("image/png"),
                      file.readAll());
        body->addText("comment", platform::toEightBit(comment));
        // Login and password are encoded as in checkAccount, so the account check and the upload
        // send the same bytes for the same values.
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
        // Stands after ApplyProxySettings because it asks the client about its proxy, and before
        // the post because the body carries the login and password digest.
        if (const auto untrusted =
                untrustedLocalServiceText(serviceBaseUrl(), client->proxy().usesProxy())) {
            tell(*untrusted);
            return false;
        }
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
        // maxReplyBody is 4 * 1024 * 1024, so the message says 4 MiB.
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
        // No failure text for these two: a box appears only if keepPicture has something to say.
        tell({});
        break;
    }
    return false;
}

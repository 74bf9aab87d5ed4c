#include "shell/MainForm.h"
#include "shell/ServiceAddress.h"
#include "upload/HttpClient.h"
#include "upload/MultipartBody.h"
#include "upload/PasswordDigest.h"
#include "upload/PlainMessage.h"

#include <QDateTime>
#include <QLineEdit>

namespace {

struct CheckOutcome
{
    int code = 2;
    bool aborted = false; // the program is closing: nothing more to say
    // An "Error: ..." answer: the service could not check the account and says why; or why
    // the account was not sent at all.
    QString error;
    QString certificateProblem; // why the service's certificate was refused
};

CheckOutcome checkAccount(TMainForm& form, const QString& login, const QString& password)
{
    try {
        MultipartBody body(multipartBoundary(QDateTime::currentDateTime()));
        body.addText("login", login.toUtf8());
        body.addText("pass", PasswordDigest(password).toLatin1());
        form.ApplyProxySettings();
        // The current client, kept alive here even when an upload replaces it meanwhile.
        const std::shared_ptr<HttpClient> client = form.IdHTTP1;
        // Another user's service on this user's port never sees the password.
        if (const auto untrusted =
                untrustedLocalServiceText(serviceBaseUrl(), client->proxy().usesProxy()))
            return {2, false, *untrusted, {}};
        const HttpClient::Result result =
            client->post(QUrl(serviceBaseUrl() + QStringLiteral("login_check.php")), body);
        if (!result.posted)
            return {2, result.aborted, {}, result.certificateProblem};
        if (result.reply.startsWith("Error:"))
            return {0, false, QString::fromUtf8(result.reply).trimmed(), {}};
        return {result.reply == "1" ? 1 : 0, false, {}, {}};
    } catch (...) {
        return {2, false, {}, {}};
    }
}

} // namespace

void TMainForm::Button6Click()
{
    const QString login = Edit2->text();
    const QString password = Edit3->text();
    if (login.isEmpty() || password.isEmpty()) {
        showPlainMessage(this, QStringLiteral("Please enter login and password first"));
        return;
    }
    const CheckOutcome outcome = checkAccount(*this, login, password);
    if (outcome.aborted)
        return;
    switch (outcome.code) {
    case 1:
        showPlainMessage(this, QStringLiteral("Connection Successful"));
        break;
    case 0:
        showPlainMessage(this, outcome.error.isEmpty()
                                   ? QStringLiteral("Login or Password did not match")
                                   : outcome.error);
        break;
    default:
        showPlainMessage(this, outcome.error.isEmpty() ? cantConnectText(outcome.certificateProblem)
                                                       : outcome.error);
        break;
    }
}

int TMainForm::CheckAccount(const QString& login, const QString& password)
{
    // The aborted flag is dropped here, so a closing program looks like code 2.
    return checkAccount(*this, login, password).code;
}

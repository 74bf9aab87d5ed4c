#pragma once

#include <QByteArray>
#include <QString>

// What the service's reply text means to the user, checked in this order.
enum class ReplyKind {
    Empty,        // nothing happens
    Success,      // contains "http://" or "https://": the address is delivered
    ServiceError, // begins with "Error": the reply is shown
    Ignored,      // anything else: nothing is shown
};

struct ReplyOutcome
{
    ReplyKind kind = ReplyKind::Empty;
    QString url;            // Success: the whole reply without any "NOTLOGINED-"
    bool anonymous = false; // Success: the reply carries "NOTLOGINED" in capitals
    QString message;        // ServiceError: the reply text
};

// `reply` is the body as received; text is read in the system's 8-bit encoding.
ReplyOutcome classifyReply(const QByteArray& reply);

// The service's error text as a message box shows it: a long text is cut, so that the box
// stays on the screen and opens at once.
QString shownServiceError(const QString& message);

#include "upload/ReplyKind.h"

#include "platform/EightBitText.h"

namespace {

// Every "NOTLOGINED-" in any letter case, removed; the rest stays byte for byte.
QByteArray withoutMarker(const QByteArray& reply)
{
    static const QByteArray marker = QByteArrayLiteral("notlogined-");
    // Used only for searching; the pieces are cut from `reply`, which keeps its letter case.
    const QByteArray lower = reply.toLower(); // ASCII only: positions stay the same
    QByteArray out;
    qsizetype from = 0;
    for (qsizetype at = lower.indexOf(marker); at >= 0; at = lower.indexOf(marker, from)) {
        out += reply.mid(from, at - from);
        from = at + marker.size();
    }
    out += reply.mid(from);
    return out;
}

} // namespace

ReplyOutcome classifyReply(const QByteArray& reply)
{
    ReplyOutcome outcome;
    if (reply.isEmpty())
        return outcome;
    // An https:// address is the same kind of success.
    if (reply.contains("http://") || reply.contains("https://")) {
        outcome.kind = ReplyKind::Success;
        outcome.url = platform::fromEightBit(withoutMarker(reply));
        outcome.anonymous = reply.contains("NOTLOGINED");
        return outcome;
    }
    if (reply.startsWith("Error")) {
        outcome.kind = ReplyKind::ServiceError;
        outcome.message = platform::fromEightBit(reply);
        return outcome;
    }
    outcome.kind = ReplyKind::Ignored;
    return outcome;
}

QString shownServiceError(const QString& message)
{
    constexpr qsizetype shown = 2000;
    if (message.size() <= shown)
        return message;
    // A text of 2500 characters becomes its first 2000 and a line reporting 500 more.
    return message.left(shown) +
           QStringLiteral("\n[%1 more characters not shown]").arg(message.size() - shown);
}

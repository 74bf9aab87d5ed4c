/*
 * Keeps a list with at most one entry per name, which receive() edits and header() joins in list
 * order.
 */
#include "upload/CookieJar.h"

void CookieJar::receive(const QByteArray& setCookie)
{
    const QList<QByteArray> parts = setCookie.split(';');
    const QByteArray pair = parts.value(0).trimmed();
    const qsizetype eq = pair.indexOf('=');
    // No '=' gives -1 and an empty name 0: both are ignored. "a=b=c" splits at the first '=', into
    // a and b=c.
    if (eq <= 0)
        return;
    const QByteArray name = pair.left(eq).trimmed();
    const QByteArray value = pair.mid(eq + 1).trimmed();
    bool expired = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray attribute = parts.at(i).trimmed();
        if (attribute.toLower().startsWith("max-age=")) {
            bool ok = false;
            const qlonglong age = attribute.mid(8).toLongLong(&ok);
            // An age that does not parse counts as not expired; of several, the last decides.
            expired = ok && age <= 0;
        }
    }
    for (qsizetype i = 0; i < cookies_.size(); ++i) {
        if (cookies_.at(i).first == name) {
            if (expired)
                cookies_.removeAt(i);
            else
                cookies_[i].second = value;
            // Names are unique, so nothing after the shifted entries needs a look.
            return;
        }
    }
    if (!expired)
        cookies_.append({name, value});
}

QByteArray CookieJar::header() const
{
    QByteArray out;
    for (const auto& [name, value] : cookies_) {
        if (!out.isEmpty())
            out += "; ";
        out += name + '=' + value;
    }
    return out;
}

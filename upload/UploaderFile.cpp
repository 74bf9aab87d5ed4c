#include "upload/UploaderFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

// One "{...}" of a template: its word, what follows the colon, and where it ends.
struct Piece
{
    qsizetype start = -1;
    qsizetype end = -1; // one past the closing brace
    QString word;
    QString argument;
};

// The next "{word}" or "{word:...}" from `from`, its closing brace the one that balances its
// opening (a pattern may hold braces of its own); a backslash keeps the next character.
std::optional<Piece> nextPiece(const QString& text, qsizetype from)
{
    static const QRegularExpression opening(QStringLiteral("\\{([A-Za-z]+)([:}])"));
    for (QRegularExpressionMatch m = opening.match(text, from); m.hasMatch();
         m = opening.match(text, m.capturedStart() + 1)) {
        Piece p;
        p.start = m.capturedStart();
        p.word = m.captured(1).toLower();
        if (m.captured(2) == QLatin1String("}")) {
            p.end = m.capturedEnd();
            return p;
        }
        int depth = 1;
        for (qsizetype i = m.capturedEnd(); i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('\\')) {
                ++i;
            } else if (c == QLatin1Char('{')) {
                ++depth;
            } else if (c == QLatin1Char('}') && --depth == 0) {
                p.argument = text.mid(m.capturedEnd(), i - m.capturedEnd());
                p.end = i + 1;
                return p;
            }
        }
        return std::nullopt; // never closed: taken as written
    }
    return std::nullopt;
}

// The first word of `text` that is not in `allowed`, else empty.
QString foreignWord(const QString& text, std::initializer_list<const char*> allowed)
{
    for (auto p = nextPiece(text, 0); p; p = nextPiece(text, p->end)) {
        bool known = false;
        for (const char* a : allowed)
            known = known || p->word == QLatin1String(a);
        if (!known)
            return QLatin1Char('{') + p->word + QLatin1Char('}');
    }
    return {};
}

QString jsonText(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        return QString::number(v.toDouble(), 'g', 17);
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QString::fromUtf8(v.isArray()
                                     ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                     : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

// "files[0].url", "[0].url", "data.link" (a leading "$." too) in the answer's JSON.
QString jsonAt(const QByteArray& reply, QString path)
{
    const QJsonDocument doc = QJsonDocument::fromJson(reply);
    if (doc.isNull())
        return {};
    QJsonValue at = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    if (path.startsWith(QLatin1String("$.")))
        path.remove(0, 2);
    static const QRegularExpression step(QStringLiteral("\\G(?:\\.?([^.\\[\\]]+)|\\[(\\d+)\\])"));
    qsizetype from = 0;
    while (from < path.size()) {
        const QRegularExpressionMatch m = step.match(path, from);
        if (!m.hasMatch() || m.capturedLength() == 0)
            return {};
        if (!m.captured(1).isEmpty()) {
            if (!at.isObject())
                return {};
            at = at.toObject().value(m.captured(1));
        } else {
            if (!at.isArray())
                return {};
            at = at.toArray().at(m.captured(2).toInt());
        }
        from = m.capturedEnd();
    }
    return jsonText(at);
}

QString regexIn(const QByteArray& reply, const QString& argument)
{
    QString pattern = argument;
    int group = 0;
    static const QRegularExpression groupAtEnd(QStringLiteral("\\|(\\d+)$"));
    if (const QRegularExpressionMatch g = groupAtEnd.match(argument); g.hasMatch()) {
        group = g.captured(1).toInt();
        pattern = argument.left(g.capturedStart());
    }
    const QRegularExpression re(pattern);
    if (!re.isValid())
        return {};
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(reply));
    return m.hasMatch() ? m.captured(group) : QString();
}

QString textOf(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString();
}

} // namespace

QString UploaderFile::host() const
{
    return requestUrl.port() > 0
               ? requestUrl.host() + QLatin1Char(':') + QString::number(requestUrl.port())
               : requestUrl.host();
}

QString UploaderFile::shownName() const
{
    return name.isEmpty() || name == host() ? host() : QStringLiteral("%1 (%2)").arg(name, host());
}

UploaderRead readUploaderFile(const QByteArray& json)
{
    const auto refuse = [](const QString& why) { return UploaderRead{std::nullopt, why}; };
    if (json.size() > uploaderFileLimit)
        return refuse(QStringLiteral("it is larger than %1 KiB").arg(uploaderFileLimit / 1024));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (doc.isNull())
        return refuse(QStringLiteral("it is not JSON (%1 at character %2)")
                          .arg(error.errorString())
                          .arg(error.offset));
    if (!doc.isObject())
        return refuse(QStringLiteral("it is not a JSON object"));
    const QJsonObject o = doc.object();

    UploaderFile f;
    f.name = textOf(o, "Name");
    const QString method = o.contains(QLatin1String("RequestMethod")) ? textOf(o, "RequestMethod")
                                                                      : QStringLiteral("POST");
    if (method.compare(QLatin1String("POST"), Qt::CaseInsensitive) != 0)
        return refuse(
            QStringLiteral("it asks for the method \"%1\"; Vantelo posts only").arg(method));
    const QString body = textOf(o, "Body");
    if (!body.isEmpty() && body != QLatin1String("MultipartFormData"))
        return refuse(QStringLiteral("it asks for a body of the kind \"%1\"; Vantelo sends only "
                                     "MultipartFormData")
                          .arg(body));
    f.fileFormName = textOf(o, "FileFormName").toUtf8();
    if (f.fileFormName.isEmpty())
        return refuse(QStringLiteral("it names no FileFormName for the picture"));
    if (f.fileFormName.contains('"') || f.fileFormName.contains('\r') ||
        f.fileFormName.contains('\n'))
        return refuse(QStringLiteral("its FileFormName holds a quote or a line break"));

    const QString url = textOf(o, "RequestURL");
    if (!foreignWord(url, {}).isEmpty())
        return refuse(
            QStringLiteral("its RequestURL holds a template (%1)").arg(foreignWord(url, {})));
    f.requestUrl = QUrl(url, QUrl::StrictMode);
    if (!f.requestUrl.isValid() || f.requestUrl.host().isEmpty() ||
        (f.requestUrl.scheme() != QLatin1String("http") &&
         f.requestUrl.scheme() != QLatin1String("https")))
        return refuse(
            QStringLiteral("its RequestURL \"%1\" is no http:// or https:// address").arg(url));

    // Every value a text: numbers and lists are not what a form or a header carries.
    const auto texts = [&](const char* key, QList<std::pair<QString, QString>>& out) -> QString {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return {};
        if (!v.isObject())
            return QStringLiteral("its %1 are no object of names and texts")
                .arg(QLatin1String(key));
        const QJsonObject m = v.toObject();
        for (auto it = m.begin(); it != m.end(); ++it) {
            if (!it.value().isString())
                return QStringLiteral("its %1 \"%2\" is no text").arg(QLatin1String(key), it.key());
            out.append({it.key(), it.value().toString()});
        }
        return {};
    };
    QList<std::pair<QString, QString>> headers, parameters, arguments;
    for (const auto& [key, list] :
         {std::pair{"Headers", &headers}, std::pair{"Parameters", &parameters},
          std::pair{"Arguments", &arguments}}) {
        if (const QString why = texts(key, *list); !why.isEmpty())
            return refuse(why);
    }
    static const QRegularExpression token(QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+$"));
    for (const auto& [name, value] : headers) {
        if (!token.match(name).hasMatch())
            return refuse(
                QStringLiteral("its header name \"%1\" is not one HTTP allows").arg(name));
        if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')))
            return refuse(QStringLiteral("its header \"%1\" holds a line break").arg(name));
        if (const QString w = foreignWord(value, {}); !w.isEmpty())
            return refuse(
                QStringLiteral("its header \"%1\" asks for %2, which Vantelo does not fill in")
                    .arg(name, w));
        f.headers.append({name.toLatin1(), value.toUtf8()});
    }
    QUrlQuery query(f.requestUrl);
    for (const auto& [name, value] : parameters) {
        if (const QString w = foreignWord(value, {}); !w.isEmpty())
            return refuse(QStringLiteral("its parameter \"%1\" asks for %2, which Vantelo does not "
                                         "fill in")
                              .arg(name, w));
        query.addQueryItem(name, value);
    }
    f.requestUrl.setQuery(query);
    for (const auto& [name, value] : arguments) {
        if (name.contains(QLatin1Char('"')) || name.contains(QLatin1Char('\r')) ||
            name.contains(QLatin1Char('\n')))
            return refuse(
                QStringLiteral("its argument name \"%1\" holds a quote or a line break").arg(name));
        if (const QString w = foreignWord(value, {"input", "filename"}); !w.isEmpty())
            return refuse(QStringLiteral("its argument \"%1\" asks for %2, which Vantelo does not "
                                         "fill in")
                              .arg(name, w));
        f.arguments.append({name.toUtf8(), value});
    }

    for (const auto& [key, into] :
         {std::pair{"URL", &f.urlTemplate}, std::pair{"DeletionURL", &f.deletionTemplate},
          std::pair{"ErrorMessage", &f.errorTemplate}}) {
        *into = textOf(o, key);
        if (const QString w = foreignWord(*into, {"response", "json", "regex", "filename"});
            !w.isEmpty())
            return refuse(QStringLiteral("its %1 asks for %2, which Vantelo does not read")
                              .arg(QLatin1String(key), w));
        // The older form "$json:...$" reads as a template nowhere here.
        if (into->contains(QLatin1String("$json:")) || into->contains(QLatin1String("$regex:")))
            return refuse(QStringLiteral("its %1 is written in the older \"$json:...$\" form; "
                                         "the form \"{json:...}\" is read")
                              .arg(QLatin1String(key)));
    }
    return {std::move(f), {}};
}

QString argumentValue(const QString& value, const QString& comment, const QString& fileName)
{
    QString out;
    qsizetype from = 0;
    for (auto p = nextPiece(value, 0); p; p = nextPiece(value, p->end)) {
        out += value.mid(from, p->start - from);
        out += p->word == QLatin1String("input") ? comment : fileName;
        from = p->end;
    }
    return out + value.mid(from);
}

QString expandReplyTemplate(const QString& text, const QByteArray& reply, const QString& fileName)
{
    QString out;
    qsizetype from = 0;
    for (auto p = nextPiece(text, 0); p; p = nextPiece(text, p->end)) {
        out += text.mid(from, p->start - from);
        if (p->word == QLatin1String("response"))
            out += QString::fromUtf8(reply);
        else if (p->word == QLatin1String("json"))
            out += jsonAt(reply, p->argument);
        else if (p->word == QLatin1String("regex"))
            out += regexIn(reply, p->argument);
        else if (p->word == QLatin1String("filename"))
            out += fileName;
        else
            out += text.mid(p->start, p->end - p->start);
        from = p->end;
    }
    return out + text.mid(from);
}

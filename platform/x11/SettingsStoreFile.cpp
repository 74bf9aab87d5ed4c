#include "platform/SettingsStore.h"

#include "platform/x11/DurableFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The store is a small text file, one value a line with its kind:
//
//   [Account]
//   login=text:alice
//   pass=binary:AQID...
//
// Text is kept exactly; only backslash, line feed and carriage return are escaped.
// Any other kind word is kept as written and reads as ValueKind::Other.

namespace platform {
namespace {

const QString textKind = QStringLiteral("text");
const QString binaryKind = QStringLiteral("binary");

QString escapeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

std::optional<QString> unescapeText(const QString& escaped)
{
    QString out;
    out.reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const QChar c = escaped[i];
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i == escaped.size())
            return std::nullopt;
        const QChar e = escaped[i];
        if (e == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        else if (e == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (e == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            return std::nullopt;
    }
    return out;
}

bool isKindWord(const QString& word)
{
    if (word.isEmpty())
        return false;
    for (const QChar c : word) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('_') &&
            c != QLatin1Char('-'))
            return false;
    }
    return true;
}

bool isComment(const QString& trimmed)
{
    return trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';'));
}

bool hasLineBreak(const QString& s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

// Names must survive a write and a read unchanged, so nothing that the reader trims or
// takes for other syntax is allowed.
bool validSectionName(const QString& name)
{
    return !name.isEmpty() && name.trimmed() == name && !hasLineBreak(name);
}

bool validValueName(const QString& name)
{
    return !name.isEmpty() && name.trimmed() == name && !hasLineBreak(name) &&
           !name.contains(QLatin1Char('=')) && !isComment(name) &&
           !name.startsWith(QLatin1Char('['));
}

bool sameName(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

struct Line
{
    QString raw;  // as it stands in the file
    QString name; // empty for blank and comment lines
    StoredValue value;
};

struct Section
{
    QString header;
    QString name;
    std::vector<Line> lines;
};

struct Document
{
    std::vector<Line> preamble; // blank and comment lines before the first section
    std::vector<Section> sections;
};

template <typename Doc> auto findSection(Doc& doc, const QString& name)
{
    decltype(&doc.sections.front()) found = nullptr;
    for (auto& section : doc.sections) {
        if (sameName(section.name, name))
            found = &section;
    }
    return found;
}

template <typename Sec> auto findValue(Sec& section, const QString& name)
{
    decltype(&section.lines.front()) found = nullptr;
    for (auto& line : section.lines) {
        if (!line.name.isEmpty() && sameName(line.name, name))
            found = &line;
    }
    return found;
}

std::optional<Line> parseValueLine(const QString& raw)
{
    const qsizetype eq = raw.indexOf(QLatin1Char('='));
    if (eq < 0)
        return std::nullopt;
    Line line;
    line.raw = raw;
    line.name = raw.left(eq).trimmed();
    const qsizetype colon = raw.indexOf(QLatin1Char(':'), eq + 1);
    if (line.name.isEmpty() || colon < 0)
        return std::nullopt;
    const QString kind = raw.mid(eq + 1, colon - eq - 1).trimmed();
    const QString payload = raw.mid(colon + 1);
    if (!isKindWord(kind))
        return std::nullopt;
    if (sameName(kind, textKind)) {
        const std::optional<QString> text = unescapeText(payload);
        if (!text)
            return std::nullopt;
        line.value.kind = ValueKind::Text;
        line.value.text = *text;
    } else if (sameName(kind, binaryKind)) {
        // Blanks around base64 carry nothing; an editor may well leave some.
        const QString base64 = payload.trimmed();
        auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || base64.toLatin1() != base64.toUtf8())
            return std::nullopt;
        line.value.kind = ValueKind::Binary;
        line.value.bytes = *decoded;
    } else {
        line.value.kind = ValueKind::Other;
    }
    return line;
}

// A repeated section is merged into the first one and a repeated value replaces the earlier
// line, so that every name stands for exactly one value, as the last one in the file says.
void addValue(Section& section, Line line)
{
    if (Line* earlier = findValue(section, line.name)) {
        *earlier = std::move(line);
        return;
    }
    section.lines.push_back(std::move(line));
}

std::optional<Document> parse(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;

    Document doc;
    Section* current = nullptr;
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString raw : lines) {
        if (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        const QString trimmed = raw.trimmed();
        if (trimmed.isEmpty() || isComment(trimmed)) {
            (current ? current->lines : doc.preamble).push_back(Line{raw, {}, {}});
        } else if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            const QString name = trimmed.mid(1, trimmed.size() - 2).trimmed();
            if (name.isEmpty())
                return std::nullopt;
            current = findSection(doc, name);
            if (!current)
                current = &doc.sections.emplace_back(Section{raw, name, {}});
        } else {
            std::optional<Line> line = parseValueLine(raw);
            if (!line || !current)
                return std::nullopt;
            addValue(*current, std::move(*line));
        }
    }
    return doc;
}

// The reader takes one carriage return before a line feed as part of the line break. A line
// that still ends in one (a hand-written "\r\r\n") gets its "\r\n" back, so that it reads the
// same after a save: otherwise a text value would lose its last character.
void appendLine(QString& out, const QString& raw)
{
    out += raw;
    if (raw.endsWith(QLatin1Char('\r')))
        out += QLatin1Char('\r');
    out += QLatin1Char('\n');
}

QByteArray serialize(const Document& doc)
{
    QString out;
    for (const Line& line : doc.preamble)
        appendLine(out, line.raw);
    for (const Section& section : doc.sections) {
        appendLine(out, section.header);
        for (const Line& line : section.lines)
            appendLine(out, line.raw);
    }
    return out.toUtf8();
}

Line valueLine(const QString& name, const StoredValue& value)
{
    Line line{{}, name, value};
    if (value.kind == ValueKind::Binary)
        line.raw = name + QLatin1Char('=') + binaryKind + QLatin1Char(':') +
                   QString::fromLatin1(value.bytes.toBase64());
    else
        line.raw = name + QLatin1Char('=') + textKind + QLatin1Char(':') + escapeText(value.text);
    return line;
}

// Only a store that is not there at all may be made afresh; anything else in its place is
// looked at first.
bool isMissing(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && errno == ENOENT;
}

// Moves an unreadable store out of the way under a name that is not taken yet.
QString setAside(const QString& path)
{
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n < 1000; ++n) {
        QString target = path + QStringLiteral(".unreadable") +
                         (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        const QByteArray to = QFile::encodeName(target);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) ==
            0) {
            files::syncFolder(QFileInfo(path).absolutePath());
            return target;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

class FileKey : public SettingsKey
{
public:
    explicit FileKey(QString path) : path_(std::move(path)) {}

    void open()
    {
        files::ensurePrivateFolder(QFileInfo(path_).absolutePath());
        if (isMissing(path_)) {
            files::writeFileAtomically(path_, {}, files::Access::UserOnly);
            return;
        }
        if (std::optional<Document> doc = load()) {
            doc_ = std::move(*doc);
            return;
        }
        setAside_ = setAside(path_);
        if (setAside_.isEmpty()) {
            // What cannot be moved away must not be overwritten either.
            writable_ = false;
            return;
        }
        files::writeFileAtomically(path_, {}, files::Access::UserOnly);
    }

    StoredValue read(const QString& section, const QString& name) const override
    {
        const Section* s = findSection(doc_, section);
        const Line* line = s ? findValue(*s, name) : nullptr;
        return line ? line->value : StoredValue{};
    }

    bool writeText(const QString& section, const QString& name, const QString& text) override
    {
        return writeAll({{section, name, StoredValue{ValueKind::Text, text, {}}}});
    }

    bool writeBinary(const QString& section, const QString& name, const QByteArray& bytes) override
    {
        return writeAll({{section, name, StoredValue{ValueKind::Binary, {}, bytes}}});
    }

    bool remove(const QString& section, const QString& name) override
    {
        return writeAll({{section, name, std::nullopt}});
    }

    bool writeAll(const std::vector<ValueChange>& changes) override
    {
        if (!writable_) {
            error_ = QStringLiteral("The settings file could not be read, so it is not replaced");
            return false;
        }
        Document next = doc_;
        bool changed = false;
        for (const ValueChange& change : changes) {
            if (!validSectionName(change.section) || !validValueName(change.name)) {
                error_ = QStringLiteral("Invalid name '%1'").arg(change.name);
                return false;
            }
            changed = (change.value ? put(next, change.section, change.name, *change.value)
                                    : erase(next, change.section, change.name)) ||
                      changed;
        }
        return !changed || commit(std::move(next));
    }

    QString lastError() const override { return error_; }

    QString setAsidePath() const override { return setAside_; }

private:
    std::optional<Document> load() const
    {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Sizes are checked before anything is read: a huge (or sparse) file would otherwise
        // be taken into memory whole. A file that grows while it is read is cut at the limit
        // plus one byte, which is too large as well.
        if (file.size() > settingsFileLimit)
            return std::nullopt;
        const QByteArray bytes = file.read(settingsFileLimit + 1);
        if (bytes.size() > settingsFileLimit)
            return std::nullopt;
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        return parse(bytes);
    }

    static bool erase(Document& next, const QString& section, const QString& name)
    {
        Section* s = findSection(next, section);
        if (!s || !findValue(*s, name))
            return false;
        std::erase_if(s->lines, [&](const Line& line) {
            return !line.name.isEmpty() && sameName(line.name, name);
        });
        return true;
    }

    static bool put(Document& next, const QString& section, const QString& name,
                    const StoredValue& value)
    {
        Section* s = findSection(next, section);
        if (!s) {
            if (!next.sections.empty() || !next.preamble.empty()) {
                std::vector<Line>& before =
                    next.sections.empty() ? next.preamble : next.sections.back().lines;
                if (before.empty() || !before.back().raw.trimmed().isEmpty())
                    before.push_back(Line{});
            }
            s = &next.sections.emplace_back(
                Section{QLatin1Char('[') + section + QLatin1Char(']'), section, {}});
        }
        if (Line* line = findValue(*s, name)) {
            *line = valueLine(line->name, value);
        } else {
            // After the last value, so blank lines and comments that lead into the next
            // section stay where they are.
            auto at = s->lines.end();
            while (at != s->lines.begin() && std::prev(at)->name.isEmpty())
                --at;
            s->lines.insert(at, valueLine(name, value));
        }
        return true;
    }

    bool commit(Document next)
    {
        if (!files::writeFileAtomically(path_, serialize(next), files::Access::UserOnly, &error_))
            return false;
        doc_ = std::move(next);
        return true;
    }

    QString path_;
    Document doc_;
    QString setAside_;
    QString error_;
    bool writable_ = true;
};

} // namespace

std::unique_ptr<SettingsKey> openSettingsKey(const QString& application)
{
    auto key = std::make_unique<FileKey>(settingsFilePath(application));
    key->open();
    return key;
}

QString settingsFilePath(const QString& application)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + application + QStringLiteral("/settings.ini");
}

} // namespace platform

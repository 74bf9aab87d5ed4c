#include "platform/SettingsStore.h"

#include "platform/linux/DurableFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
// Any other kind word is kept as written and reads as ValueKind::Other. A line that cannot be
// read is kept byte for byte; a name that stands more than once counts as its last copy.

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
    if (!escaped.contains(QLatin1Char('\\')))
        return escaped;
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

QString folded(const QString& name)
{
    return name.toCaseFolded();
}

struct Line
{
    QByteArray raw; // as it stands in the file, without the line break
    QString name;   // a value's name; empty for blanks, comments and lines not understood
    StoredValue value;
};

struct Section
{
    QByteArray header;
    QString name; // empty when the header was not understood: nothing is read from it
    std::vector<Line> lines;
};

struct Place
{
    std::size_t section = 0;
    std::size_t line = 0;
};

// The sections of one name (in any letter case), in file order, and the copy of each value
// that counts: the last one in the file.
struct NamedSection
{
    std::vector<std::size_t> sections;
    QHash<QString, Place> values;
};

struct Document
{
    std::vector<Line> preamble; // lines before the first section
    std::vector<Section> sections;
    std::vector<UnreadLine> unread;
    QHash<QString, NamedSection> index; // by folded section name, then folded value name
    bool crlf = false;                  // lines end in "\r\n", as the first line of the file did
};

void indexSection(Document& doc, std::size_t at)
{
    const Section& section = doc.sections[at];
    if (section.name.isEmpty())
        return;
    NamedSection& named = doc.index[folded(section.name)];
    named.sections.push_back(at);
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
        if (!section.lines[i].name.isEmpty())
            named.values.insert(folded(section.lines[i].name), Place{at, i});
    }
}

void rebuildIndex(Document& doc)
{
    doc.index.clear();
    for (std::size_t i = 0; i < doc.sections.size(); ++i)
        indexSection(doc, i);
}

const Line* findValue(const Document& doc, const QString& section, const QString& name)
{
    const auto named = doc.index.constFind(folded(section));
    if (named == doc.index.constEnd())
        return nullptr;
    const auto place = named->values.constFind(folded(name));
    if (place == named->values.constEnd())
        return nullptr;
    return &doc.sections[place->section].lines[place->line];
}

std::optional<Line> parseValueLine(const QByteArray& raw, const QString& text)
{
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return std::nullopt;
    Line line;
    line.raw = raw;
    line.name = text.left(eq).trimmed();
    const qsizetype colon = text.indexOf(QLatin1Char(':'), eq + 1);
    if (line.name.isEmpty() || colon < 0)
        return std::nullopt;
    const QString kind = text.mid(eq + 1, colon - eq - 1).trimmed();
    const QString payload = text.mid(colon + 1);
    if (!isKindWord(kind))
        return std::nullopt;
    if (sameName(kind, textKind)) {
        const std::optional<QString> decoded = unescapeText(payload);
        if (!decoded)
            return std::nullopt;
        line.value.kind = ValueKind::Text;
        line.value.text = *decoded;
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

// "[name]", or "[name]" followed by a comment. Empty when the line is no header that can be
// read.
QString headerName(const QString& trimmed)
{
    if (trimmed.endsWith(QLatin1Char(']')))
        return trimmed.mid(1, trimmed.size() - 2).trimmed();
    const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
    if (close < 0 || !isComment(trimmed.mid(close + 1).trimmed()))
        return {};
    return trimmed.mid(1, close - 1).trimmed();
}

// Reads what can be read. A line that cannot be read is kept as it is and listed in `unread`;
// values after a header that cannot be read belong to no section. Only bytes that are no text
// at all (NUL bytes or no UTF-8) with no section in them make the whole file unreadable.
std::optional<Document> parse(const QByteArray& bytes)
{
    Document doc;
    Section* current = nullptr;
    bool binary = bytes.contains('\0');
    // One decoder for every line, each line on its own; a byte-order mark counts only at the
    // very start of the file.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
    qsizetype from = 0;
    int number = 0;
    while (from < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', from);
        const qsizetype next = end < 0 ? bytes.size() : end + 1;
        if (end < 0)
            end = bytes.size();
        QByteArray raw = bytes.mid(from, end - from);
        const bool lineFeed = end < bytes.size();
        from = next;
        ++number;
        if (number == 1)
            doc.crlf = lineFeed && raw.endsWith('\r');
        if (raw.endsWith('\r'))
            raw.chop(1);
        std::vector<Line>& lines = current ? current->lines : doc.preamble;
        const auto notUnderstood = [&](const QString& text) {
            doc.unread.push_back(UnreadLine{number, text});
        };

        // A byte-order mark is kept with the first line and read as nothing.
        const qsizetype mark = number == 1 && raw.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        const QString text = decoder(QByteArrayView(raw).sliced(mark));
        if (decoder.hasError()) {
            decoder.resetState();
            // A header is one whatever its bytes (a name in Latin-1): the values below it are
            // its own, never the previous section's.
            const QString lossy = QString::fromUtf8(QByteArrayView(raw).sliced(mark)).trimmed();
            const QString name = lossy.startsWith(QLatin1Char('[')) ? headerName(lossy) : QString();
            if (!name.isEmpty()) {
                current = &doc.sections.emplace_back(Section{std::move(raw), name, {}});
                continue;
            }
            binary = true;
            notUnderstood(QString::fromUtf8(raw));
            lines.push_back(Line{std::move(raw), {}, {}});
            continue;
        }
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || isComment(trimmed)) {
            lines.push_back(Line{std::move(raw), {}, {}});
        } else if (trimmed.startsWith(QLatin1Char('['))) {
            const QString name = headerName(trimmed);
            if (name.isEmpty())
                notUnderstood(text);
            current = &doc.sections.emplace_back(Section{std::move(raw), name, {}});
        } else {
            std::optional<Line> line = parseValueLine(raw, text);
            if (line && current) {
                lines.push_back(std::move(*line));
            } else {
                notUnderstood(text);
                lines.push_back(Line{std::move(raw), {}, {}});
            }
        }
    }
    rebuildIndex(doc);
    if (binary && doc.index.isEmpty())
        return std::nullopt;
    return doc;
}

// The reader takes one carriage return before a line feed as part of the line break. A line
// that still ends in one (a hand-written "\r\r\n") gets its "\r\n" back, so that it reads the
// same after a save: otherwise a text value would lose its last character.
void appendLine(QByteArray& out, const QByteArray& raw, bool crlf)
{
    out += raw;
    if (crlf || raw.endsWith('\r'))
        out += '\r';
    out += '\n';
}

QByteArray serialize(const Document& doc)
{
    qsizetype size = 0;
    for (const Line& line : doc.preamble)
        size += line.raw.size() + 2;
    for (const Section& section : doc.sections) {
        size += section.header.size() + 2;
        for (const Line& line : section.lines)
            size += line.raw.size() + 2;
    }
    QByteArray out;
    out.reserve(size);
    // The file keeps the line ends it came with.
    for (const Line& line : doc.preamble)
        appendLine(out, line.raw, doc.crlf);
    for (const Section& section : doc.sections) {
        appendLine(out, section.header, doc.crlf);
        for (const Line& line : section.lines)
            appendLine(out, line.raw, doc.crlf);
    }
    return out;
}

// Says which line makes a file too large, so that the user knows what to shorten.
QString tooLargeReason(const Document& doc, qsizetype size)
{
    const QLocale english(QLocale::English);
    int number = 0;
    int longestNumber = 0;
    qsizetype longest = -1;
    QString what;
    const auto look = [&](const QByteArray& raw, const QString& section, const QString& name) {
        ++number;
        if (raw.size() <= longest)
            return;
        longest = raw.size();
        longestNumber = number;
        what = name.isEmpty() ? QString()
                              : QStringLiteral("the value \"%1\" in [%2], ").arg(name, section);
    };
    for (const Line& line : doc.preamble)
        look(line.raw, {}, {});
    for (const Section& section : doc.sections) {
        look(section.header, {}, {});
        for (const Line& line : section.lines)
            look(line.raw, section.name, line.name);
    }
    return QStringLiteral("the file would grow to %1 bytes, more than the %2 bytes a settings "
                          "file may hold. Its longest line is %3line %4 (%5 bytes); shorten or "
                          "remove it and try again")
        .arg(english.toString(qlonglong(size)), english.toString(qlonglong(settingsFileLimit)),
             what, QString::number(longestNumber), english.toString(qlonglong(longest)));
}

Line valueLine(const QString& name, const StoredValue& value)
{
    QString raw;
    if (value.kind == ValueKind::Binary)
        raw = name + QLatin1Char('=') + binaryKind + QLatin1Char(':') +
              QString::fromLatin1(value.bytes.toBase64());
    else
        raw = name + QLatin1Char('=') + textKind + QLatin1Char(':') + escapeText(value.text);
    return Line{raw.toUtf8(), name, value};
}

bool sameValue(const StoredValue& a, const StoredValue& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case ValueKind::Text:
        return a.text == b.text;
    case ValueKind::Binary:
        return a.bytes == b.bytes;
    case ValueKind::Missing:
        return true;
    case ValueKind::Other:
        break;
    }
    return false;
}

// Takes away every copy of the value, so that no earlier copy comes to count instead. Only
// the sections of that name are walked, and the places after a removed line move up.
bool erase(Document& doc, const QString& section, const QString& name)
{
    // Looked up without writing first: a write would copy the index of a shared document.
    if (!findValue(doc, section, name))
        return false;
    const auto named = doc.index.find(folded(section));
    named->values.remove(folded(name));
    for (const std::size_t at : named->sections) {
        std::vector<Line>& lines = doc.sections[at].lines;
        std::vector<std::size_t> gone;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].name.isEmpty() && sameName(lines[i].name, name))
                gone.push_back(i);
        }
        if (gone.empty())
            continue;
        std::size_t kept = 0;
        for (std::size_t i = 0, g = 0; i < lines.size(); ++i) {
            if (g < gone.size() && gone[g] == i) {
                ++g;
                continue;
            }
            if (kept != i)
                lines[kept] = std::move(lines[i]);
            ++kept;
        }
        lines.resize(kept);
        // The values counted in this section moved up: found through its own lines, so that
        // a value copied into many sections costs the size of the file, not its square.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].name.isEmpty())
                continue;
            const auto place = named->values.find(folded(lines[i].name));
            if (place != named->values.end() && place->section == at)
                place->line = i; // the last copy in the section is the one that counts
        }
    }
    return true;
}

// Writes the copy that counts; the other copies stay as the user wrote them. A new value goes
// into the last section of that name, after its last value, so that blank lines and comments
// leading into the next section stay where they are.
bool put(Document& doc, const QString& section, const QString& name, const StoredValue& value)
{
    const QString sectionKey = folded(section);
    auto named = doc.index.find(sectionKey);
    if (named != doc.index.end()) {
        const auto place = named->values.constFind(folded(name));
        if (place != named->values.constEnd()) {
            Line& line = doc.sections[place->section].lines[place->line];
            if (sameValue(line.value, value))
                return false;
            line = valueLine(line.name, value);
            return true;
        }
    }
    if (named == doc.index.end()) {
        if (!doc.sections.empty() || !doc.preamble.empty()) {
            std::vector<Line>& before =
                doc.sections.empty() ? doc.preamble : doc.sections.back().lines;
            if (before.empty() || !before.back().raw.trimmed().isEmpty())
                before.push_back(Line{});
        }
        doc.sections.push_back(
            Section{(QLatin1Char('[') + section + QLatin1Char(']')).toUtf8(), section, {}});
        named = doc.index.insert(sectionKey, NamedSection{{doc.sections.size() - 1}, {}});
    }
    const std::size_t at = named->sections.back();
    std::vector<Line>& lines = doc.sections[at].lines;
    std::size_t i = lines.size();
    while (i > 0 && lines[i - 1].name.isEmpty())
        --i;
    // Only unnamed lines move, and the index holds none of them.
    lines.insert(lines.begin() + std::ptrdiff_t(i), valueLine(name, value));
    named->values.insert(folded(name), Place{at, i});
    return true;
}

// Only a store that is not there at all may be made afresh; anything else in its place is
// looked at first. A link to a file still to be made is made there.
bool isMissing(const QString& path)
{
    const std::optional<QString> target = files::finalTarget(path);
    struct stat st;
    return target && ::lstat(QFile::encodeName(*target).constData(), &st) != 0 && errno == ENOENT;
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

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Which file, in which state: a file replaced or written since differs in one of these.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    explicit FileStamp(const struct stat& st)
        : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim)
    {
    }
    bool operator==(const FileStamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

std::optional<FileStamp> stampOf(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileStamp(st);
}

struct Loaded
{
    std::optional<Document> doc;
    QString reason; // why there is none
    std::optional<FileStamp> stamp;
    // The system refused to read it (no permission, a circle of links, a failing disk): what
    // is there may be perfectly good and stays as it is.
    bool refused = false;
};

Loaded loadFile(const QString& path)
{
    // Not blocking: a pipe in the store's place must not hang the start.
    const files::FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return {std::nullopt, systemReason(errno), {}, true};
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0)
        return {std::nullopt, systemReason(errno), {}, true};
    if (S_ISDIR(st.st_mode))
        return {std::nullopt, systemReason(EISDIR), {}};
    if (!S_ISREG(st.st_mode))
        return {std::nullopt, QStringLiteral("it is no regular file"), {}};
    const QString tooLarge = QStringLiteral("it is larger than %1 bytes")
                                 .arg(QLocale(QLocale::English).toString(settingsFileLimit));
    // Sizes are checked before anything is read: a huge (or sparse) file would otherwise be
    // taken into memory whole. A file that grows while it is read is cut at the limit plus
    // one byte, which is too large as well.
    if (st.st_size > settingsFileLimit)
        return {std::nullopt, tooLarge, {}};
    QByteArray bytes(settingsFileLimit + 1, Qt::Uninitialized);
    qsizetype length = 0;
    while (length < bytes.size()) {
        const ssize_t n =
            ::read(fd.get(), bytes.data() + length, std::size_t(bytes.size() - length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {std::nullopt, systemReason(errno), {}, true};
        if (n == 0)
            break;
        length += n;
    }
    if (length > settingsFileLimit)
        return {std::nullopt, tooLarge, {}};
    bytes.truncate(length);
    std::optional<Document> doc = parse(bytes);
    if (!doc)
        return {std::nullopt, QStringLiteral("it is not text"), {}};
    return {std::move(doc), {}, FileStamp(st)};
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
            stamp_ = stampOf(path_);
            return;
        }
        Loaded loaded = loadFile(path_);
        if (loaded.doc) {
            doc_ = std::move(*loaded.doc);
            stamp_ = loaded.stamp;
            return;
        }
        if (loaded.refused) {
            unreadable_ = loaded.reason;
            writable_ = false;
            return;
        }
        setAsideReason_ = loaded.reason;
        setAside_ = setAside(path_);
        if (setAside_.isEmpty()) {
            // What cannot be moved away must not be overwritten either.
            writable_ = false;
            return;
        }
        files::writeFileAtomically(path_, {}, files::Access::UserOnly);
        stamp_ = stampOf(path_);
    }

    StoredValue read(const QString& section, const QString& name) const override
    {
        const Line* line = findValue(doc_, section, name);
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
            error_ = unreadable_.isEmpty()
                         ? QStringLiteral("The settings file could not be read, so it is not "
                                          "replaced")
                         : QStringLiteral("The settings file could not be read (%1), so it is "
                                          "not replaced")
                               .arg(unreadable_);
            return false;
        }
        for (const ValueChange& change : changes) {
            if (!validSectionName(change.section) || !validValueName(change.name)) {
                error_ = QStringLiteral("Invalid name '%1'").arg(change.name);
                return false;
            }
        }
        Document next = doc_;
        bool changed = false;
        for (const ValueChange& change : changes) {
            changed = (change.value ? put(next, change.section, change.name, *change.value)
                                    : erase(next, change.section, change.name)) ||
                      changed;
        }
        if (!changed)
            return true;
        const QByteArray bytes = serialize(next);
        // What the next start would set aside is never written.
        if (bytes.size() > settingsFileLimit) {
            error_ = tooLargeReason(next, bytes.size());
            return false;
        }
        if (!files::writeFileAtomically(path_, bytes, files::Access::UserOnly, &error_))
            return false;
        doc_ = std::move(next);
        stamp_ = stampOf(path_);
        return true;
    }

    QString lastError() const override { return error_; }

    QString setAsidePath() const override { return setAside_; }
    QString setAsideReason() const override { return setAsideReason_; }
    QString unreadableReason() const override { return unreadable_; }
    std::vector<UnreadLine> unreadLines() const override { return doc_.unread; }

    bool unchangedOnDisk() const override
    {
        return writable_ && stamp_ && stampOf(path_) == stamp_;
    }

private:
    QString path_;
    Document doc_;
    QString setAside_;
    QString setAsideReason_;
    QString unreadable_;
    QString error_;
    bool writable_ = true;
    std::optional<FileStamp> stamp_; // of the file that doc_ holds
};

} // namespace

std::unique_ptr<SettingsKey> openSettingsKey(const QString& application)
{
    auto key = std::make_unique<FileKey>(settingsFilePath(application));
    key->open();
    return key;
}

QString machineSetting(const QString& application, const QString& section, const QString& name)
{
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Only absolute folders count, as the XDG rules say.
        if (!dir.startsWith(QLatin1Char('/')))
            continue;
        const QString path = dir + QLatin1Char('/') + application + QStringLiteral("/settings.ini");
        if (isMissing(path))
            continue;
        const Loaded loaded = loadFile(path);
        if (!loaded.doc)
            continue;
        const Line* line = findValue(*loaded.doc, section, name);
        if (line && line->value.kind == ValueKind::Text)
            return line->value.text;
    }
    return {};
}

QString settingsFilePath(const QString& application)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + application + QStringLiteral("/settings.ini");
}

} // namespace platform

// Feeds arbitrary bytes to the settings file reader, then changes one value as a save does.
// Whatever the reader takes writes back to a text that reads the same; whatever a save writes
// reads back unchanged, with the lines that were not understood kept, and is never set aside.
#include "platform/linux/SettingsStoreFile.cpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

namespace {

using platform::StoredValue;
using platform::ValueKind;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Every value that counts in `doc` reads the same from `other`, and `other` has no more.
void checkSameReading(const platform::Document& doc, const platform::Document& other)
{
    qsizetype values = 0;
    for (const platform::Section& section : doc.sections) {
        for (const platform::Line& line : section.lines) {
            if (section.name.isEmpty() || line.name.isEmpty())
                continue;
            const platform::Line* counted = platform::findValue(doc, section.name, line.name);
            const platform::Line* same = platform::findValue(other, section.name, line.name);
            check(counted != nullptr && same != nullptr);
            check(
                platform::sameValue(same->value, counted->value) ||
                (counted->value.kind == ValueKind::Other && same->value.kind == ValueKind::Other));
        }
    }
    for (const platform::NamedSection& named : doc.index)
        values += named.values.size();
    qsizetype otherValues = 0;
    for (const platform::NamedSection& named : other.index)
        otherValues += named.values.size();
    check(values == otherValues);
    check(doc.index.size() == other.index.size());
}

void checkSameUnread(const platform::Document& doc, const platform::Document& other)
{
    check(doc.unread.size() == other.unread.size());
    for (std::size_t i = 0; i < doc.unread.size(); ++i)
        check(doc.unread[i].text == other.unread[i].text);
}

// What the program writes is read back by its next start exactly so, and not set aside.
platform::Document readBack(const QByteArray& written, const platform::Document& meant)
{
    std::optional<platform::Document> again = platform::parse(written);
    check(again.has_value());
    checkSameReading(meant, *again);
    checkSameUnread(meant, *again);
    // Writing what was read back changes nothing more.
    check(platform::serialize(*again) == written);
    return std::move(*again);
}

// Every line of the document, headers included, skipping the copies of one value.
std::vector<QByteArray> linesBut(const platform::Document& doc, const QString& section,
                                 const QString& name)
{
    std::vector<QByteArray> lines;
    for (const platform::Line& line : doc.preamble)
        lines.push_back(line.raw);
    for (const platform::Section& s : doc.sections) {
        lines.push_back(s.header);
        const bool target = !s.name.isEmpty() && s.name.toCaseFolded() == section.toCaseFolded();
        for (const platform::Line& line : s.lines) {
            if (!(target && !line.name.isEmpty() &&
                  line.name.toCaseFolded() == name.toCaseFolded()))
                lines.push_back(line.raw);
        }
    }
    return lines;
}

// A save leaves every other line as it stands, in its order: lines not understood, comments,
// the copies of a value that do not count, and the other values.
void checkOtherLinesKept(const platform::Document& before, const platform::Document& after,
                         const QString& section, const QString& name)
{
    const std::vector<QByteArray> old = linesBut(before, section, name);
    const std::vector<QByteArray> now = linesBut(after, section, name);
    std::size_t at = 0;
    for (const QByteArray& line : now) {
        if (at < old.size() && old[at] == line)
            ++at;
    }
    check(at == old.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string sectionName = input.ConsumeRandomLengthString(32);
    const std::string valueName = input.ConsumeRandomLengthString(32);
    const int action = input.ConsumeIntegralInRange(0, 2);
    const std::string payload = input.ConsumeRandomLengthString(256);
    const std::string file = input.ConsumeRemainingBytesAsString();
    const QByteArray bytes(file.data(), qsizetype(file.size()));

    std::optional<platform::Document> doc = platform::parse(bytes);
    platform::Document base;
    if (doc) {
        const QByteArray written = platform::serialize(*doc);
        base = readBack(written, *doc);
    }

    const QString section = QString::fromUtf8(sectionName.data(), qsizetype(sectionName.size()));
    const QString name = QString::fromUtf8(valueName.data(), qsizetype(valueName.size()));
    if (!platform::validSectionName(section) || !platform::validValueName(name))
        return 0;
    std::optional<StoredValue> value;
    if (action == 0)
        value = StoredValue{
            ValueKind::Text, QString::fromUtf8(payload.data(), qsizetype(payload.size())), {}};
    else if (action == 1)
        value = StoredValue{
            ValueKind::Binary, {}, QByteArray(payload.data(), qsizetype(payload.size()))};

    platform::Document changed = base;
    if (value)
        platform::put(changed, section, name, *value);
    else
        platform::erase(changed, section, name);
    const QByteArray written = platform::serialize(changed);
    // A save that would make the file too large is refused before anything is written.
    if (written.size() > platform::settingsFileLimit)
        return 0;
    const platform::Document stored = readBack(written, changed);
    checkOtherLinesKept(base, stored, section, name);
    const platform::Line* line = platform::findValue(stored, section, name);
    if (value)
        check(line != nullptr && platform::sameValue(line->value, *value));
    else
        check(line == nullptr);
    return 0;
}

// Feeds arbitrary bytes to the settings file reader. Whatever it accepts must write back to a
// text it reads again to the same values, and a value stored under any name the store takes
// must read back unchanged.
#include "platform/x11/SettingsStoreFile.cpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

namespace {

using platform::StoredValue;
using platform::ValueKind;

bool sameValue(const StoredValue& a, const StoredValue& b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == ValueKind::Text)
        return a.text == b.text;
    if (a.kind == ValueKind::Binary)
        return a.bytes == b.bytes;
    return true;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Every named value of `doc` reads the same from `other`.
void checkSameValues(const platform::Document& doc, const platform::Document& other)
{
    for (const platform::Section& section : doc.sections) {
        const platform::Section* found = platform::findSection(other, section.name);
        check(found != nullptr);
        for (const platform::Line& line : section.lines) {
            if (line.name.isEmpty())
                continue;
            const platform::Line* same = platform::findValue(*found, line.name);
            check(same != nullptr && sameValue(same->value, line.value));
        }
    }
}

platform::Document roundTrip(const platform::Document& doc)
{
    const QByteArray written = platform::serialize(doc);
    std::optional<platform::Document> again = platform::parse(written);
    check(again.has_value());
    checkSameValues(doc, *again);
    checkSameValues(*again, doc);
    // Writing what was read back changes nothing more.
    check(platform::serialize(*again) == written);
    return std::move(*again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string sectionName = input.ConsumeRandomLengthString(32);
    const std::string valueName = input.ConsumeRandomLengthString(32);
    const bool binary = input.ConsumeBool();
    const std::string payload = input.ConsumeRandomLengthString(256);
    const std::string file = input.ConsumeRemainingBytesAsString();

    std::optional<platform::Document> doc =
        platform::parse(QByteArray(file.data(), qsizetype(file.size())));
    platform::Document base = doc ? roundTrip(*doc) : platform::Document{};

    const QString section = QString::fromUtf8(sectionName.data(), qsizetype(sectionName.size()));
    const QString name = QString::fromUtf8(valueName.data(), qsizetype(valueName.size()));
    if (!platform::validSectionName(section) || !platform::validValueName(name))
        return 0;
    StoredValue value;
    if (binary) {
        value.kind = ValueKind::Binary;
        value.bytes = QByteArray(payload.data(), qsizetype(payload.size()));
    } else {
        value.kind = ValueKind::Text;
        value.text = QString::fromUtf8(payload.data(), qsizetype(payload.size()));
    }
    platform::Section* s = platform::findSection(base, section);
    if (!s)
        s = &base.sections.emplace_back(
            platform::Section{QLatin1Char('[') + section + QLatin1Char(']'), section, {}});
    platform::addValue(*s, platform::valueLine(name, value));

    const platform::Document stored = roundTrip(base);
    const platform::Section* found = platform::findSection(stored, section);
    check(found != nullptr);
    const platform::Line* line = platform::findValue(*found, name);
    check(line != nullptr && sameValue(line->value, value));
    return 0;
}

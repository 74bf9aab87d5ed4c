#include "shell/ShortcutText.h"

#include "platform/GlobalHotkeys.h"

#include <QStringView>

#include <utility>

namespace {

constexpr quint32 FirstKey = 0x08;
constexpr quint32 LastKey = 0xFF;

// Names of the keys outside the letter, digit and function-key ranges, as a US keyboard
// layout calls them. Codes missing here have no name and cannot be written or read.
constexpr std::pair<quint32, const char*> NamedKeys[] = {
    {0x08, "BkSp"},        {0x09, "Tab"},     {0x0C, "Num 5"}, {0x0D, "Enter"},
    {0x10, "Shift"},       {0x11, "Ctrl"},    {0x12, "Alt"},   {0x13, "Pause"},
    {0x14, "Caps Lock"},   {0x1B, "Esc"},     {0x20, "Space"}, {0x21, "PgUp"},
    {0x22, "PgDn"},        {0x23, "End"},     {0x24, "Home"},  {0x25, "Left"},
    {0x26, "Up"},          {0x27, "Right"},   {0x28, "Down"},  {0x2C, "Prnt Scrn"},
    {0x2D, "Ins"},         {0x2E, "Del"},     {0x6A, "Num *"}, {0x6B, "Num +"},
    {0x6D, "Num -"},       {0x6E, "Num Del"}, {0x6F, "Num /"}, {0x90, "Num Lock"},
    {0x91, "Scroll Lock"}, {0xBA, ";"},       {0xBB, "="},     {0xBC, ","},
    {0xBD, "-"},           {0xBE, "."},       {0xBF, "/"},     {0xC0, "`"},
    {0xDB, "["},           {0xDC, "\\"},      {0xDD, "]"},     {0xDE, "'"},
};

// Takes `prefix` off the front of `rest` when it is there, whatever its case.
bool takePrefix(QStringView& rest, QLatin1String prefix)
{
    if (!rest.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    rest = rest.mid(prefix.size());
    return true;
}

} // namespace

QString keyName(quint32 key)
{
    if (key >= 'A' && key <= 'Z')
        return QString(QChar(char16_t(key)));
    if (key >= '0' && key <= '9')
        return QString(QChar(char16_t(key)));
    // The keypad digits share their names with the digit row.
    if (key >= 0x60 && key <= 0x69)
        return QString(QChar(char16_t('0' + key - 0x60)));
    if (key >= 0x70 && key <= 0x87)
        return QStringLiteral("F") + QString::number(key - 0x70 + 1);
    for (const auto& [code, name] : NamedKeys) {
        if (code == key)
            return QString::fromLatin1(name);
    }
    return {};
}

QString writeShortcutText(const Shortcut& shortcut)
{
    const QString name = keyName(shortcut.key);
    if (name.isEmpty())
        return {};
    QString text;
    if (shortcut.shift)
        text += QStringLiteral("Shift+");
    if (shortcut.ctrl)
        text += QStringLiteral("Ctrl+");
    if (shortcut.alt)
        text += QStringLiteral("Alt+");
    return text + name;
}

Shortcut readShortcutText(const QString& text)
{
    Shortcut shortcut;
    QStringView rest(text);
    for (;;) {
        if (takePrefix(rest, QLatin1String("Shift+")))
            shortcut.shift = true;
        else if (takePrefix(rest, QLatin1String("Ctrl+")) || takePrefix(rest, QLatin1String("^")))
            shortcut.ctrl = true;
        else if (takePrefix(rest, QLatin1String("Alt+")))
            shortcut.alt = true;
        else
            break;
    }
    if (rest.isEmpty())
        return {};
    // Ascending order, so a name shared by two keys reads as the lower code (the digit row).
    for (quint32 key = FirstKey; key <= LastKey; ++key) {
        const QString name = keyName(key);
        if (!name.isEmpty() && rest.compare(name, Qt::CaseInsensitive) == 0) {
            shortcut.key = key;
            return shortcut;
        }
    }
    return {};
}

quint32 hotKeyModifiers(const Shortcut& shortcut)
{
    quint32 modifiers = 0;
    if (shortcut.alt)
        modifiers |= platform::ModAlt;
    if (shortcut.ctrl)
        modifiers |= platform::ModControl;
    if (shortcut.shift)
        modifiers |= platform::ModShift;
    return modifiers;
}

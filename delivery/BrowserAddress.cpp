/*
 * Sorts an address into open, ignore or report, and builds the text for the report; both functions
 * trim first, so outer white space is never reported.
 */
#include "delivery/BrowserAddress.h"

#include <algorithm>

namespace {

bool isControl(QChar c)
{
    // Format characters count too, as they are invisible and can change how an address reads.
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
           c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

} // namespace

BrowserAddress browserAddress(const QString& address)
{
    const QString trimmed = address.trimmed();
    if (!trimmed.startsWith(QLatin1String("http://")) &&
        !trimmed.startsWith(QLatin1String("https://")))
        return {BrowserAddress::Verdict::NotWeb, trimmed};
    // Tested after the scheme, so a non-web address holding a tab is still ignored silently.
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), isControl))
        return {BrowserAddress::Verdict::ControlCharacter, trimmed};
    return {BrowserAddress::Verdict::Open, trimmed};
}

QString controlCharacterText(const QString& address)
{
    QString shown;
    // Two hex digits are the minimum, not a limit: a tab shows as \x09, a line separator as
    // \x2028.
    for (const QChar c : address.trimmed())
        shown += isControl(c) ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                              : QString(c);
    return QStringLiteral("The address \"%1\" was not opened: it holds a control character "
                          "(a line end, tab or similar) inside.")
        .arg(shown);
}

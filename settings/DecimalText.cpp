/*
 * Checks the characters before converting, because toInt alone would also take a plus sign or
 * surrounding blanks.
 */
#include "settings/DecimalText.h"

std::optional<int> decimalNumber(const QString& text)
{
    const qsizetype start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (start == text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    // Digits alone can still overflow: "2147483648" leaves ok false and gives no number.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

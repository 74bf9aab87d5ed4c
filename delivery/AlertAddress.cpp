#include "delivery/AlertAddress.h"

namespace {

// Where a line may end: just after a "/" that is past the scheme's "//" and not followed by
// another "/".
bool breakAfter(const QString& address, qsizetype end, qsizetype schemeEnd)
{
    return end > schemeEnd && end < address.size() && address.at(end - 1) == QLatin1Char('/') &&
           address.at(end) != QLatin1Char('/');
}

} // namespace

AlertAddressLines layOutAlertAddress(const QString& address, const QFontMetrics& metrics,
                                     const QList<int>& widths)
{
    if (address.isEmpty() || widths.isEmpty())
        return {};
    const qsizetype scheme = address.indexOf(QLatin1String("://"));
    const qsizetype schemeEnd = scheme < 0 ? 0 : scheme + 3;
    AlertAddressLines laid;
    qsizetype from = 0;
    for (qsizetype line = 0; line < widths.size() && from < address.size(); ++line) {
        const int width = widths.at(line);
        const QString rest = address.mid(from);
        if (metrics.horizontalAdvance(rest) <= width) {
            laid.lines << rest;
            from = address.size();
            break;
        }
        // The longest piece up to a "/" that fits: later lines are no wider, so taking the
        // most now never leaves more for them.
        qsizetype end = -1;
        for (qsizetype i = address.size() - 1; i > from; --i) {
            if (breakAfter(address, i, schemeEnd) &&
                metrics.horizontalAdvance(address.mid(from, i - from)) <= width) {
                end = i;
                break;
            }
        }
        if (end < 0)
            break;
        laid.lines << address.mid(from, end - from);
        from = end;
    }
    if (from < address.size())
        return {{metrics.elidedText(address, Qt::ElideMiddle, widths.first())}, true};
    return laid;
}

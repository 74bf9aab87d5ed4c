#pragma once

#include <QFontMetrics>
#include <QList>
#include <QString>
#include <QStringList>

// The address as the alert's lines show it. It breaks only after a "/" (never inside the
// scheme's "//"), each piece whole on a line of its own width; an address that cannot be laid
// out so stands on the first line alone, elided in the middle (the whole of it is then in the
// tooltip and, as always, on the clipboard).
struct AlertAddressLines
{
    QStringList lines;
    bool elided = false;
};

// `widths` are the lines' widths in pixels, first line first; later lines no wider than it.
AlertAddressLines layOutAlertAddress(const QString& address, const QFontMetrics& metrics,
                                     const QList<int>& widths);

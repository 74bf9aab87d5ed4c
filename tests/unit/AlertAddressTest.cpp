/*
 * Runs layOutAlertAddress on sample addresses and checks the lines it returns. The call takes an
 * address, font metrics and one width per line, and gives back the lines with a flag for elision.
 * Two outcomes are told apart: pieces broken after slashes that join back to the address, or a
 * single line shortened in the middle. Fit is measured with the same metrics the layout received,
 * whatever font the system supplies.
 */
#include "delivery/AlertAddress.h"

#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

namespace alert_address_test {

// The alert's message font and its three lines: the full width, then two beside the button.
QFontMetrics messageMetrics()
{
    QFont font(QStringLiteral("Tahoma"));
    // Where Tahoma is not installed, the hint makes Qt look for another sans serif.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    return QFontMetrics(font);
}
const QList<int> Widths{300, 162, 162};

TEST(AlertAddress, BreaksOnlyAfterASlashOrElidesTheWholeInTheMiddle)
{
    const QFontMetrics metrics = messageMetrics();
    const struct
    {
        const char* name;
        QString address;
        bool elided;
    } cases[] = {
        {"short: one line", QStringLiteral("http://127.0.0.1:8642/i/5d41402a.png"), false},
        {"folders: broken after them",
         QStringLiteral("http://127.0.0.1:8642/i/2027/01/03/0123456789abcdef/picture.png"), false},
        {"a name too long beside the button",
         QStringLiteral("http://127.0.0.1:8642/i/") + QString(60, QLatin1Char('a')) +
             QStringLiteral("/picture.png"),
         true},
        {"no slash past the scheme",
         QStringLiteral("http://") + QString(70, QLatin1Char('h')) + QStringLiteral(".example"),
         true},
        {"more pieces than lines",
         QStringLiteral("http://images.example.org/") +
             QStringLiteral("abcdefghijklmnopq/").repeated(5) + QStringLiteral("x.png"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AlertAddressLines laid = layOutAlertAddress(c.address, metrics, Widths);
        EXPECT_EQ(laid.elided, c.elided);
        ASSERT_FALSE(laid.lines.isEmpty());
        // Line i is measured against Widths.at(i), so a surplus line has to end the test here,
        // before the loop reads past the list.
        ASSERT_LE(laid.lines.size(), Widths.size());
        for (qsizetype i = 0; i < laid.lines.size(); ++i)
            EXPECT_LE(metrics.horizontalAdvance(laid.lines.at(i)), Widths.at(i))
                << laid.lines.at(i).toStdString();
        if (c.elided) {
            ASSERT_EQ(laid.lines.size(), 1);
            const QString& line = laid.lines.first();
            EXPECT_TRUE(line.contains(QChar(0x2026)));
            // Both ends kept: where it goes and the picture's name's end.
            EXPECT_EQ(line.left(8), c.address.left(8));
            EXPECT_EQ(line.right(4), c.address.right(4));
        } else {
            // Joined with nothing between them, the lines must give the address back: a break
            // neither drops nor adds a character. The last line is exempt from the slash check, as
            // it ends where the address ends.
            EXPECT_EQ(laid.lines.join(QString()), c.address);
            for (qsizetype i = 0; i + 1 < laid.lines.size(); ++i)
                EXPECT_TRUE(laid.lines.at(i).endsWith(QLatin1Char('/')));
        }
    }
}

TEST(AlertAddress, NeverBreaksInsideTheSchemesSlashes)
{
    const QFontMetrics metrics = messageMetrics();
    // Only "http://" fits before the first slash past the scheme: no break there.
    const QString address =
        QStringLiteral("http://") + QString(40, QLatin1Char('h')) + QStringLiteral("/a.png");
    const AlertAddressLines laid = layOutAlertAddress(address, metrics, {60, 400, 400});
    ASSERT_FALSE(laid.lines.isEmpty());
    EXPECT_FALSE(laid.lines.first().endsWith(QLatin1String(":/")));
    EXPECT_FALSE(laid.lines.first() == QLatin1String("http://"));
}

} // namespace alert_address_test

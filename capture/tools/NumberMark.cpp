/*
 * Draws a filled circle with a centred number, its digits coloured by contrast. drawNumberMark
 * clips to the rectangle numberMarkArea gives, so a caller can save those pixels beforehand and
 * nothing outside them changes.
 */
#include "capture/tools/NumberMark.h"

#include <QFont>
#include <QPainter>

#include <cmath>

namespace {

constexpr int Radius = 12;

// Turns an sRGB channel into linear light from 0 to 1, as the weighted sum in digitColourOn needs.
double channelLight(int value)
{
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int radiusAt(qreal ratio)
{
    return static_cast<int>(std::lround(Radius * ratio));
}

} // namespace

QColor digitColourOn(const QColor& fill)
{
    const double light = 0.2126 * channelLight(fill.red()) + 0.7152 * channelLight(fill.green()) +
                         0.0722 * channelLight(fill.blue());
    // Contrast ratios against white and black. Pure red has light 0.2126: 1.05 / 0.2626 = 4.0 for
    // white, 0.2626 / 0.05 = 5.25 for black, so its digits are black. A tie goes to white.
    const double onWhite = 1.05 / (light + 0.05);
    const double onBlack = (light + 0.05) / 0.05;
    return onWhite >= onBlack ? QColor(Qt::white) : QColor(Qt::black);
}

QRect numberMarkArea(QPoint centre, qreal ratio)
{
    // One pixel beyond the radius leaves room for the smoothed edge: at ratio 1.5 the radius is 18
    // and the side 2 * 19 + 1 = 39.
    const int r = radiusAt(ratio) + 1;
    return QRect(centre - QPoint(r, r), QSize(2 * r + 1, 2 * r + 1));
}

QRegion drawNumberMark(QImage& picture, QPoint centre, int number, const QColor& fill, qreal ratio)
{
    const QRect area = numberMarkArea(centre, ratio).intersected(picture.rect());
    if (area.isEmpty())
        return {};
    const int r = radiusAt(ratio);
    const QString digits = QString::number(number);
    QPainter painter(&picture);
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The half pixel moves the centre to the middle of its pixel, in line with the odd-sided
    // square the digits are centred in.
    painter.drawEllipse(QPointF(centre) + QPointF(0.5, 0.5), r, r);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    // Longer numbers in smaller digits, so that they stay inside the circle.
    const int size = digits.size() <= 1 ? 15 : digits.size() == 2 ? 13 : 10;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size * ratio))));
    painter.setFont(font);
    painter.setPen(digitColourOn(fill));
    const QRect circle(centre - QPoint(r, r), QSize(2 * r + 1, 2 * r + 1));
    painter.drawText(circle, Qt::AlignCenter, digits);
    return area;
}

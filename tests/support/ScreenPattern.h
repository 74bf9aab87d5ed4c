#pragma once

#include "platform/ScreenCopy.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace testsupport {

// Every pixel of the screen different from its neighbours and from every other pixel: the
// position of a pixel can be read back from its colour.
inline QRgb patternPixel(int x, int y)
{
    return qRgb(x & 255, y & 255, ((x >> 8) << 4) | (y >> 8));
}

inline QImage patternImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = patternPixel(x, y);
    }
    return image;
}

// Flat blocks, each a colour of its own and none like its neighbours: a crop that is off by a
// pixel, or scaled, does not match, and the picture compresses best as PNG, which keeps every
// pixel.
inline QImage blocksImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int y = 0; y < size.height(); y += 37)
        for (int x = 0; x < size.width(); x += 53)
            painter.fillRect(x, y, 53, 37,
                             QColor((x * 7 + y) % 256, (y * 5 + x / 3) % 256, (x + y * 3) % 256));
    painter.fillRect(600, 400, 1, 1, Qt::white);
    return image;
}

// Another program's window covering the screen with the pattern, pixel for pixel.
class PatternWindow : public QWidget
{
public:
    PatternWindow()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
          pattern_(patternImage(platform::primaryScreenPixels().size()))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }
    const QImage& pattern() const { return pattern_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QImage shown = pattern_;
        shown.setDevicePixelRatio(devicePixelRatioF());
        painter.drawImage(QPoint(0, 0), shown);
    }

private:
    QImage pattern_;
};

} // namespace testsupport

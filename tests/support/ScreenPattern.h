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

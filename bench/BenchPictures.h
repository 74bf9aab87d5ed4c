#pragma once

// Pictures for the benchmarks: the shared samples and a desktop-like one made here.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace bench {

// A desktop as people capture it: wallpaper, windows with title bars, text, a terminal, an
// icon grid and a picture inside a browser window. Always the same pixels for the same size.
inline QImage desktopLike(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient wall(0, 0, w, h);
    wall.setColorAt(0, QColor(18, 42, 86));
    wall.setColorAt(0.6, QColor(64, 110, 160));
    wall.setColorAt(1, QColor(180, 150, 120));
    p.fillRect(image.rect(), wall);
    QRandomGenerator random(42);
    for (int i = 0; i < 24; ++i) { // desktop icons
        const QRect icon(24, 24 + i * (h / 26), 48, 48);
        p.fillRect(icon, QColor::fromHsv(i * 15 % 360, 160, 220));
        p.setPen(Qt::white);
        p.drawText(icon.adjusted(-10, 50, 10, 70), Qt::AlignHCenter,
                   QStringLiteral("File %1").arg(i));
    }
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(std::max(10, h / 90));
    p.setFont(font);
    const int lineStep = font.pixelSize() + 4;
    const QRect windows[] = {{w / 12, h / 14, w / 2, h / 2},
                             {w / 3, h / 3, w / 2, h / 2},
                             {w * 5 / 8, h / 10, w / 3, h / 3}};
    for (int i = 0; i < 3; ++i) {
        const QRect r = windows[i];
        p.fillRect(r.adjusted(6, 6, 6, 6), QColor(0, 0, 0, 60)); // shadow
        p.fillRect(r, i == 1 ? QColor(30, 30, 30) : QColor(250, 250, 250));
        p.fillRect(QRect(r.topLeft(), QSize(r.width(), lineStep + 8)), QColor(220, 222, 226));
        p.setPen(Qt::black);
        p.drawText(r.adjusted(8, 4, 0, 0), QStringLiteral("Window %1 - Document").arg(i + 1));
        int y = r.top() + 2 * lineStep + 8;
        int line = 0;
        while (y < r.bottom() - lineStep) {
            if (i == 1) // terminal: coloured output on black
                p.setPen(QColor::fromHsv((line * 47) % 360, 120, 230));
            else
                p.setPen(line % 7 == 0 ? QColor(20, 80, 200) : QColor(40, 40, 40));
            QString text;
            const int words = 4 + static_cast<int>(random.bounded(10));
            for (int k = 0; k < words; ++k)
                text += QStringLiteral("word%1 ").arg(random.bounded(1000));
            p.drawText(r.left() + 12, y, text);
            y += lineStep;
            ++line;
        }
    }
    // A photo in the third window: smooth colour with grain.
    const QRect photo = windows[2].adjusted(20, 60, -20, -20);
    p.end();
    for (int y = photo.top(); y < photo.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = photo.left(); x < photo.right(); ++x) {
            const int n = static_cast<int>(random.bounded(24)) - 12;
            const int r = std::clamp((x - photo.left()) * 255 / photo.width() + n, 0, 255);
            const int g = std::clamp((y - photo.top()) * 255 / photo.height() + n, 0, 255);
            row[x] = qRgb(r, g, std::clamp(160 + n * 2, 0, 255));
        }
    }
    return image;
}

struct NamedPicture
{
    QString name;
    QImage image;
};

// "desk4k" is the made one; anything else is a sample file name or path.
inline NamedPicture loadPicture(const QString& nameOrPath)
{
    if (nameOrPath == QLatin1String("desk4k"))
        return {nameOrPath, desktopLike(3840, 2160)};
    QString path = nameOrPath;
    if (!QFileInfo::exists(path))
        path = QStringLiteral(VANTELO_SHARED_BENCH) + QLatin1Char('/') + nameOrPath;
    const QImage image(path);
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read the picture %s\n", qPrintable(path));
        std::exit(1);
    }
    // The editor hands over a 32-bit picture.
    return {QFileInfo(path).completeBaseName(), image.convertToFormat(QImage::Format_RGB32)};
}

inline QStringList defaultPictures()
{
    return {QStringLiteral("desk_1920x1080.png"), QStringLiteral("photo_1920x1080.png"),
            QStringLiteral("desk4k")};
}

} // namespace bench

// The files the program uploads pass the image service's picture check, whole: every kind of
// picture the encoders write, of the sizes a capture can have.
#include "export/JpegEncoder.h"
#include "export/PngEncoder.h"
#include "export/SplitPng.h"
#include "service/PictureCheck.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace service_picture_check_test {

// An unreadable file gives empty text, so a file that was not written reaches checkPicture as zero
// bytes and fails the size checks. The length is taken from the byte array, so zero bytes inside a
// picture are kept.
std::string fileText(const QString& path)
{
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return bytes.toStdString();
}

QImage drawn(int w, int h, QImage::Format format)
{
    // Painted in RGB32 whatever the wanted format, because QPainter cannot draw on an Indexed8
    // image; the conversion comes last.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(30, 60, 120));
    p.fillRect(w / 4, h / 4, w / 2, h / 2, QColor(240, 240, 240));
    p.setPen(QPen(QColor(220, 30, 30), 3));
    p.drawLine(0, h - 1, w - 1, 0);
    p.drawText(4, h / 2, QStringLiteral("The quick brown fox"));
    // The painter has to let go of the image before it is copied or converted.
    p.end();
    return format == QImage::Format_RGB32 ? image : image.convertToFormat(format);
}

TEST(ServicePictureCheck, TakesEveryFileTheEncodersWrite)
{
    QTemporaryDir dir;
    struct Case
    {
        int w, h;
        QImage::Format format;
    };
    // At one bit a pixel, a row of 123 is 15 full bytes and 3 bits. 801 by 601 leaves one pixel
    // over past the 8 by 8 blocks of a JPEG in both directions.
    for (const Case& c :
         {Case{1920, 1080, QImage::Format_RGB32}, Case{20, 20, QImage::Format_RGB32},
          Case{333, 77, QImage::Format_ARGB32}, Case{801, 601, QImage::Format_Indexed8},
          Case{123, 45, QImage::Format_Mono}}) {
        const QImage picture = drawn(c.w, c.h, c.format);
        const QString what = QStringLiteral("%1x%2 format %3").arg(c.w).arg(c.h).arg(c.format);
        const QString png = dir.filePath(QStringLiteral("p.png"));
        const QString jpeg = dir.filePath(QStringLiteral("p.jpg"));
        writePngFile(picture, png);
        writeJpegFile(picture, jpeg);
        const std::vector<std::uint8_t> banded = encodeSplitPng(picture, 2);
        const std::vector<std::uint8_t> manyBands = encodeSplitPng(picture, 1, 8);
        for (const std::string& file :
             {fileText(png), fileText(jpeg), std::string(banded.begin(), banded.end()),
              std::string(manyBands.begin(), manyBands.end())}) {
            // 8192ull makes the product 64 bits wide: 67,108,864, well above the 2,073,600 pixels
            // of the largest case.
            const service::PictureFacts facts = service::checkPicture(file, 8192ull * 8192);
            EXPECT_EQ(facts.error, "") << what.toStdString();
            EXPECT_NE(facts.type, service::PictureType::None);
            EXPECT_EQ(facts.width, std::uint32_t(c.w));
            EXPECT_EQ(facts.height, std::uint32_t(c.h));
        }
    }
}

} // namespace service_picture_check_test

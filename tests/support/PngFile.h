#pragma once

// Reading back what the PNG encoders wrote: the chunks, each checked against its CRC, and the
// inflated image data. A layout or check-value fault fails the calling test.
#include <QByteArray>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace testsupport {

struct PngChunk
{
    QByteArray type;
    QByteArray data;
};

inline std::vector<PngChunk> pngChunks(const QByteArray& file)
{
    std::vector<PngChunk> chunks;
    EXPECT_EQ(file.left(8), QByteArray("\x89PNG\r\n\x1a\n"));
    qsizetype at = 8;
    while (at + 12 <= file.size()) {
        const quint32 length = qFromBigEndian<quint32>(file.constData() + at);
        PngChunk chunk{file.mid(at + 4, 4), file.mid(at + 8, length)};
        const quint32 crc = qFromBigEndian<quint32>(file.constData() + at + 8 + length);
        const QByteArray covered = file.mid(at + 4, 4 + length);
        EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(covered.constData()),
                             static_cast<uInt>(covered.size())))
            << chunk.type.toStdString();
        chunks.push_back(chunk);
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size());
    return chunks;
}

// The whole zlib stream inflated; it must end with a right check value and nothing after it.
inline QByteArray inflateAll(const QByteArray& stream)
{
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = static_cast<uInt>(stream.size());
    char block[65536];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(block, static_cast<qsizetype>(sizeof block - z.avail_out));
    }
    EXPECT_EQ(rc, Z_STREAM_END) << "a broken stream or a wrong check value";
    EXPECT_EQ(z.avail_in, 0u) << "data after the end of the zlib stream";
    inflateEnd(&z);
    return out;
}

} // namespace testsupport

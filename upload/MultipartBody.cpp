/*
 * Builds a form body as a list of byte arrays in the order the fields are added. The closing
 * delimiter is never stored: pieces() adds it to a copy, so fields can still follow a call to it.
 * size() and toByteArray() both work from pieces() and therefore agree.
 */
#include "upload/MultipartBody.h"

#include <utility>

QByteArray multipartBoundary(const QDateTime& localTime)
{
    // For example, 5 March 2024 at 14:07:09.042 gives the digits 030524140709042.
    return QByteArrayLiteral("--------") +
           localTime.toString(QStringLiteral("MMddyyHHmmsszzz")).toLatin1();
}

MultipartBody::MultipartBody(QByteArray boundary) : boundary_(std::move(boundary)) {}

void MultipartBody::addFile(const QByteArray& name, const QByteArray& fileName,
                            const QByteArray& contentType, const QByteArray& content)
{
    fields_.append("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name +
                   "\"; filename=\"" + fileName + "\"\r\nContent-Type: " + contentType +
                   "\r\n\r\n");
    // A separate element shares the caller's buffer; joining it to the head would copy the whole
    // file.
    fields_.append(content);
    fields_.append(QByteArrayLiteral("\r\n"));
}

void MultipartBody::addText(const QByteArray& name, const QByteArray& value)
{
    fields_.append("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name +
                   "\"\r\n\r\n" + value + "\r\n");
}

QByteArray MultipartBody::contentType() const
{
    return "multipart/form-data; boundary=" + boundary_;
}

QList<QByteArray> MultipartBody::pieces() const
{
    QList<QByteArray> all = fields_;
    all.append("--" + boundary_ + "--\r\n");
    return all;
}

qint64 MultipartBody::size() const
{
    qint64 n = 0;
    for (const QByteArray& piece : pieces())
        n += piece.size();
    return n;
}

QByteArray MultipartBody::toByteArray() const
{
    QByteArray all;
    all.reserve(size());
    for (const QByteArray& piece : pieces())
        all.append(piece);
    return all;
}

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>

// "--------" and 15 digits of the local time: month, day, two-digit year, hour (00-23),
// minute, second, millisecond.
QByteArray multipartBoundary(const QDateTime& localTime);

// A multipart/form-data body with the exact layout the service relies on: every line ends in
// CR LF, names and file names go between the quotes as they are, values are not escaped.
class MultipartBody
{
public:
    explicit MultipartBody(QByteArray boundary);

    void addFile(const QByteArray& name, const QByteArray& fileName, const QByteArray& contentType,
                 const QByteArray& content);
    void addText(const QByteArray& name, const QByteArray& value);

    const QByteArray& boundary() const { return boundary_; }
    // The value of the request's Content-Type header.
    QByteArray contentType() const;
    qint64 size() const;
    // The body as consecutive pieces that share the file's bytes instead of copying them.
    QList<QByteArray> pieces() const;
    QByteArray toByteArray() const;

private:
    QByteArray boundary_;
    QList<QByteArray> fields_; // heads, contents and line ends, in order
};

#pragma once

#include <QFile>
#include <QString>

#include <cstddef>

// An output file for the encoders. Encoders run inside C libraries that cannot carry a C++
// exception, so a write failure is remembered and the rest of the output is dropped;
// finish() then reports the first failure with the file's name and the system's reason.
class FileSink
{
public:
    explicit FileSink(const QString& path);
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void write(const void* data, std::size_t size);
    // Closes the file; throws Failure when opening or any write failed.
    void finish();
    bool failed() const { return !reason_.isEmpty(); }
    const QString& path() const { return path_; }

private:
    void fail(const QString& reason);

    QString path_;
    QFile file_;
    QString reason_;
};

// Writes all `size` bytes. A write that stops short (a disk filling up) is continued, so that a
// failure carries the system's reason ("No space left on device") rather than none.
bool writeWhole(QFile& file, const char* data, qint64 size);

// The text of a failed write: the file and the reason.
QString writeFailureText(const QString& path, const QString& reason);

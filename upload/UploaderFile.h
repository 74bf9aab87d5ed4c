#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

// An uploader file (.sxcu, JSON): how another server takes a picture by a multipart POST and
// where its answer says the picture's address is. Its headers, parameters and arguments often
// carry a token: they are never shown, and stored only sealed.
struct UploaderFile
{
    QString name;                                     // "Name"; empty when the file has none
    QUrl requestUrl;                                  // "RequestURL" with "Parameters" as its query
    QList<std::pair<QByteArray, QByteArray>> headers; // "Headers"
    QList<std::pair<QByteArray, QString>> arguments;  // "Arguments": "{input}", "{filename}"
    QByteArray fileFormName;                          // "FileFormName"
    QString urlTemplate;                              // "URL"; empty: the whole answer
    QString deletionTemplate;                         // "DeletionURL"
    QString errorTemplate;                            // "ErrorMessage"

    // The host as users see it, with the port when it has one.
    QString host() const;
    // What the options window shows: the name and the host, nothing of the secrets.
    QString shownName() const;
};

struct UploaderRead
{
    std::optional<UploaderFile> file;
    QString problem; // why the file cannot be used, when it cannot
};

// Files larger than this are no uploader file.
inline constexpr qint64 uploaderFileLimit = 64 * 1024;

// Reads the file's JSON text; what the program does not do (another method or body, a
// template it does not know) is refused with the reason.
UploaderRead readUploaderFile(const QByteArray& json);

// An argument's value with "{input}" as the comment and "{filename}" as the file's name.
QString argumentValue(const QString& value, const QString& comment, const QString& fileName);

// A template of the answer expanded: "{response}" the whole answer, "{json:path}" a value of
// its JSON (files[0].url), "{regex:pattern}" or "{regex:pattern|group}" a match in it,
// "{filename}" the file's name; the rest stays as written. What is not found is empty.
QString expandReplyTemplate(const QString& text, const QByteArray& reply, const QString& fileName);

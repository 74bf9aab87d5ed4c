#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform::files {

// An open file descriptor, closed with the object.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A rename or a new file is only durable once its folder is synced too.
bool syncFolder(const QString& folder);

// Makes `folder` (mode 0700) and its parents when missing, or closes an existing one of the
// user's to others (0700); false when something else is there.
bool ensurePrivateFolder(const QString& folder);

enum class Access { UserOnly, Default };

// The file a path finally names, after every link in its place (a path that names nothing
// is that file still to be made); empty, with the system's reason, for a circle of links.
std::optional<QString> finalTarget(const QString& path, QString* reason = nullptr);

// Either the whole new file is in place and on disk, or the old one is untouched.
// On failure `reason` (when given) receives the system's reason.
bool writeFileAtomically(const QString& path, const QByteArray& contents, Access access,
                         QString* reason = nullptr);

} // namespace platform::files

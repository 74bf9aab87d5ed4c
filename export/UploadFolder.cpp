#include "export/UploadFolder.h"

#include "shell/Failure.h"

#include <QDir>
#include <QFile>

UploadFolder::UploadFolder() : dir_(QDir::tempPath() + QStringLiteral("/vantelo-XXXXXX"))
{
    if (!dir_.isValid())
        throw Failure(QStringLiteral("Cannot create a temporary folder in \"%1\": %2")
                          .arg(QDir::toNativeSeparators(QDir::tempPath()), dir_.errorString()));
    // mkdtemp already makes it 0700; say so explicitly in case the platform does not.
    QFile::setPermissions(dir_.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

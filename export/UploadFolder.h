#pragma once

#include <QString>
#include <QTemporaryDir>

// A private folder (mode 0700) of the user's own for one upload's temporary files, inside the
// system's temporary folder. Every upload gets a new one, so two uploads at once never share
// a file. The folder and what is left in it go when the object goes, unless keep() was called.
class UploadFolder
{
public:
    // Throws Failure naming the place and the reason when no folder can be made.
    UploadFolder();

    QString path() const { return dir_.path(); }
    // The temporary base path: the folder followed by "tmp".
    QString base() const { return dir_.filePath(QStringLiteral("tmp")); }
    // Leaves the folder and its files in place (a picture the user still needs is in it).
    void keep() { dir_.setAutoRemove(false); }

private:
    QTemporaryDir dir_;
};

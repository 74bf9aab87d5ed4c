// The export choice, the temporary folder and the numbered local copy, on real files.
#include "export/LocalCopy.h"
#include "export/PictureExport.h"
#include "export/UploadFolder.h"
#include "settings/SettingsMap.h"
#include "shell/Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace local_copy_test {

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
// calling test goes on, with the failure recorded. An existing file is truncated, and the bytes
// are flushed when QFile is destroyed at the end.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A missing or unreadable file gives the same empty array as an empty one, so only a comparison
// with non-empty bytes also proves that the file is there.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QDir::System makes broken links show up too. Hidden names are not listed, and sorting by name
// keeps comparisons with a fixed list stable.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                                  QDir::Name);
}

// Points the system's temporary folder somewhere else for the test's lifetime.
class TempPathOverride
{
public:
    // The environment belongs to the whole process, so the old value is taken before the body
    // overwrites it, and overrides must end in the reverse order of their start.
    explicit TempPathOverride(const QString& path) : old_(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", path.toLocal8Bit());
    }
    ~TempPathOverride()
    {
        // qgetenv gives an empty array for an unset variable, so empty here means removing it
        // again rather than leaving it set to nothing.
        if (old_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", old_);
    }

private:
    QByteArray old_;
};

TEST(ExportChoice, KeepsTheSmallerFileAndATieKeepsTheJpeg)
{
    struct Case
    {
        int jpegSize;
        int pngSize;
        bool keepsPng;
    };
    // The PNG must be strictly smaller to win: 100 against 99 keeps it, while 100 against 100 and
    // 0 against 0 keep the JPEG.
    const Case cases[] = {
        {100, 100, false}, // a tie
        {100, 99, true},   // the PNG one byte smaller
        {99, 100, false},  {0, 0, false}, {70000, 1, true},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so a file kept by one case can't satisfy the existence
        // checks of the next.
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("tmp"));
        writeFile(base + QStringLiteral(".jpg"), QByteArray(c.jpegSize, 'j'));
        writeFile(base + QStringLiteral(".png"), QByteArray(c.pngSize, 'p'));
        const KeptFile kept = keepSmaller(base);
        const QString expected =
            base + (c.keepsPng ? QStringLiteral(".png") : QStringLiteral(".jpg"));
        const QString other = base + (c.keepsPng ? QStringLiteral(".jpg") : QStringLiteral(".png"));
        EXPECT_EQ(kept.path, expected) << c.jpegSize << " vs " << c.pngSize;
        EXPECT_EQ(kept.isJpeg, !c.keepsPng);
        EXPECT_EQ(kept.extension, c.keepsPng ? QStringLiteral(".png") : QStringLiteral(".jpg"));
        EXPECT_TRUE(QFileInfo::exists(expected));
        EXPECT_FALSE(QFileInfo::exists(other)) << "the other file is deleted";
    }
    // Cut to unsigned 32 bits, 2^40 would read as 0 and 2^40 - 1 as 4294967295, and the JPEG would
    // wrongly look smaller.
    EXPECT_TRUE(keepsPng(1LL << 40, (1LL << 40) - 1)) << "sizes beyond 32 bits";
    QTemporaryDir dir;
    // -1 can't be mistaken for a size, whereas 0 is the real size of an empty file.
    EXPECT_EQ(fileSizeOrNone(dir.filePath(QStringLiteral("missing"))), -1);
    EXPECT_EQ(fileSizeOrNone(dir.path()), -1) << "a folder is no file";
}

TEST(ExportChoice, ThePlaceholderIsNeverSent)
{
    // Only the exact placeholder becomes empty. A different case, a doubled space or a trailing
    // space makes it the user's own text, which goes through unchanged, as do the non-ASCII
    // letters.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Tag(s), comment"), QString()},
        {QStringLiteral("tag(s), comment"), QStringLiteral("tag(s), comment")},
        {QStringLiteral("Tag(s),  comment"), QStringLiteral("Tag(s),  comment")},
        {QStringLiteral("Tag(s), comment "), QStringLiteral("Tag(s), comment ")},
        {QString(), QString()},
        {QStringLiteral("cats, Grüße"), QStringLiteral("cats, Grüße")},
    };
    for (const auto& [typed, sent] : cases)
        EXPECT_EQ(uploadComment(typed), sent) << typed.toStdString();
}

TEST(LocalCopy, NamesCarryTheFolderAsStored)
{
    // Folder, slash and name are simply joined, with no path cleaning: a folder that already ends
    // in a slash gets a second one, and the number is not padded.
    EXPECT_EQ(localCopyName(QStringLiteral("/home/u/shots"), 3, QStringLiteral(".png")),
              QStringLiteral("/home/u/shots/scrn_3.png"));
    EXPECT_EQ(localCopyName(QStringLiteral("/"), 1, QStringLiteral(".jpg")),
              QStringLiteral("//scrn_1.jpg"));
    EXPECT_EQ(localCopyName(QStringLiteral("shots/"), 12, QStringLiteral(".jpg")),
              QStringLiteral("shots//scrn_12.jpg"));
}

TEST(LocalCopy, TheFirstFreeNumberPerExtensionFillsGaps)
{
    struct Case
    {
        QStringList existing;
        const char* extension;
        const char* expected;
    };
    // Each extension counts by itself, so scrn_1.jpg doesn't block scrn_1.png. With scrn_1.png and
    // scrn_2.png taken, 3 is the first free number. The scrn_1.PNG case relies on a file system
    // that tells upper from lower case.
    const Case cases[] = {
        {{}, ".jpg", "scrn_1.jpg"},
        {{"scrn_1.jpg", "scrn_3.jpg"}, ".jpg", "scrn_2.jpg"},
        {{"scrn_1.jpg"}, ".png", "scrn_1.png"},
        {{"scrn_1.png", "scrn_2.png", "scrn_1.jpg", "scrn_04.png"}, ".png", "scrn_3.png"},
        {{"scrn_1.png", "scrn_2.png", "scrn_3.png"}, ".png", "scrn_4.png"},
        {{"scrn_1.PNG"}, ".png", "scrn_1.png"},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        // Each existing file holds its own name as content, so an overwritten one is noticed
        // below.
        for (const QString& name : c.existing)
            writeFile(folder.filePath(name), name.toUtf8());
        QTemporaryDir temp;
        const QString source = temp.filePath(QStringLiteral("tmp") + QLatin1String(c.extension));
        // The length is given because the text has a zero byte inside, where a plain C string
        // would end after 14 bytes. The 17 are those 14, the zero, 0xff and the literal's own
        // terminator.
        writeFile(source, QByteArray("picture bytes \0\xff", 17));

        const LocalCopyResult copy =
            copyToFirstFreeName(source, folder.path(), QLatin1String(c.extension));
        EXPECT_TRUE(copy.written) << c.expected << ": " << copy.reason.toStdString();
        EXPECT_EQ(QFileInfo(copy.target).fileName(), QLatin1String(c.expected));
        EXPECT_EQ(fileBytes(folder.filePath(QLatin1String(c.expected))), fileBytes(source));
        for (const QString& name : c.existing)
            EXPECT_EQ(fileBytes(folder.filePath(name)), name.toUtf8()) << "left as it was";
        EXPECT_TRUE(QFileInfo::exists(source)) << "the caller deletes the temporary file";
    }
}

TEST(LocalCopy, ANameTakenByALinkIsSkippedAndTheLinkNotFollowed)
{
    QTemporaryDir folder;
    // The link's target doesn't exist, so a check that follows links would call scrn_1.png free,
    // and writing to that name would create the target instead.
    const QString elsewhere = folder.filePath(QStringLiteral("not-yet-there.png"));
    ASSERT_TRUE(QFile::link(elsewhere, folder.filePath(QStringLiteral("scrn_1.png"))));
    QTemporaryDir temp;
    const QString source = temp.filePath(QStringLiteral("tmp.png"));
    writeFile(source, "png");

    const LocalCopyResult copy = copyToFirstFreeName(source, folder.path(), QStringLiteral(".png"));
    EXPECT_TRUE(copy.written);
    EXPECT_EQ(copy.target, folder.path() + QStringLiteral("/scrn_2.png"));
    EXPECT_EQ(fileBytes(copy.target), QByteArray("png"));
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

TEST(LocalCopy, AFolderThatCannotTakeTheCopySaysWhereAndWhy)
{
    QTemporaryDir root;
    // The parent is missing as well, so the failure is a missing path and not a lack of rights.
    const QString saveTo = root.filePath(QStringLiteral("missing-parent/shots"));
    QTemporaryDir temp;
    const QString source = temp.filePath(QStringLiteral("tmp.jpg"));
    writeFile(source, "jpeg");

    const LocalCopyResult copy = copyToFirstFreeName(source, saveTo, QStringLiteral(".jpg"));
    EXPECT_FALSE(copy.written);
    // The result names the target even when nothing was written, since the failure text is built
    // from it.
    EXPECT_EQ(copy.target, saveTo + QStringLiteral("/scrn_1.jpg"));
    EXPECT_EQ(copy.reason, QStringLiteral("No such file or directory"));
    const QString text = localCopyFailureText(copy, source);
    EXPECT_TRUE(text.contains(copy.target)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("No such file or directory")));
    EXPECT_TRUE(text.contains(source));
    EXPECT_EQ(fileBytes(source), QByteArray("jpeg")) << "the picture is still there";
    // A failed copy leaves nothing behind, not even the missing folders: copying doesn't create
    // them.
    EXPECT_TRUE(entries(root.path()).isEmpty());
}

TEST(LocalCopy, TheFolderIsCreatedOneLevelDeepOnly)
{
    QTemporaryDir root;
    const QString oneLevel = root.filePath(QStringLiteral("shots"));
    const QString twoLevels = root.filePath(QStringLiteral("a/b"));
    // With the parent missing, nothing at all may be made, so the check looks for "a" and not only
    // for "a/b".
    createCopyFolder(twoLevels);
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("a"))));
    createCopyFolder(oneLevel);
    EXPECT_TRUE(QFileInfo(oneLevel).isDir());
    createCopyFolder(oneLevel); // already there: nothing changes
    EXPECT_TRUE(QFileInfo(oneLevel).isDir());
    createCopyFolder(QString());
    // The listing covers all the calls above at once: the two-level path and the empty one left no
    // entry.
    EXPECT_EQ(entries(root.path()), QStringList{QStringLiteral("shots")});
}

TEST(LocalCopy, WantedOnlyWhenSaveIsOnAndAFolderIsSet)
{
    struct Case
    {
        SettingsValue save;
        QString saveTo;
        bool wanted;
    };
    // The last row is a value that was never given: it counts as off even though a folder is set.
    const Case cases[] = {
        {SettingsValue::fromFlag(true), QStringLiteral("/x"), true},
        {SettingsValue::fromFlag(true), QString(), false},
        {SettingsValue::fromFlag(false), QStringLiteral("/x"), false},
        {SettingsValue(), QStringLiteral("/x"), false},
    };
    for (const Case& c : cases) {
        SettingsMap map;
        map.set(QStringLiteral("save"), c.save);
        map.set(QStringLiteral("save_to"), SettingsValue::fromText(c.saveTo));
        EXPECT_EQ(localCopyWanted(map), c.wanted) << c.saveTo.toStdString();
    }
}

TEST(UploadFolder, EachUploadGetsAPrivateFolderThatGoesWithIt)
{
    QTemporaryDir temp;
    // This has to come before the upload folders are built, as they are expected directly inside
    // temp. Being declared after temp, it is also undone before temp is removed.
    TempPathOverride override(temp.path());
    QString firstPath;
    QString keptPath;
    {
        UploadFolder first;
        UploadFolder second;
        // The paths are copied out because both objects are gone when the checks after the block
        // run.
        firstPath = first.path();
        EXPECT_NE(first.path(), second.path());
        for (const UploadFolder* f : {&first, &second}) {
            EXPECT_EQ(QFileInfo(f->path()).dir().path(), temp.path());
            EXPECT_EQ(f->base(), f->path() + QStringLiteral("/tmp"));
            // The comparison is for equality, so any right for the group or others fails it.
            EXPECT_EQ(std::filesystem::status(f->path().toStdString()).permissions(),
                      std::filesystem::perms::owner_all)
                << "mode 0700";
        }
        // Both uploads use the same file name, tmp.png, and only their separate folders keep them
        // from overwriting each other.
        writeFile(first.base() + QStringLiteral(".png"), "a");
        writeFile(second.base() + QStringLiteral(".png"), "b");
        EXPECT_EQ(fileBytes(first.base() + QStringLiteral(".png")), QByteArray("a"));
        // keep() is called on one of the two only, so the end of the block shows both outcomes:
        // the first folder is deleted and the second stays.
        second.keep();
        keptPath = second.base() + QStringLiteral(".png");
    }
    EXPECT_FALSE(QFileInfo::exists(firstPath));
    EXPECT_EQ(fileBytes(keptPath), QByteArray("b")) << "a kept folder stays with its picture";
}

TEST(UploadFolder, NoTemporaryFolderIsAFailureNamingThePlace)
{
    QTemporaryDir temp;
    // A plain file stands where the folder should be, so nothing can be created beneath it, even
    // by root.
    const QString notAFolder = temp.filePath(QStringLiteral("plain-file"));
    writeFile(notAFolder, "x");
    // It stays empty if nothing is thrown, and then the checks below fail.
    QString message;
    {
        TempPathOverride override(notAFolder);
        try {
            UploadFolder folder;
        } catch (const Failure& f) {
            message = f.message();
        }
    }
    EXPECT_TRUE(message.contains(notAFolder)) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Not a directory"))) << message.toStdString();
    // The first override has ended with its block, so this one starts from the original value. A
    // folder can be made again in the same process: the earlier failure doesn't stick.
    TempPathOverride override(temp.path());
    UploadFolder usable;
    EXPECT_TRUE(QFileInfo(usable.path()).isDir());
}

} // namespace local_copy_test

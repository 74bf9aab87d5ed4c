// The screenshot file a desktop portal names: taken only when it is the program's own fresh
// file, and then never left behind.
#include "platform/wayland/PortalFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace portal_file_test {

// Plants one directory entry per case in a fresh temporary folder, hands its path to
// platform::takePortalFile and checks what comes back. Each PlantCase row pairs a Plant, which the
// switch turns into a real file, link, folder or pipe, with the expected verdict and a word from
// the problem text. A time stamp taken before planting stands for the moment of the request. After
// the call the test looks at the disk again: a taken file must be gone, a refused entry must still
// be there.
enum class Plant { OwnFresh, LinkToOwnFresh, OwnStale, Folder, Missing, Pipe, OthersFresh };

struct PlantCase
{
    const char* what;
    Plant plant;
    bool taken;
    // A fragment of the problem text, not the whole of it. It is empty for the taken row, where
    // the text is not compared.
    const char* problemMentions;
};

void writeBytes(const QString& path, const QByteArray& bytes)
{
    // The destructor closes the file, so the bytes are on disk by the time the caller goes on. A
    // failed ASSERT leaves this helper alone, not the test that called it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(PortalFile, OnlyTheUsersOwnFreshPlainFileIsReadAndItIsRemovedWhereverItLies)
{
    const PlantCase cases[] = {
        {"the user's own fresh file", Plant::OwnFresh, true, ""},
        {"a link to the user's fresh file", Plant::LinkToOwnFresh, false, "link"},
        {"a file written before the request", Plant::OwnStale, false, "before"},
        {"a folder", Plant::Folder, false, "plain file"},
        {"nothing at that name", Plant::Missing, false, "cannot be opened"},
        {"a pipe", Plant::Pipe, false, "plain file"},
        {"another user's fresh file", Plant::OthersFresh, false, "another user"},
    };
    const QByteArray content("\x89PNG not really, but the bytes are what counts");
    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Giving a file to another user needs privilege, so the chown below would fail the test
        // for an ordinary user. GTEST_SKIP would end the whole test, while continue drops this one
        // row.
        if (c.plant == Plant::OthersFresh && ::geteuid() != 0) {
            std::cout << "[ skipped case ] " << c.what << ": needs root to give a file away\n";
            continue;
        }
        QTemporaryDir pictures;
        // Must come before the switch: the files written there have to count as newer than the
        // request.
        const qint64 asked = QDateTime::currentMSecsSinceEpoch();
        const QString named = pictures.filePath(QStringLiteral("Screenshot_20270101_000000.png"));
        const QString target = pictures.filePath(QStringLiteral("kept.png"));
        switch (c.plant) {
        case Plant::OwnFresh:
            writeBytes(named, content);
            break;
        case Plant::LinkToOwnFresh:
            writeBytes(target, content);
            ASSERT_TRUE(QFile::link(target, named));
            break;
        case Plant::OwnStale: {
            writeBytes(named, content);
            // Access time first, then modification time, both 3600 seconds back: asked at 10:00,
            // the file claims 09:00. The write has to come first, since writing would set the
            // modification time to now again.
            const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(named).constData(), hourAgo, 0), 0);
            break;
        }
        case Plant::Folder:
            ASSERT_TRUE(QDir().mkdir(named));
            break;
        case Plant::Missing:
            break;
        case Plant::Pipe:
            // Nobody opens the other end of this pipe, so a reader that opened it in the ordinary
            // blocking way would hang here instead of reporting a problem.
            ASSERT_EQ(::mkfifo(QFile::encodeName(named).constData(), 0600), 0);
            break;
        case Plant::OthersFresh:
            writeBytes(named, content);
            // Changing the owner leaves the modification time alone, so the file is still fresh
            // and the owner is the one thing that speaks against it.
            ASSERT_EQ(::chown(QFile::encodeName(named).constData(), 65534, 65534), 0);
            break;
        }

        QByteArray bytes;
        QString problem;
        const bool taken = platform::takePortalFile(named, asked, bytes, &problem);
        EXPECT_EQ(taken, c.taken) << problem.toStdString();
        if (c.taken) {
            EXPECT_EQ(bytes, content);
            EXPECT_FALSE(QFileInfo::exists(named)) << "the screenshot was left behind";
        } else {
            EXPECT_TRUE(bytes.isEmpty());
            EXPECT_TRUE(problem.contains(QLatin1String(c.problemMentions)))
                << problem.toStdString();
            // What is not the program's is not the program's to remove.
            EXPECT_EQ(QFileInfo(named).exists() || QFileInfo(named).isSymLink(),
                      c.plant != Plant::Missing);
        }
        // The refusal must not reach through the link either: the file it points to stays.
        if (c.plant == Plant::LinkToOwnFresh) {
            EXPECT_TRUE(QFileInfo::exists(target));
        }
    }
}

} // namespace portal_file_test

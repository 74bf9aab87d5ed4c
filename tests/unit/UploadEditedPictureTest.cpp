// The editor's Upload as the main window runs it: real encoders, real settings file, real
// folders, the local image service. The picture is whatever the editor handed over.
#include "delivery/TForm1.h"
#include "platform/SettingsStore.h"
#include "shell/TCoolTrayIcon.h"
#include "support/ImageService.h"
#include "support/MainFormFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::ImageService;
using testsupport::MainFormFixture;
using testsupport::messageBoxDuring;

namespace upload_edited_picture_test {

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

QImage editedPicture()
{
    QImage image(240, 160, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 245));
    QPainter p(&image);
    p.setPen(QPen(Qt::red, 3));
    p.drawLine(10, 150, 200, 20); // an arrow's shaft, as the editor draws it
    p.setPen(Qt::black);
    p.drawText(20, 40, QStringLiteral("Upload me"));
    return image;
}

// Settings as the options window stores them, then the main window's start-up.
struct Upload
{
    // Must run before fixture.start(), so that start-up finds these settings. oldTemp is read and
    // temp is created before the body changes TMPDIR, so temp itself lies in the ordinary
    // temporary folder.
    explicit Upload(bool save, const QString& saveTo) : oldTemp(qgetenv("TMPDIR"))
    {
        auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        key->writeText(QStringLiteral("Config"), QStringLiteral("save"),
                       save ? QStringLiteral("1") : QStringLiteral("0"));
        key->writeText(QStringLiteral("Config"), QStringLiteral("save_to"), saveTo);
        qputenv("TMPDIR", temp.path().toLocal8Bit());
    }
    ~Upload()
    {
        // An empty value can't be told from an unset one here, so both end as unset.
        if (oldTemp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTemp);
    }
    // The editor's Upload button; gives the text of a message box that opened, if any.
    QString run(TMainForm& form, const QImage& picture = editedPicture())
    {
        return messageBoxDuring([&] { form.UploadEditedPicture(picture, QStringLiteral("c")); });
    }

    QTemporaryDir temp; // the system's temporary folder during the test
    QByteArray oldTemp;
    // The order counts: address takes the service's URL and a path in temp, so both must exist
    // before it.
    ImageService service;
    testsupport::ServiceAddressForTest address{service.baseUrl(),
                                               temp.path() + QStringLiteral("/probe")};
};

bool looksLike(const QString& path, const QImage& picture)
{
    // A file that can't be read gives a null image of size 0 x 0, which fails the size check.
    const QImage back = QImage(path).convertToFormat(QImage::Format_RGB32);
    if (back.size() != picture.size())
        return false;
    // Allow the small loss of a quality-100 JPEG.
    for (int y = 0; y < back.height(); y += 7)
        for (int x = 0; x < back.width(); x += 7) {
            // Every seventh pixel each way makes 35 x 23 = 805 samples for the 240 x 160 picture.
            // The three channel differences are added, so 40 + 40 + 40 = 120 still passes and 121
            // doesn't.
            const QRgb a = back.pixel(x, y), b = picture.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                    std::abs(qBlue(a) - qBlue(b)) >
                120)
                return false;
        }
    return true;
}

TEST(UploadEditedPicture, KeepsNumberedCopiesAndLeavesNoTemporaryFiles)
{
    MainFormFixture fixture;
    QTemporaryDir shots;
    Upload upload(true, shots.path());
    ASSERT_TRUE(fixture.start());

    // An empty text means that no message box opened.
    EXPECT_EQ(upload.run(fixture.form()), QString());
    const QStringList first = entries(shots.path());
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^scrn_1\\.(jpg|png)$")).match(first[0]).hasMatch())
        << first[0].toStdString();
    EXPECT_TRUE(looksLike(shots.filePath(first[0]), editedPicture()));
    EXPECT_TRUE(entries(upload.temp.path()).isEmpty()) << "the private folder is gone";

    EXPECT_EQ(upload.run(fixture.form()), QString());
    // Takes the extension with its dot. The same picture goes up twice, so both copies must have
    // the same type.
    const QString ext = first[0].mid(first[0].lastIndexOf(QLatin1Char('.')));
    EXPECT_EQ(entries(shots.path()),
              (QStringList{QStringLiteral("scrn_1") + ext, QStringLiteral("scrn_2") + ext}));
    EXPECT_TRUE(entries(upload.temp.path()).isEmpty());
}

TEST(UploadEditedPicture, WithCopiesOffTheFolderIsStillMadeButStaysEmpty)
{
    MainFormFixture fixture;
    QTemporaryDir root;
    const QString saveTo = root.filePath(QStringLiteral("new-folder"));
    Upload upload(false, saveTo);
    ASSERT_TRUE(fixture.start());

    EXPECT_EQ(upload.run(fixture.form()), QString());
    // entries() gives an empty list for a missing folder too, so its existence is checked on its
    // own.
    EXPECT_TRUE(QFileInfo(saveTo).isDir());
    EXPECT_TRUE(entries(saveTo).isEmpty());
    EXPECT_TRUE(entries(upload.temp.path()).isEmpty());
}

TEST(UploadEditedPicture, ACopyThatCannotBeWrittenKeepsThePictureWhereTheMessageSays)
{
    MainFormFixture fixture;
    QTemporaryDir root;
    // The parent is missing as well. Only the last level of the path is made for the user, so the
    // copy fails and, as checked below, the parent isn't created either.
    const QString saveTo = root.filePath(QStringLiteral("gone/shots"));
    Upload upload(true, saveTo);
    ASSERT_TRUE(fixture.start());

    const QString message = upload.run(fixture.form());
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("gone"))));
    const QRegularExpression pattern(QStringLiteral(
        "could not be written to \"(.*)\": (.*)\\.\\nThe picture is kept at \"(.*)\"\\."));
    const QRegularExpressionMatch m = pattern.match(message);
    ASSERT_TRUE(m.hasMatch()) << message.toStdString();
    EXPECT_TRUE(m.captured(1).startsWith(saveTo + QStringLiteral("/scrn_1.")));
    EXPECT_EQ(m.captured(2), QStringLiteral("No such file or directory"));
    const QString keptAt = m.captured(3);
    // The kept file is in the test's temporary folder, so here the upload must leave behind what
    // it otherwise removes.
    EXPECT_TRUE(keptAt.startsWith(upload.temp.path())) << keptAt.toStdString();
    EXPECT_TRUE(looksLike(keptAt, editedPicture()));

    // Once the folder can be made, the next upload writes its copy there.
    ASSERT_TRUE(QDir(root.path()).mkdir(QStringLiteral("gone")));
    // The same window is used without a new start, so the folder has to be tried again at this
    // upload.
    EXPECT_EQ(upload.run(fixture.form()), QString());
    EXPECT_EQ(entries(saveTo).size(), 1);
    EXPECT_TRUE(QFileInfo::exists(keptAt)) << "the earlier picture stays where it was kept";
}

TEST(UploadEditedPicture, NoPlaceForTheTemporaryFilesEndsInTheErrorBoxWithThePictureKept)
{
    MainFormFixture fixture;
    QTemporaryDir shots;
    Upload upload(true, shots.path());
    ASSERT_TRUE(fixture.start());
    const QString notAFolder = upload.temp.filePath(QStringLiteral("plain-file"));
    {
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // Changed only after start-up, so the failure falls in the upload itself. A path below a plain
    // file can't be created, which the system reports as "Not a directory".
    qputenv("TMPDIR", notAFolder.toLocal8Bit());
    const QString message = upload.run(fixture.form());
    EXPECT_TRUE(message.contains(notAFolder)) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Not a directory"))) << message.toStdString();
    // Nothing was uploaded; the picture went straight to the copy folder, as PNG.
    EXPECT_TRUE(upload.service.requests().isEmpty());
    EXPECT_EQ(entries(shots.path()), QStringList{QStringLiteral("scrn_1.png")});
    EXPECT_TRUE(message.endsWith(QStringLiteral("\nThe picture is kept at \"%1\".")
                                     .arg(shots.filePath(QStringLiteral("scrn_1.png")))))
        << message.toStdString();
    // PNG loses nothing, so the pixels can be compared exactly, without looksLike() and its
    // tolerance.
    EXPECT_EQ(QImage(shots.filePath(QStringLiteral("scrn_1.png"))), editedPicture());

    // With a usable temporary folder the same upload goes through.
    qputenv("TMPDIR", upload.temp.path().toLocal8Bit());
    EXPECT_EQ(upload.run(fixture.form()), QString());
    EXPECT_EQ(upload.service.uploads().size(), 1);
    // The PNG kept by the failed try plus the copy of this one.
    EXPECT_EQ(entries(shots.path()).size(), 2);
}

TEST(UploadEditedPicture, EveryReplyKeepsTheCopyAndRemovesTheTemporaryFiles)
{
    MainFormFixture fixture;
    QTemporaryDir shots;
    Upload upload(true, shots.path());
    ASSERT_TRUE(upload.service.isRunning());
    ASSERT_TRUE(fixture.start());
    TForm1 notice;
    fixture.form().setForms(&notice, nullptr);
    const QString cantConnect = QStringLiteral("Can't connect to ") + upload.service.baseUrl();
    const auto next = [](std::initializer_list<std::pair<QString, QJsonValue>> v) {
        QJsonObject o(v);
        o.insert(QStringLiteral("path"), QStringLiteral("upload/upload.php"));
        return o;
    };
    // The cases share one window and run in this order: the first upload uses up the notice, and
    // the second shows that it doesn't come again. A failed case has two forms of message, with
    // the reason in front or, for an empty reply, with only the place of the kept copy.
    const struct
    {
        const char* name;
        QJsonObject behaviour; // empty: the service's own answer
        QString message;
        bool delivered;
        bool noticeShown; // the notice is on the screen afterwards
    } cases[] = {
        {"first anonymous upload", {}, {}, true, true},
        {"second anonymous upload: no second notice", {}, {}, true, false},
        {"Error text",
         next({{QStringLiteral("body"), QStringLiteral("Error: the folder is full")}}),
         QStringLiteral("Error: the folder is full"), false, false},
        {"status 500 with an address",
         next({{QStringLiteral("status"), 500},
               {QStringLiteral("body"), QStringLiteral("http://s/1.png")}}),
         cantConnect, false, false},
        {"connection cut mid-reply", next({{QStringLiteral("cut"), true}}), cantConnect, false,
         false},
        {"empty reply", next({{QStringLiteral("body"), QString()}}), {}, false, false},
    };
    // Carried from case to case: a failed upload must leave LatestUrl at the last address
    // delivered, here that of the second case.
    QString latest;
    // Grows by one in each case, failed or not, so the six cases leave six copies.
    int copies = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the record of the previous case, so the one request counted below belongs to this
        // upload.
        upload.service.reset();
        if (!c.behaviour.isEmpty())
            upload.service.next(c.behaviour);
        const QStringList before = entries(shots.path());
        const QString message = upload.run(fixture.form());
        EXPECT_EQ(upload.service.requests().size(), 1) << "the upload reached the service";
        if (c.delivered) {
            EXPECT_EQ(message, c.message);
        } else {
            // A failure, said or silent, names the copy it kept.
            QStringList added = entries(shots.path());
            // Taking away the names that were there before leaves the new copy, whatever its
            // number and extension.
            for (const QString& name : before)
                added.removeOne(name);
            ASSERT_EQ(added.size(), 1);
            EXPECT_EQ(
                message,
                (c.message.isEmpty() ? QString() : c.message + QLatin1Char('\n')) +
                    QStringLiteral("The picture is kept at \"%1\".").arg(shots.filePath(added[0])));
        }
        if (c.delivered) {
            const QJsonArray stored = upload.service.uploads();
            ASSERT_FALSE(stored.isEmpty());
            // The expected address is built from the name under which the service stored the file,
            // not from the form's own answer.
            latest = upload.service.baseUrl() + QStringLiteral("i/") +
                     stored.last().toObject().value(QStringLiteral("name")).toString();
        }
        EXPECT_EQ(fixture.form().LatestUrl, latest);
        EXPECT_TRUE(fixture.form().NoticeShown);
        EXPECT_EQ(notice.isVisible(), c.noticeShown);
        // Closed at once, or a notice left open would be taken for a new one in the next case.
        if (notice.isVisible())
            notice.Button1Click();
        // Whatever the answer, the copy is kept and nothing stays behind.
        EXPECT_EQ(entries(shots.path()).size(), ++copies);
        EXPECT_TRUE(entries(upload.temp.path()).isEmpty());
        // Cycling must have stopped after failures too, or the icon would keep animating with no
        // upload under way.
        EXPECT_FALSE(fixture.form().CoolTrayIcon1->cycleIcons());
    }
}

} // namespace upload_edited_picture_test

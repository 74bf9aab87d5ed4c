// The edited picture is never lost: when its temporary file cannot be written or the upload
// does not deliver, it is kept in a folder of the user's and the message says where. Real
// encoders, a real full file system, real settings file, the local image service.
#include "export/FileSink.h"
#include "export/LocalCopy.h"
#include "platform/SettingsStore.h"
#include "shell/Failure.h"
#include "support/ImageService.h"
#include "support/MainFormFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>

using testsupport::ImageService;
using testsupport::MainFormFixture;
using testsupport::messageBoxDuring;

namespace picture_kept_test {

QStringList filesBelow(const QString& folder)
{
    QStringList files;
    QDir root(folder);
    for (const QString& entry : root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (QFileInfo(root.filePath(entry)).isDir()) {
            for (const QString& inner : filesBelow(root.filePath(entry)))
                files << entry + QLatin1Char('/') + inner;
        } else {
            files << entry;
        }
    }
    return files;
}

// Noise does not compress: both encodings are far larger than the small disk below.
QImage editedPicture()
{
    QImage image(320, 240, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    return image;
}

// A screen's picture with an annotation, as most uploads are (JPEG keeps it within its loss).
QImage drawnPicture()
{
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(200 + x / 8, 220 - y / 8, 230));
    QPainter p(&image);
    p.setPen(QPen(Qt::red, 3));
    p.drawLine(10, 230, 300, 20);
    p.setPen(Qt::black);
    p.drawText(20, 40, QStringLiteral("Kept, not lost"));
    return image;
}

// Pixel for pixel the same, allowing the loss of a quality-100 JPEG when the file is one.
::testing::AssertionResult samePicture(const QString& path, const QImage& edited)
{
    const QImage back = QImage(path).convertToFormat(QImage::Format_RGB32);
    if (back.size() != edited.size())
        return ::testing::AssertionFailure()
               << "no picture of the right size at " << path.toStdString();
    if (path.endsWith(QLatin1String(".png")))
        return back == edited ? ::testing::AssertionSuccess()
                              : ::testing::AssertionFailure() << "PNG differs";
    long long total = 0;
    int worst = 0;
    for (int y = 0; y < back.height(); ++y)
        for (int x = 0; x < back.width(); ++x) {
            const QRgb a = back.pixel(x, y), b = edited.pixel(x, y);
            const int d[] = {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b))};
            total += d[0] + d[1] + d[2];
            worst = std::max({worst, d[0], d[1], d[2]});
        }
    const double mean = double(total) / (3.0 * back.width() * back.height());
    // Quality 100 loses a little, most at the red line's edges.
    return mean < 2 && worst < 100 ? ::testing::AssertionSuccess()
                                   : ::testing::AssertionFailure()
                                         << "JPEG mean difference " << mean << ", worst " << worst;
}

// A small tmpfs, mounted for the test's lifetime (the tests run as root).
class SmallDisk
{
public:
    explicit SmallDisk(const QString& folder) : folder_(folder)
    {
        QDir().mkpath(folder);
        mounted_ = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0,
                           "size=64k,mode=1777") == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    QString folder_;
    bool mounted_ = false;
};

// The main window with its settings, the local service, and the system's temporary folder
// pointed where the test says.
struct Road
{
    Road(bool save, const QString& saveTo, const QString& tempDir, const QString& serviceUrl = {})
        : oldTemp(qgetenv("TMPDIR")), address(serviceUrl.isEmpty() ? service.baseUrl() : serviceUrl,
                                              scratch.path() + QStringLiteral("/probe"))
    {
        auto key = platform::openSettingsKey(QStringLiteral("Vantelo"));
        key->writeText(QStringLiteral("Config"), QStringLiteral("save"),
                       save ? QStringLiteral("1") : QStringLiteral("0"));
        key->writeText(QStringLiteral("Config"), QStringLiteral("save_to"), saveTo);
        qputenv("TMPDIR", tempDir.toLocal8Bit());
    }
    ~Road()
    {
        if (oldTemp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTemp);
    }
    // The editor's Upload; gives the text of the message box that opened, if any.
    QString upload(TMainForm& form)
    {
        return messageBoxDuring([&] {
            form.UploadEditedPicture(picture, QStringLiteral("c"), [this] { ++editorClosed; });
        });
    }

    QByteArray oldTemp;
    QTemporaryDir scratch;
    ImageService service;
    testsupport::ServiceAddressForTest address;
    QImage picture = editedPicture();
    int editorClosed = 0;
};

QString keptAt(const QString& message)
{
    static const QRegularExpression re(QStringLiteral("The picture is kept at \"([^\"]+)\"\\."));
    return re.match(message).captured(1);
}

QString userPictures()
{
    return QDir::homePath() + QStringLiteral("/Pictures/Vantelo");
}

TEST(PictureKept, TemporaryFolderOnAFullDisk)
{
    const struct
    {
        const char* name;
        bool save;
        bool keptInCopyFolder;
    } cases[] = {
        {"local copies off: the user's Pictures folder", false, false},
        {"local copies on: the copy folder", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainFormFixture fixture;
        QTemporaryDir root;
        const QString small = root.filePath(QStringLiteral("small"));
        SmallDisk disk(small);
        if (!disk.mounted())
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        const QString shots = root.filePath(QStringLiteral("shots"));
        Road road(c.save, shots, small);
        ASSERT_TRUE(fixture.start());

        const QString message = road.upload(fixture.form());
        const QRegularExpression full(
            QStringLiteral(
                "Cannot write file \"%1/vantelo-[^/\"]+/tmp\\.(jpg|png)\": No space left "
                "on device")
                .arg(QRegularExpression::escape(small)));
        EXPECT_TRUE(full.match(message).hasMatch()) << message.toStdString();
        const QString kept = keptAt(message);
        ASSERT_FALSE(kept.isEmpty()) << message.toStdString();
        EXPECT_TRUE(kept.startsWith((c.keptInCopyFolder ? shots : userPictures()) +
                                    QStringLiteral("/scrn_")))
            << kept.toStdString();
        EXPECT_TRUE(samePicture(kept, road.picture));
        EXPECT_EQ(road.editorClosed, 1) << "the editor closes once the picture is safe";
        EXPECT_TRUE(road.service.requests().isEmpty()) << "nothing was uploaded";
        EXPECT_TRUE(filesBelow(small).isEmpty()) << filesBelow(small).join(' ').toStdString();
    }
}

TEST(PictureKept, NowhereToKeepItLeavesTheEditorOpenAndSaysWhy)
{
    MainFormFixture fixture;
    QTemporaryDir root;
    const QString small = root.filePath(QStringLiteral("small"));
    SmallDisk disk(small);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // The Pictures folder cannot be made: a plain file has its name.
    {
        QFile blocker(QDir::homePath() + QStringLiteral("/Pictures"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    Road road(false, QString(), small);
    ASSERT_TRUE(fixture.start());

    const QString message = road.upload(fixture.form());
    EXPECT_TRUE(message.contains(QStringLiteral("No space left on device")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(
        QStringLiteral("The picture could not be kept: \"%1/scrn_1.png\": ").arg(userPictures())))
        << message.toStdString();
    EXPECT_EQ(road.editorClosed, 0) << "the editor still holds the only picture";

    // Once there is room, the same Upload goes through and closes the editor.
    ASSERT_TRUE(QFile::remove(QDir::homePath() + QStringLiteral("/Pictures")));
    qputenv("TMPDIR", road.scratch.path().toLocal8Bit());
    EXPECT_EQ(road.upload(fixture.form()), QString());
    EXPECT_EQ(road.editorClosed, 1);
    EXPECT_EQ(road.service.uploads().size(), 1);
}

TEST(PictureKept, RefusedConnectionWithLocalCopiesOff)
{
    MainFormFixture fixture;
    QTemporaryDir temp;
    // A port that refuses: it was free a moment ago and nothing listens on it now.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString refusing = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
    probe.close();
    Road road(false, QString(), temp.path(), refusing);
    road.picture = drawnPicture();
    ASSERT_TRUE(fixture.start());

    const QString message = road.upload(fixture.form());
    EXPECT_TRUE(message.startsWith(QStringLiteral("Can't connect to ") + refusing + '\n'))
        << message.toStdString();
    const QString kept = keptAt(message);
    ASSERT_TRUE(kept.startsWith(userPictures() + QStringLiteral("/scrn_1.")))
        << message.toStdString();
    EXPECT_TRUE(samePicture(kept, road.picture));
    EXPECT_EQ(road.editorClosed, 1);
    EXPECT_TRUE(filesBelow(temp.path()).isEmpty()) << "the temporary folder is gone";

    // A second failure gets the next number; the first picture stays.
    const QString second = keptAt(road.upload(fixture.form()));
    EXPECT_TRUE(second.startsWith(userPictures() + QStringLiteral("/scrn_2.")))
        << second.toStdString();
    EXPECT_TRUE(samePicture(kept, road.picture));
}

TEST(PictureKept, DeliveredWithLocalCopiesOffKeepsNothing)
{
    MainFormFixture fixture;
    QTemporaryDir temp;
    Road road(false, QString(), temp.path());
    ASSERT_TRUE(fixture.start());

    EXPECT_EQ(road.upload(fixture.form()), QString());
    EXPECT_EQ(road.service.uploads().size(), 1) << "the upload arrived";
    EXPECT_FALSE(fixture.form().LatestUrl.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(userPictures()));
    EXPECT_TRUE(filesBelow(temp.path()).isEmpty());
    EXPECT_EQ(road.editorClosed, 1);
}

TEST(PictureKept, AFullDiskIsNamedWithTheFile)
{
    QTemporaryDir root;
    const QString small = root.filePath(QStringLiteral("small"));
    SmallDisk disk(small);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // Blocks larger than the room left: the system takes part of one, then refuses.
    const QByteArray big(200 * 1024, 'x');
    const QString source = root.filePath(QStringLiteral("picture.png"));
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(big), big.size());
    }
    const QString encoded = small + QStringLiteral("/tmp.png");
    QString failure;
    try {
        FileSink sink(encoded);
        sink.write(big.constData(), std::size_t(big.size()));
        sink.finish();
    } catch (const Failure& f) {
        failure = f.message();
    }
    EXPECT_EQ(failure,
              QStringLiteral("Cannot write file \"%1\": No space left on device").arg(encoded));
    QFile::remove(encoded);

    const LocalCopyResult copy = copyToFirstFreeName(source, small, QStringLiteral(".png"));
    EXPECT_FALSE(copy.written);
    EXPECT_EQ(copy.target, small + QStringLiteral("/scrn_1.png"));
    EXPECT_EQ(copy.reason, QStringLiteral("No space left on device"));
    EXPECT_FALSE(QFileInfo::exists(copy.target)) << "a partly written copy is removed";
}

} // namespace picture_kept_test

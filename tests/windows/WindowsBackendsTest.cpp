// The Windows backends where the shared tests do not reach them, under Wine on the test
// desktop. What needs keys pressed from outside (the hotkey's press, the tray's clicks) is
// tested end to end through the installed program (tests/windows/installed.sh).
#include "export/UploadFolder.h"
#include "platform/Autostart.h"
#include "platform/DataProtection.h"
#include "platform/DesktopGeometry.h"
#include "platform/EightBitText.h"
#include "platform/GlobalHotkeys.h"
#include "platform/InstanceClaim.h"
#include "platform/Shell.h"
#include "platform/TrayHost.h"
#include "shell/TVistaAltFix.h"
#include "support/MainFormFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::EnvironmentFor;
using testsupport::waitFor;

namespace windows_backends_test {

TEST(AnsiCodePage, TextIsHeldInTheSystemsCodePageWithoutLookAlikes)
{
    // Wine's default code page, as on a Western European Windows.
    EXPECT_EQ(platform::systemEightBitEncoding(), QByteArray("CP1252"));
    const struct
    {
        const char* what;
        QString text;
        QByteArray bytes;
    } cases[] = {
        {"Latin-1 letters and the euro sign", QStringLiteral("été €"),
         QByteArray("\xE9t\xE9 \x80")},
        // Best fit would give "a" and "C": the password digest would then match another text.
        {"no best fit", QStringLiteral("\u0101\u0106"), QByteArray("??")},
        {"outside the page", QStringLiteral("ж"), QByteArray("?")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::toEightBit(c.text), c.bytes);
    }
    EXPECT_EQ(platform::fromEightBit(QByteArray("\xE9t\xE9 \x80")), QStringLiteral("été €"));
}

TEST(UploadFolderUnderTemp, EachUploadGetsItsOwnFolderInTempThatGoes)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Windows' temporary folder is %TMP%, else %TEMP%.
    const EnvironmentFor tmp("TMP", QDir::toNativeSeparators(scratch.path()).toLocal8Bit());
    const EnvironmentFor temp("TEMP", QDir::toNativeSeparators(scratch.path()).toLocal8Bit());
    QString path;
    {
        UploadFolder first;
        UploadFolder second;
        path = first.path();
        EXPECT_NE(first.path(), second.path());
        EXPECT_EQ(QFileInfo(first.path()).dir().canonicalPath(),
                  QDir(scratch.path()).canonicalPath());
        EXPECT_TRUE(QFileInfo(first.path()).isDir());
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(LocalCopyFolder, TheDefaultIsVanteloInTheUsersPicturesFolder)
{
    testsupport::MainFormFixture fixture;
    testsupport::messageBoxDuring([&] { ASSERT_TRUE(fixture.start()); });
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_FALSE(pictures.isEmpty());
    EXPECT_EQ(fixture.form().Edit1->text(),
              QDir::toNativeSeparators(pictures + QStringLiteral("/Vantelo/")));
    EXPECT_TRUE(fixture.form().Edit1->text().contains(QLatin1String(":\\")))
        << "a Windows path, drive and all";
}

TEST(DataProtectionApi, SealsForThisUserAndRefusesWhatItDidNotSeal)
{
    const std::unique_ptr<platform::DataProtection> protection = platform::createDataProtection();
    const QByteArray secret("p\xC3\xA4ssword\x00\xFF", 11);
    const platform::SealResult sealed = protection->seal(secret);
    ASSERT_TRUE(sealed.blob.has_value()) << sealed.failure.toStdString();
    EXPECT_FALSE(sealed.blob->contains(QByteArray("ssword")));
    const platform::OpenResult opened = protection->open(*sealed.blob);
    ASSERT_TRUE(opened.plain.has_value());
    EXPECT_EQ(*opened.plain, secret);

    QByteArray damaged = *sealed.blob;
    damaged[damaged.size() - 1] = static_cast<char>(damaged.back() ^ 0x55);
    for (const QByteArray& blob : {damaged, QByteArray("AAAA"), QByteArray()}) {
        const platform::OpenResult refused = protection->open(blob);
        EXPECT_FALSE(refused.plain.has_value());
        EXPECT_EQ(refused.problem, platform::KeyProblem::Damaged);
    }
}

TEST(RegisterHotKey, RegistersUnregistersAndRefusesWhatIsTaken)
{
    const std::unique_ptr<platform::GlobalHotkeys> first = platform::createGlobalHotkeys();
    const std::unique_ptr<platform::GlobalHotkeys> second = platform::createGlobalHotkeys();
    const quint32 atom = first->addAtom(QStringLiteral("MyHotKey_1"));
    // Global atoms for strings lie from 0xC000 up; the same name gives the same atom.
    EXPECT_GE(atom, 0xC000u);
    EXPECT_EQ(second->addAtom(QStringLiteral("MyHotKey_1")), atom);
    const quint32 other = second->addAtom(QStringLiteral("MyHotKey_2"));
    EXPECT_NE(other, atom);

    EXPECT_TRUE(first->registerHotKey(atom, platform::ModAlt, 'S'));
    // The same combination is taken while the first holds it.
    EXPECT_FALSE(second->registerHotKey(other, platform::ModAlt, 'S'));
    EXPECT_TRUE(second->registerHotKey(other, platform::ModAlt | platform::ModShift, 'S'));
    // Keys outside the numbering and unknown modifiers are refused.
    EXPECT_FALSE(first->registerHotKey(atom, platform::ModAlt, 3));
    EXPECT_FALSE(first->registerHotKey(atom, 64, 'S'));
    EXPECT_TRUE(first->registerHotKey(atom, platform::ModAlt, 'S'));
    EXPECT_TRUE(first->unregisterHotKey(atom));
    EXPECT_FALSE(first->unregisterHotKey(atom));
    // Given back, the combination is free for the next one.
    EXPECT_TRUE(second->unregisterHotKey(other));
    EXPECT_TRUE(second->registerHotKey(other, platform::ModAlt, 'S'));
    first->deleteAtom(atom);
    second->deleteAtom(other);
}

TEST(InstanceMutex, OneHolderAndCaptureRequestsReachIt)
{
    QString error;
    const std::unique_ptr<platform::InstanceClaim> holder = platform::claimInstance(&error);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->held());
    int requests = 0;
    QObject::connect(holder.get(), &platform::InstanceClaim::captureRequested, [&] { ++requests; });

    const std::unique_ptr<platform::InstanceClaim> second = platform::claimInstance(&error);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->held());
    // A request before the holder listens waits for it.
    EXPECT_TRUE(second->askHolderToCapture());
    QCoreApplication::processEvents();
    EXPECT_EQ(requests, 0);
    holder->listen();
    EXPECT_TRUE(waitFor([&] { return requests == 1; }, 5000));
    EXPECT_TRUE(second->askHolderToCapture());
    EXPECT_TRUE(waitFor([&] { return requests == 2; }, 5000));
}

TEST(InstanceMutex, TheClaimIsFreeAgainOnceTheHolderGoes)
{
    QString error;
    {
        const std::unique_ptr<platform::InstanceClaim> holder = platform::claimInstance(&error);
        ASSERT_TRUE(holder && holder->held());
    }
    const std::unique_ptr<platform::InstanceClaim> next = platform::claimInstance(&error);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->held());
    // While it holds the claim, a later start does not.
    const std::unique_ptr<platform::InstanceClaim> late = platform::claimInstance(&error);
    EXPECT_FALSE(late->held());
}

TEST(ShellServices, TheTaskbarAndTheBrowser)
{
    // Wine's shell reports a taskbar along the bottom edge of the screen.
    const std::optional<QRect> taskbar = platform::taskbarRect();
    ASSERT_TRUE(taskbar.has_value());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(taskbar->bottom(), screen.bottom());
    EXPECT_EQ(taskbar->width(), screen.width());
    // Only web addresses are handed to the shell.
    for (const char* address : {"file:///C:/windows/notepad.exe", "C:\\windows\\notepad.exe",
                                "javascript:alert(1)", "", "httpx://example.com"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(platform::openInBrowser(QLatin1String(address)));
    }
    EXPECT_EQ(platform::autostartCaption(), QStringLiteral("Start with Windows"));
}

TEST(TrayAnimationApi, TheSystemsCaptionAnimationIsDrawnTowardTheTray)
{
    QWidget window;
    window.setGeometry(200, 150, 392, 271);
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));
    // Wine's DrawAnimatedRects answers without drawing; Windows draws the caption flying.
    EXPECT_TRUE(platform::drawSystemCaptionAnimation(window.winId(), window.frameGeometry(),
                                                     QRect(1248, 776, 32, 24)));
    // Wine's shell has no taskbar window of its own on an X desktop with a tray: the program
    // then takes the icon's own rectangle.
    EXPECT_FALSE(platform::notificationAreaRect().has_value());
}

TEST(AltKeyFixActivation, ActiveOnWindowsSixWithVisualThemes)
{
    // Wine 8 says Windows 10 and has its own visual theme on, so the fix runs here as on a
    // themed Windows; on Linux the platform has no cues to watch.
    const TVistaAltFix fix(nullptr);
    EXPECT_TRUE(fix.isActive());
    EXPECT_EQ(fix.repaintCount(), 0);
}

} // namespace windows_backends_test

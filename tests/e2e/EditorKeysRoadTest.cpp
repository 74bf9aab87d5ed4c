// The editor's keys and second row through the real program on the test desktop: keys typed on
// the X keyboard right after the crop, marks dragged with the real pointer, undo and redo by
// key and by button, the clipboard read by another program, and Ctrl+Enter's upload as the
// image service received it.
#include "settings/StoredSettings.h"
#include "support/AppProcess.h"
#include "support/ImageService.h"
#include "support/Pointer.h"
#include "support/ScreenPattern.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::AppProcess;
using testsupport::ImageService;
using testsupport::PatternWindow;
using testsupport::rectFrom;
using testsupport::waitFor;

namespace editor_keys_road_test_e2e {

void xdotool(const QStringList& arguments)
{
    testsupport::run(QStringLiteral("xdotool"), arguments);
}

void key(const char* keys)
{
    xdotool({QStringLiteral("key"), QLatin1String(keys)});
}

class EditorKeysRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service_.isRunning());
        pattern_.show();
        ASSERT_TRUE(waitFor([this] {
            QImage screen;
            return platform::copyPrimaryScreen(screen) &&
                   screen.copy(0, 0, 900, 700) == pattern_.pattern().copy(0, 0, 900, 700);
        }));
        // An account: the anonymous-upload notice would take the focus.
        service_.addAccount(QStringLiteral("keys"), QStringLiteral("k3ys-road"));
        testsupport::storeAccount(home_.path(), QStringLiteral("keys"),
                                  QStringLiteral("k3ys-road"));
        const testsupport::EnvironmentFor url("VANTELO_SERVICE_URL",
                                              service_.baseUrl().toLocal8Bit());
        const testsupport::EnvironmentFor temp("TMPDIR", temp_.path().toLocal8Bit());
        app_.start({QStringLiteral("-tray")});
        ASSERT_TRUE(app_.waitUntilReady());
    }

    QJsonObject capture() const { return app_.ask("capture"); }
    int tool() const { return capture().value(QStringLiteral("currentTool")).toInt(-1); }
    QRect controlRect(const char* name) const
    {
        return rectFrom(app_.ask(QByteArray("rect ") + name).value(QStringLiteral("rect")));
    }
    QImage editorPicture() const
    {
        const QJsonObject s = app_.ask("picture");
        return QImage::fromData(
                   QByteArray::fromBase64(s.value(QStringLiteral("picture")).toString().toLatin1()),
                   "PNG")
            .convertToFormat(QImage::Format_RGB32);
    }
    // Waits until the editor's picture is no longer `old`; gives the new one.
    QImage changedFrom(const QImage& old) const
    {
        QImage now;
        waitFor([&] {
            now = editorPicture();
            return !now.isNull() && now != old;
        });
        return now;
    }
    bool pictureBecomes(const QImage& wanted) const
    {
        return waitFor([&] { return editorPicture() == wanted; });
    }

    ImageService service_;
    QTemporaryDir temp_;
    QTemporaryDir home_;
    AppProcess app_{home_.path()};
    PatternWindow pattern_;
};

TEST_F(EditorKeysRoad, KeysRightAfterTheCropChooseToolsUndoRedoCopyAndUpload)
{
    const QRect region(300, 200, 320, 200);
    key("alt+s");
    ASSERT_TRUE(waitFor([this] {
        const QJsonObject s = capture();
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               s.value(QStringLiteral("selecting")).toBool();
    }));
    waitFor([] { return false; }, 300); // the overlay's first paint
    ASSERT_TRUE(testsupport::pointer::drag(
        region.topLeft(), region.topLeft() + QPoint(region.width(), region.height())));
    ASSERT_TRUE(waitFor([this] {
        const QJsonObject s = capture();
        return s.value(QStringLiteral("form2Visible")).toBool() &&
               !s.value(QStringLiteral("selecting")).toBool() && !controlRect("Image1").isEmpty();
    }));
    const QImage cropped = editorPicture();
    ASSERT_TRUE(cropped == pattern_.pattern().copy(region));
    // The keys go where the X server's focus is: the editor once the window manager has
    // mapped and focused it anew.
    ASSERT_TRUE(waitFor([] {
        return testsupport::run(QStringLiteral("xdotool"),
                                {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")})
                   .trimmed() == QLatin1String("Preview - Add note : Vantelo");
    })) << "the editor never had the keyboard";

    // Right after the crop the keys choose tools: the comment field has not taken them.
    key("x");
    ASSERT_TRUE(waitFor([this] { return tool() == 6; })) << tool();
    EXPECT_EQ(capture().value(QStringLiteral("comment")).toString(),
              QStringLiteral("Tag(s), comment"));
    const QPoint origin = controlRect("Image1").topLeft();
    ASSERT_TRUE(testsupport::pointer::drag(origin + QPoint(20, 20), origin + QPoint(200, 150)));
    const QImage pixelated = changedFrom(cropped);
    ASSERT_NE(pixelated, cropped);

    key("h");
    ASSERT_TRUE(waitFor([this] { return tool() == 7; })) << tool();
    ASSERT_TRUE(testsupport::pointer::drag(origin + QPoint(10, 180), origin + QPoint(300, 170)));
    const QImage marked = changedFrom(pixelated);
    ASSERT_NE(marked, pixelated);

    // Undo and redo by key and by button: pixel for pixel each time.
    key("ctrl+z");
    EXPECT_TRUE(pictureBecomes(pixelated));
    key("ctrl+y");
    EXPECT_TRUE(pictureBecomes(marked));
    key("ctrl+z");
    EXPECT_TRUE(pictureBecomes(pixelated));
    key("ctrl+shift+z");
    EXPECT_TRUE(pictureBecomes(marked));
    ASSERT_TRUE(testsupport::pointer::click(controlRect("UndoButton").center()));
    EXPECT_TRUE(pictureBecomes(pixelated));
    ASSERT_TRUE(testsupport::pointer::click(controlRect("RedoButton").center()));
    EXPECT_TRUE(pictureBecomes(marked));

    // Ctrl+C: another program pastes the picture as PNG.
    key("ctrl+c");
    QByteArray png;
    EXPECT_TRUE(waitFor([&] {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                     QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")});
        xclip.waitForFinished(5000);
        png = xclip.readAllStandardOutput();
        return png.startsWith("\x89PNG");
    }));
    EXPECT_TRUE(QImage::fromData(png).convertToFormat(QImage::Format_RGB32) == marked);
    EXPECT_TRUE(capture().value(QStringLiteral("form2Visible")).toBool());

    // Typing into the comment is typing: "n" is no tool there.
    ASSERT_TRUE(testsupport::pointer::click(controlRect("Comment").center()));
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
             QStringLiteral("nxh")});
    EXPECT_TRUE(waitFor([this] {
        return capture().value(QStringLiteral("comment")).toString() == QLatin1String("nxh");
    })) << capture().value(QStringLiteral("comment")).toString().toStdString();
    EXPECT_EQ(tool(), 7);

    // Out of the field again, Ctrl+Enter uploads what the editor shows.
    ASSERT_TRUE(testsupport::pointer::click(controlRect("NumberButton").center()));
    ASSERT_TRUE(waitFor([this] { return tool() == 8; }));
    key("ctrl+Return");
    ASSERT_TRUE(waitFor([this] { return service_.uploads().size() == 1; }, 20000));
    const QJsonObject stored = service_.uploads().at(0).toObject();
    const QByteArray sent = service_.picture(stored.value(QStringLiteral("name")).toString());
    ASSERT_TRUE(sent.startsWith("\x89PNG")) << "the smaller file was the JPEG";
    EXPECT_TRUE(QImage::fromData(sent).convertToFormat(QImage::Format_RGB32) == marked);
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromHex(
                  stored.value(QStringLiteral("comment")).toString().toLatin1())),
              QStringLiteral("nxh"));
}

} // namespace editor_keys_road_test_e2e

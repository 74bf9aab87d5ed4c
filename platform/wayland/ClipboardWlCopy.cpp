/*
 * Hands a text to the desktop by starting wl-copy anew for each setText and feeding it the text
 * through standard input. The factory looks the program up once and makes a clipboard only when it
 * was found.
 */
#include "platform/wayland/ClipboardWlCopy.h"

#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

class WlCopyClipboard final : public Clipboard
{
public:
    explicit WlCopyClipboard(QString program) : program_(std::move(program)) {}

    bool setText(const QString& text) override
    {
        QProcess copy;
        // wl-copy leaves a child behind that serves the text; it must not hold our pipes.
        copy.setStandardOutputFile(QProcess::nullDevice());
        copy.setStandardErrorFile(QProcess::nullDevice());
        copy.start(program_,
                   {QStringLiteral("--type"), QStringLiteral("text/plain;charset=utf-8")});
        if (!copy.waitForStarted(2000))
            return false;
        copy.write(text.toUtf8());
        // wl-copy reads until its input ends, so without this close it would keep waiting and the
        // wait below would time out.
        copy.closeWriteChannel();
        return copy.waitForFinished(3000) && copy.exitStatus() == QProcess::NormalExit &&
               copy.exitCode() == 0;
    }

private:
    QString program_;
};

} // namespace

std::unique_ptr<Clipboard> createWlCopyClipboard()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("wl-copy"));
    if (program.isEmpty())
        return nullptr;
    return std::make_unique<WlCopyClipboard>(program);
}

} // namespace platform

#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

// The system clipboard: text, or a picture that other programs paste (PNG).
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    // Puts `text` on the clipboard; false when the clipboard could not be taken.
    virtual bool setText(const QString& text) = 0;
    // Puts `picture` on the clipboard; false when the clipboard could not be taken.
    virtual bool setImage(const QImage& picture)
    {
        (void)picture;
        return false;
    }
    // Where the clipboard is set by a helper program that answers later: `told` gets a
    // sentence for the user the first time it fails (the text then goes where it still can).
    virtual void whenFailing(std::function<void(const QString&)> told) { (void)told; }
};

// The clipboard of the running desktop. The program stays running in the tray, so it keeps
// owning what it put there; on exit the text goes to a clipboard manager where one runs.
std::unique_ptr<Clipboard> createClipboard();

// Before the program ends: when it still owns the clipboard and a clipboard manager runs, asks
// the manager to take the text, waits for its answer at most `limitMs` (a manager that never
// answers must not keep the program from ending), then gives the clipboard up, so the toolkit
// does not wait for the manager again. Answers selection requests meanwhile. True when the
// manager confirmed it.
bool handClipboardToManager(int limitMs);

} // namespace platform

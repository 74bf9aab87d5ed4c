#pragma once

#include <QString>

#include <memory>

namespace platform {

// The system clipboard, as text.
class Clipboard
{
public:
    virtual ~Clipboard() = default;
    // Puts `text` on the clipboard; false when the clipboard could not be taken.
    virtual bool setText(const QString& text) = 0;
};

// The clipboard of the running desktop. The program stays running in the tray, so it keeps
// owning what it put there; on exit the text goes to a clipboard manager where one runs.
std::unique_ptr<Clipboard> createClipboard();

} // namespace platform

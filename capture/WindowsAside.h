#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

// The program's own windows that stand on the screen outside the capture (the alert, the
// notice): hidden while the screen is copied, so that they are not in the frozen picture, and
// shown again once the copy is made (or when this goes, whatever ended the capture start).
class WindowsAside
{
public:
    explicit WindowsAside(const QList<QWidget*>& windows);
    ~WindowsAside() { restore(); }
    WindowsAside(const WindowsAside&) = delete;
    WindowsAside& operator=(const WindowsAside&) = delete;

    // Shows again what was hidden; only once.
    void restore();
    bool anyHidden() const { return !hidden_.isEmpty(); }

private:
    QList<QPointer<QWidget>> hidden_;
};

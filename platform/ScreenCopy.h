#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include <QPointer>
#include <QScreen>

#include <memory>

namespace platform {

// A screen's rectangle in device pixels (what a copy of it holds), empty for no screen.
QRect screenPixels(const QScreen* screen);
// The same for the primary screen.
QRect primaryScreenPixels();

// The screen a capture freezes: the one the pointer is on, the primary one when the pointer is
// there too or the display does not tell where it is.
QScreen* screenUnderPointer();

// Gives up a copy that waits on the desktop (a portal asking the user, however long): the copy
// then returns false with no reason. Emitted from the event loop that the waiting copy runs.
class ScreenCopyAbandon : public QObject
{
    Q_OBJECT
signals:
    void abandoned();
};

// Copies one screen, pixel for pixel, into `picture` (Format_RGB32, the screen's size in device
// pixels). False when no copy could be made; `picture` then keeps its content, and `reason`,
// when the desktop said why, tells it in a sentence for the user.
bool copyScreen(const QScreen* screen, QImage& picture, QString* reason = nullptr,
                const ScreenCopyAbandon* abandon = nullptr);
// The same for the primary screen.
bool copyPrimaryScreen(QImage& picture, QString* reason = nullptr,
                       const ScreenCopyAbandon* abandon = nullptr);

// Returns once the display has carried out every request sent so far (one round trip).
void waitForDisplay();

// A copy of a screen made ready up to the transfer of its pixels, by one of the session's ways
// of copying it.
class ReadiedScreenCopy
{
public:
    virtual ~ReadiedScreenCopy() = default;
    // Once. False when the readied way cannot give the picture after all (the screen changed
    // size, the display went away); `picture` then keeps its content.
    virtual bool copy(QImage& picture, QString* reason) = 0;
};

// A screen copy made ready ahead: while a capture waits, a worker thread sets up the memory
// the pixels will land in and has every page of it touched on both sides (first-touch page
// faults cost several milliseconds per megabyte here), so the copy after the wait is a plain
// transfer. The memory becomes the picture; nothing stays behind once the picture is gone.
class ScreenCopyBuffer
{
public:
    ScreenCopyBuffer();
    ~ScreenCopyBuffer();
    ScreenCopyBuffer(const ScreenCopyBuffer&) = delete;
    ScreenCopyBuffer& operator=(const ScreenCopyBuffer&) = delete;

    // Begins readying a copy of `screen` on a worker thread.
    void prepare(const QScreen* screen);
    // Copies the prepared screen into `picture` as copyScreen does, into the prepared memory
    // when there is some for the screen's current size. The primary screen when that screen
    // went away meanwhile, or none was prepared.
    bool copy(QImage& picture, QString* reason = nullptr);
    // A copy waiting on the desktop gives up (a newer capture asked for its own).
    void abandon() { emit abandon_.abandoned(); }

private:
    std::unique_ptr<ReadiedScreenCopy> readied_;
    QPointer<const QScreen> screen_;
    ScreenCopyAbandon abandon_;
};

} // namespace platform

#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace platform {

// The program's claim on the display: at most one process holds it at a time, and the
// holder can be asked to start a capture. It uses a display connection of its own, opened
// before the GUI toolkit, so that a missing display is reported plainly and a second start
// ends without setting up anything.
class InstanceClaim : public QObject
{
    Q_OBJECT
public:
    ~InstanceClaim() override = default;

    // True when this process holds the claim (it is the running copy).
    virtual bool held() const = 0;
    // Not holding the claim: asks the holder to start a capture. False when no holder
    // could be reached.
    virtual bool askHolderToCapture() = 0;
    // Not holding the claim: asks the holder to show its window, for a desktop without a tray
    // to bring it back from. False where the claim carries no such request.
    virtual bool askHolderToShow() { return false; }
    // Holding the claim: from now on, requests from other processes arrive as
    // captureRequested (needs the application's event loop). Requests that came before are
    // delivered now.
    virtual void listen() = 0;

signals:
    void captureRequested();
    void showRequested();
};

// Opens the display and tries to take the claim. Null, with `error` set to one line
// for the user, when no display can be opened.
std::unique_ptr<InstanceClaim> claimInstance(QString* error);

} // namespace platform

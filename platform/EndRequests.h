#pragma once

#include <QObject>

#include <memory>

namespace platform {

// Requests from the system to end the program (SIGTERM, SIGINT). They arrive as a signal on
// the event loop, so the program ends the same way as through Exit. Only one watcher may
// exist at a time.
class EndRequests : public QObject
{
    Q_OBJECT
public:
    ~EndRequests() override = default;

signals:
    void endRequested();
};

// Starts watching; null when the watch could not be set up (the system's default applies).
std::unique_ptr<EndRequests> watchEndRequests();

} // namespace platform

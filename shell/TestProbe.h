#pragma once

#include <QJsonObject>
#include <QObject>

class QLocalServer;
class TMainForm;

// Answers questions about the program's state on a local socket, for the end-to-end tests.
// It exists only when VANTELO_PROBE names the socket's path in the environment.
class TestProbe : public QObject
{
    Q_OBJECT
public:
    static TestProbe* startFromEnvironment(TMainForm* form);

private:
    TestProbe(TMainForm* form, QLocalServer* server);
    QByteArray answer(const QByteArray& question) const;
    void addCaptureState(QJsonObject& state, bool withPicture) const;

    TMainForm* form_;
};

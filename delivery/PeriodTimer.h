#pragma once

#include <QObject>
#include <QTimer>

// A countdown set by its period in milliseconds. A new period starts the countdown anew, the
// period it already has leaves a running countdown alone, 0 stops it. It keeps firing every
// period until told otherwise.
class PeriodTimer : public QObject
{
    Q_OBJECT
public:
    explicit PeriodTimer(QObject* parent = nullptr);

    int period() const { return period_; }
    void setPeriod(int milliseconds);
    // Time left of the running countdown; -1 when stopped.
    int remaining() const { return timer_.remainingTime(); }

signals:
    void expired();

private:
    QTimer timer_;
    int period_ = 0;
};

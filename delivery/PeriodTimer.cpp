/*
 * Forwards a precise repeating timer's timeouts as expired().
 */
#include "delivery/PeriodTimer.h"

PeriodTimer::PeriodTimer(QObject* parent) : QObject(parent)
{
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &PeriodTimer::expired);
}

void PeriodTimer::setPeriod(int milliseconds)
{
    // Negative input counts as 0, so -5 stops a running countdown.
    milliseconds = qMax(0, milliseconds);
    if (milliseconds == period_)
        return;
    period_ = milliseconds;
    if (period_ == 0)
        timer_.stop();
    else
        timer_.start(period_);
}

#include "shell/TCoolTrayIcon.h"

#include <QSystemTrayIcon>
#include <QWidget>

struct TCoolTrayIcon::Private
{
    QSystemTrayIcon* tray = nullptr;
    QList<QIcon> frames;
    int frame = -1;
    int interval = 0;
    bool cycling = false;
};

TCoolTrayIcon::TCoolTrayIcon(QWidget* owner) : QObject(owner), d(std::make_unique<Private>())
{
    d->tray = new QSystemTrayIcon(this);
    connect(d->tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
                if (r == QSystemTrayIcon::Trigger)
                    emit Click();
                else if (r == QSystemTrayIcon::Context)
                    emit MouseDown(Qt::RightButton, Qt::NoModifier, QCursor::pos());
            });
}
TCoolTrayIcon::~TCoolTrayIcon() = default;
void TCoolTrayIcon::setIcon(const QIcon& icon)
{
    d->tray->setIcon(icon);
}
QIcon TCoolTrayIcon::icon() const
{
    return d->tray->icon();
}
void TCoolTrayIcon::setHint(const QString& hint)
{
    d->tray->setToolTip(hint);
}
QString TCoolTrayIcon::hint() const
{
    return d->tray->toolTip();
}
void TCoolTrayIcon::setVisible(bool visible)
{
    d->tray->setVisible(visible);
}
bool TCoolTrayIcon::isVisible() const
{
    return d->tray->isVisible();
}
void TCoolTrayIcon::setMinimizeToTray(bool) {}
void TCoolTrayIcon::setIconList(const QList<QIcon>& frames)
{
    d->frames = frames;
}
void TCoolTrayIcon::clearIconList()
{
    d->frames.clear();
}
void TCoolTrayIcon::setCycleInterval(int ms)
{
    d->interval = ms;
}
int TCoolTrayIcon::cycleInterval() const
{
    return d->interval;
}
void TCoolTrayIcon::setCycleIcons(bool on)
{
    d->cycling = on;
}
bool TCoolTrayIcon::cycleIcons() const
{
    return d->cycling;
}
int TCoolTrayIcon::currentFrame() const
{
    return d->frame;
}
void TCoolTrayIcon::cycleNextFrame() {}
QRect TCoolTrayIcon::geometry() const
{
    return d->tray->geometry();
}
bool TCoolTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    return QObject::eventFilter(watched, event);
}

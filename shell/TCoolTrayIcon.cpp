#include "shell/TCoolTrayIcon.h"

#include "platform/TrayHost.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace {

// Qt's own XEmbed tray window. It reports a click when the button goes down; we want the
// release, so we watch its mouse events ourselves.
constexpr char TrayWidgetClass[] = "QSystemTrayIconSys";
// Marks a tray window as taken, so that two icons in one process never share one.
constexpr char TrayWidgetOwner[] = "vanteloTrayOwner";

bool isTrayWidget(const QWidget* widget)
{
    return qstrcmp(widget->metaObject()->className(), TrayWidgetClass) == 0;
}

// The tray shows the 16 px picture, as the busy frames are, so the icon keeps its size when an
// animation starts or stops; Qt would scale a larger one down to its 22 px slot, blurred.
QIcon trayPicture(const QIcon& icon)
{
    const QSize small(16, 16);
    if (!icon.availableSizes().contains(small))
        return icon;
    return QIcon(icon.pixmap(small));
}

QSet<QWidget*> trayWidgets()
{
    QSet<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (isTrayWidget(widget))
            found.insert(widget);
    }
    return found;
}

} // namespace

struct TCoolTrayIcon::Private
{
    explicit Private(TCoolTrayIcon* icon) : q(icon) {}

    void updateCycleTimer();
    // Finds Qt's XEmbed window of the icon and watches its mouse events; false when there is
    // none (another tray protocol, or no tray host yet).
    bool attachTrayWidget(const QSet<QWidget*>& notOurs = {});
    void trayWidgetEvent(QEvent* event);
    void ownerStateChanged(const QWindowStateChangeEvent* event);
    void ownerAboutToShow();

    TCoolTrayIcon* q;
    QWidget* owner = nullptr;
    QSystemTrayIcon* tray = nullptr;
    QTimer* cycleTimer = nullptr;
    QPointer<QWidget> trayWidget;
    QList<QIcon> frames;
    int frame = -1;
    bool cycling = false;
    bool minimizeToTray = false;
    bool hiddenMinimized = false;
    bool leftPressed = false;
    bool hostMenu = false;
};

TCoolTrayIcon::TCoolTrayIcon(QWidget* owner) : QObject(owner), d(std::make_unique<Private>(this))
{
    d->owner = owner;
    d->tray = new QSystemTrayIcon(this);
    d->cycleTimer = new QTimer(this);
    connect(d->cycleTimer, &QTimer::timeout, this, &TCoolTrayIcon::cycleNextFrame);
    if (owner)
        owner->installEventFilter(this);

    // Qt reports a press here. With the XEmbed window watched, its own events say more; otherwise
    // either Qt made a new window (the tray host restarted), which we take over so that the
    // coming release ends the click, or there is none (the D-Bus protocol) and the press has to
    // stand for the whole click.
    connect(d->tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (d->trayWidget)
                    return;
                const bool watched = d->attachTrayWidget();
                const QPoint where = QCursor::pos();
                const Qt::KeyboardModifiers modifiers = QApplication::queryKeyboardModifiers();
                switch (reason) {
                case QSystemTrayIcon::Trigger:
                    emit MouseDown(Qt::LeftButton, modifiers, where);
                    if (watched)
                        d->leftPressed = true;
                    else
                        emit Click();
                    break;
                case QSystemTrayIcon::Context:
                    if (!d->hostMenu)
                        emit MouseDown(Qt::RightButton, modifiers, where);
                    break;
                case QSystemTrayIcon::MiddleClick:
                    emit MouseDown(Qt::MiddleButton, modifiers, where);
                    break;
                default: // the double click's first click was reported already
                    break;
                }
            });
}

TCoolTrayIcon::~TCoolTrayIcon()
{
    if (d->trayWidget) {
        d->trayWidget->removeEventFilter(this);
        d->trayWidget->setProperty(TrayWidgetOwner, QVariant());
    }
}

void TCoolTrayIcon::setHostMenu(QMenu* menu)
{
    d->hostMenu = menu != nullptr;
    d->tray->setContextMenu(menu);
}

void TCoolTrayIcon::setIcon(const QIcon& icon)
{
    d->tray->setIcon(trayPicture(icon));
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
    if (visible == d->tray->isVisible())
        return;
    if (!visible) {
        d->tray->hide();
        return;
    }
    const QSet<QWidget*> before = trayWidgets();
    d->tray->show();
    d->attachTrayWidget(before);
}

bool TCoolTrayIcon::isVisible() const
{
    return d->tray->isVisible();
}
void TCoolTrayIcon::setMinimizeToTray(bool on)
{
    d->minimizeToTray = on;
}

void TCoolTrayIcon::setIconList(const QList<QIcon>& frames)
{
    d->frames = frames;
    d->frame = frames.isEmpty() ? -1 : 0;
    if (d->frame == 0)
        d->tray->setIcon(trayPicture(d->frames.first()));
}

void TCoolTrayIcon::clearIconList()
{
    d->frames.clear();
    d->frame = -1;
}

void TCoolTrayIcon::setCycleInterval(int milliseconds)
{
    d->cycleTimer->setInterval(milliseconds);
    d->updateCycleTimer();
}

int TCoolTrayIcon::cycleInterval() const
{
    return d->cycleTimer->interval();
}

void TCoolTrayIcon::setCycleIcons(bool on)
{
    d->cycling = on;
    if (on && !d->frames.isEmpty()) {
        d->frame = 0;
        d->tray->setIcon(trayPicture(d->frames.first()));
    }
    d->updateCycleTimer();
}

bool TCoolTrayIcon::cycleIcons() const
{
    return d->cycling;
}
int TCoolTrayIcon::currentFrame() const
{
    return d->frame;
}

void TCoolTrayIcon::cycleNextFrame()
{
    if (d->frames.isEmpty())
        return;
    d->frame = (d->frame + 1) % static_cast<int>(d->frames.size());
    d->tray->setIcon(trayPicture(d->frames.at(d->frame)));
}

QRect TCoolTrayIcon::geometry() const
{
    // Qt keeps the XEmbed window's position from before the tray host took it in.
    if (d->attachTrayWidget() && d->trayWidget->isVisible()) {
        const QRect onScreen = platform::windowScreenRect(d->trayWidget->winId());
        if (!onScreen.isEmpty())
            return onScreen;
    }
    return d->tray->geometry();
}

void TCoolTrayIcon::repaintNow()
{
    if (d->attachTrayWidget() && d->trayWidget->isVisible())
        d->trayWidget->repaint();
}

void TCoolTrayIcon::Private::updateCycleTimer()
{
    // An interval of 0 means "at rest", not "as fast as possible".
    if (cycling && cycleTimer->interval() > 0)
        cycleTimer->start();
    else
        cycleTimer->stop();
}

bool TCoolTrayIcon::Private::attachTrayWidget(const QSet<QWidget*>& notOurs)
{
    if (trayWidget)
        return true;
    if (!tray->isVisible())
        return false;
    // QSystemTrayIcon::geometry() is worked out from its own window, so it singles it out.
    const QRect where = tray->geometry();
    for (QWidget* widget : trayWidgets()) {
        const QObject* taken = widget->property(TrayWidgetOwner).value<QObject*>();
        if (notOurs.contains(widget) || (taken && taken != q) ||
            QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()) != where)
            continue;
        trayWidget = widget;
        leftPressed = false;
        widget->setProperty(TrayWidgetOwner, QVariant::fromValue(static_cast<QObject*>(q)));
        widget->installEventFilter(q);
        return true;
    }
    return false;
}

bool TCoolTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == d->trayWidget)
        d->trayWidgetEvent(event);
    else if (watched == d->owner && event->type() == QEvent::WindowStateChange)
        d->ownerStateChanged(static_cast<const QWindowStateChangeEvent*>(event));
    else if (watched == d->owner && event->type() == QEvent::Show)
        d->ownerAboutToShow();
    return QObject::eventFilter(watched, event);
}

void TCoolTrayIcon::Private::trayWidgetEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            leftPressed = true;
        emit q->MouseDown(mouse->button(), mouse->modifiers(), mouse->globalPosition().toPoint());
        break;
    }
    case QEvent::MouseButtonDblClick:
        // Stands for the second press: its release is not another click.
        leftPressed = false;
        break;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        const bool click =
            leftPressed && trayWidget && trayWidget->rect().contains(mouse->position().toPoint());
        leftPressed = false;
        if (click)
            emit q->Click();
        break;
    }
    default:
        break;
    }
}

void TCoolTrayIcon::Private::ownerStateChanged(const QWindowStateChangeEvent* event)
{
    if (!minimizeToTray || !(owner->windowState() & Qt::WindowMinimized) ||
        (event->oldState() & Qt::WindowMinimized))
        return;
    // Acting at once would be undone: showMinimized() shows the window after this event.
    const bool shown = owner->isVisible();
    QTimer::singleShot(0, q, [this, shown] {
        if (!(owner->windowState() & Qt::WindowMinimized))
            return;
        if (shown && owner->isVisible())
            emit q->MinimizeToTray();
        owner->hide();
        platform::mapNextAsNormal(owner->winId());
        hiddenMinimized = true;
    });
}

void TCoolTrayIcon::Private::ownerAboutToShow()
{
    // Widgets hear of their showing before the window goes on screen: the moment to drop the
    // minimized state. Dropping it while hidden would map the window again behind Qt's back.
    if (!hiddenMinimized)
        return;
    hiddenMinimized = false;
    if (owner->windowState() & Qt::WindowMinimized)
        owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
}

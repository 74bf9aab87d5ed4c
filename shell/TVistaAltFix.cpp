#include "shell/TVistaAltFix.h"

#include "platform/KeyboardCues.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include <utility>

namespace {

// The form and every control below it, at once, parents before their children.
void repaintAll(QWidget* widget)
{
    widget->repaint();
    for (QObject* child : widget->children()) {
        if (auto* control = qobject_cast<QWidget*>(child); control && !control->isWindow())
            repaintAll(control);
    }
}

} // namespace

TVistaAltFix::TVistaAltFix(QObject* owner) : QObject(owner), watch_(platform::watchKeyboardCues())
{
    if (!watch_)
        return;
    connect(watch_.get(), &platform::KeyboardCueWatch::cuesChanged, this,
            &TVistaAltFix::cuesChanged);
    // Idle: the event loop is about to wait for the next message.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TVistaAltFix::idleScan);
}

TVistaAltFix::~TVistaAltFix() = default;

void TVistaAltFix::cuesChanged(WId window)
{
    QWidget* widget = QWidget::find(window);
    if (!widget)
        return;
    QWidget* form = widget->window();
    // Any number of changes before the next idle moment repaint the form once.
    for (const QPointer<QWidget>& p : pending_) {
        if (p == form)
            return;
    }
    pending_.append(form);
}

void TVistaAltFix::idleScan()
{
    if (pending_.isEmpty())
        return;
    const QList<QPointer<QWidget>> forms = std::exchange(pending_, {});
    for (const QPointer<QWidget>& form : forms) {
        if (!form)
            continue; // gone since
        repaintAll(form);
        ++repaints_;
    }
}

#include "platform/WindowRoles.h"
#include "platform/x11/X11Connection.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QHash>
#include <QRect>
#include <QSet>
#include <QWindow>

#include <cmath>

namespace platform {

namespace mapexpose {
namespace {

// The window's size as Qt answers its MapNotify, in the server's pixels.
QSize sizeQtExposes(xcb_window_t id)
{
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle() && window->winId() == id) {
            const qreal ratio = window->devicePixelRatio();
            return {int(std::floor(window->width() * ratio)),
                    int(std::floor(window->height() * ratio))};
        }
    }
    return {};
}

class Filter : public QAbstractNativeEventFilter
{
public:
    void watch(xcb_window_t window) { watched_.insert(window); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY: {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (map->event != map->window || !watched_.contains(map->window))
                return false;
            const QSize size = sizeQtExposes(map->window);
            if (size.isEmpty())
                mapped_.remove(map->window);
            else
                mapped_.insert(map->window, {event->full_sequence, size, false});
            return false;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            const auto found = mapped_.find(configure->window);
            // A new size before its Expose: Qt's answer to the mapping may not cover that.
            if (found != mapped_.end() && found->size != QSize(configure->width, configure->height))
                mapped_.erase(found);
            return false;
        }
        case XCB_UNMAP_NOTIFY:
            mapped_.remove(reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window);
            return false;
        case XCB_EXPOSE: {
            const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event);
            const auto found = mapped_.find(expose->window);
            if (found == mapped_.end())
                return false;
            if (found->sequence != event->full_sequence) {
                mapped_.erase(found);
                return false;
            }
            // Qt gathers a series' rectangles and paints at its last one: once one of the
            // series is let through, the rest go with it.
            const QRect area(expose->x, expose->y, expose->width, expose->height);
            if (found->passing || !QRect(QPoint(0, 0), found->size).contains(area)) {
                found->passing = true;
                return false;
            }
            return true;
        }
        default:
            return false;
        }
    }

private:
    struct Mapping
    {
        uint32_t sequence; // the server's count of our requests when it mapped the window
        QSize size;        // what Qt's answer to the mapping paints
        bool passing;      // an Expose of this series went to Qt
    };
    QSet<xcb_window_t> watched_;
    QHash<xcb_window_t, Mapping> mapped_;
};

} // namespace
} // namespace mapexpose

void exposeEachMappingOnce(WId window)
{
    if (!x11::connection() || !window)
        return;
    static mapexpose::Filter filter;
    static const bool installed = [] {
        qApp->installNativeEventFilter(&filter);
        return true;
    }();
    Q_UNUSED(installed);
    filter.watch(static_cast<xcb_window_t>(window));
}

} // namespace platform

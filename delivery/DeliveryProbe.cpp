/*
 * Builds a JSON snapshot of the delivery widgets from the main form's public members. Plain values
 * always go in, while the alert and notice objects are added only when their widgets exist, so a
 * reader must allow for missing keys. Rectangles are arrays of x, y, width and height, in screen
 * coordinates except for a button's "local" entry.
 */
#include "delivery/DeliveryProbe.h"

#include "delivery/PeriodTimer.h"
#include "delivery/TForm1.h"
#include "delivery/TJvDesktopAlert.h"
#include "shell/MainForm.h"

#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace {

QJsonArray rectJson(const QRect& r)
{
    return QJsonArray{r.x(), r.y(), r.width(), r.height()};
}

// A child's place in screen coordinates.
QRect globalRect(const QWidget* owner, const QRect& local)
{
    // Only the corner is mapped; the size carries over unchanged. The rectangle must be in the
    // owner's own coordinates.
    return QRect(owner->mapToGlobal(local.topLeft()), local.size());
}

} // namespace

QJsonObject deliveryState(const TMainForm& form)
{
    QJsonObject state;
    state.insert(QStringLiteral("latestUrl"), form.LatestUrl);
    state.insert(QStringLiteral("noticeShown"), form.NoticeShown);
    // A missing timer reads as 0, the same value Timer1Timer sets after closing the alert.
    state.insert(QStringLiteral("timerPeriod"), form.Timer1 ? form.Timer1->period() : 0);
    if (const TJvDesktopAlert* alert = form.JvDesktopAlert1) {
        QJsonObject a;
        a.insert(QStringLiteral("visible"), alert->isVisible());
        a.insert(QStringLiteral("rect"), rectJson(alert->geometry()));
        a.insert(QStringLiteral("header"), alert->headerText());
        a.insert(QStringLiteral("message"), alert->messageText());
        // Written as text because JSON numbers are doubles here and could not hold every 64-bit
        // handle exactly. Asking for the id can make Qt create the native window.
        a.insert(QStringLiteral("winId"), QString::number(alert->winId()));
        QJsonArray lines;
        for (const QRect& line : alert->messageLineRects())
            lines.append(rectJson(globalRect(alert, line)));
        a.insert(QStringLiteral("messageLines"), lines);
        a.insert(QStringLiteral("closeButton"),
                 rectJson(globalRect(alert, alert->closeButtonRect())));
        a.insert(QStringLiteral("hovered"), alert->messageHovered());
        QJsonArray buttons;
        // The search also descends into nested widgets, but a button's geometry is relative to its
        // parent, so the mapping through the alert holds for its direct children.
        for (const QPushButton* button : alert->findChildren<QPushButton*>()) {
            buttons.append(QJsonObject{
                {QStringLiteral("text"), button->text()},
                {QStringLiteral("rect"), rectJson(globalRect(alert, button->geometry()))},
                {QStringLiteral("local"), rectJson(button->geometry())}});
        }
        a.insert(QStringLiteral("buttons"), buttons);
        a.insert(QStringLiteral("menuOpen"), form.PopupMenu2 && form.PopupMenu2->isVisible());
        // The item's rectangle comes from the menu's layout and is mapped through the menu, not
        // the alert; visibility is reported separately in "menuOpen".
        if (form.PopupMenu2 && form.Copy1) {
            a.insert(
                QStringLiteral("copyItem"),
                rectJson(globalRect(form.PopupMenu2, form.PopupMenu2->actionGeometry(form.Copy1))));
            a.insert(QStringLiteral("copyItemText"), form.Copy1->text());
        }
        state.insert(QStringLiteral("alert"), a);
    }
    if (const TForm1* notice = form.Form1) {
        QJsonObject n;
        n.insert(QStringLiteral("visible"), notice->isVisible());
        n.insert(QStringLiteral("active"), notice->isActiveWindow());
        // Includes the window frame, unlike the alert's rectangle above, which covers the client
        // area only.
        n.insert(QStringLiteral("rect"), rectJson(notice->frameGeometry()));
        n.insert(QStringLiteral("okButton"),
                 rectJson(globalRect(notice, notice->Button1->geometry())));
        n.insert(QStringLiteral("link"),
                 rectJson(globalRect(notice, notice->JvHTLabel1->geometry())));
        state.insert(QStringLiteral("notice"), n);
    }
    return state;
}

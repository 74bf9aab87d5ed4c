#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

// The program's notification-area icon: hint, minimize-to-tray for its owner window,
// and icon cycling over a list of frames.
class TCoolTrayIcon : public QObject
{
    Q_OBJECT
public:
    // `owner` is the main window; the icon watches it for minimizing.
    explicit TCoolTrayIcon(QWidget* owner);
    ~TCoolTrayIcon() override;

    void setIcon(const QIcon& icon);
    QIcon icon() const; // the picture shown now
    void setHint(const QString& hint);
    QString hint() const;
    void setVisible(bool visible);
    bool isVisible() const;
    void setMinimizeToTray(bool on);
    // For a tray host that shows the icon's menu itself: it gets `menu`, and a request for the
    // menu is no longer reported as a right button going down.
    void setHostMenu(QMenu* menu);

    // Cycling: with a list set, the icon shows frame 0 at once; while cycling is on it moves to
    // the next frame every interval (frame 4 back to 0 for five frames).
    void setIconList(const QList<QIcon>& frames);
    void clearIconList();
    void setCycleInterval(int milliseconds);
    int cycleInterval() const;
    void setCycleIcons(bool on);
    bool cycleIcons() const;
    int currentFrame() const; // -1 without a list
    // One step of the cycle (what the interval timer does).
    void cycleNextFrame();

    // The icon's rectangle on the screen; empty when the tray host does not tell.
    QRect geometry() const;
    // Draws the icon again at once, not when the event loop next runs: for a window that
    // covered it and has just gone, before a wait that handles no events.
    void repaintNow();

signals:
    // Left button released over the icon after it was pressed there.
    void Click();
    // A button went down over the icon (screen coordinates).
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint screenPos);
    // The owner window is being minimized while shown; the icon hides it afterwards.
    void MinimizeToTray();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

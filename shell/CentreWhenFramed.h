#pragma once

#include <QObject>

class QWidget;

// Centres a top-level window on the primary screen by its frame. Before the window manager has
// framed the window its frame is unknown; the window is then centred by its client area, and
// once more, by the frame, when the frame arrives (the window manager's move after it reparents
// the window), unless the window was moved meanwhile.
class CentreWhenFramed : public QObject
{
    Q_OBJECT
public:
    static void centre(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CentreWhenFramed(QWidget* window);
    QWidget* window_;
};

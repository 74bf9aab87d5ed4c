#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QMenu;

// The desktop alert: a small always-on-top window in the bottom-right corner of the work area
// with a header, a clickable message and a close button. One window serves every alert.
class TJvDesktopAlert : public QWidget
{
    Q_OBJECT
public:
    static constexpr int AlertWidth = 320;
    static constexpr int AlertHeight = 75;
    static constexpr int StartSteps = 3;
    static constexpr int StepInterval = 25;

    explicit TJvDesktopAlert(QWidget* parent = nullptr);

    void setHeaderText(const QString& text);
    QString headerText() const { return header_; }
    void setMessageText(const QString& text);
    QString messageText() const { return message_; }
    void setPopupMenu(QMenu* menu) { popupMenu_ = menu; }

    // Shows the alert in the corner, fading in; a visible alert is closed first.
    void showAlert();
    // Closes at once, without fading; only when visible.
    void closeAlert();

    // Where the message's lines are drawn, in window coordinates, and their texts.
    const QList<QRect>& messageLineRects() const { return lineRects_; }
    QStringList messageLines() const;
    QRect closeButtonRect() const;
    bool messageHovered() const { return hovered_; }
    int fadeStep() const { return fadeStep_; }

signals:
    void messageClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Line
    {
        QString text;
        QRect rect;
    };
    void layoutMessage();
    void placeInCorner();
    bool overMessage(QPoint pos) const;
    void setHovered(bool on);
    void advanceFade();

    QString header_;
    QString message_;
    QList<Line> lines_;
    QList<QRect> lineRects_;
    QMenu* popupMenu_ = nullptr;
    QTimer fadeTimer_;
    int fadeStep_ = 0;
    bool hovered_ = false;
    bool closeHovered_ = false;
    bool pressedOnMessage_ = false;
    bool pressedOnClose_ = false;
};

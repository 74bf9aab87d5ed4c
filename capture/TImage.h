#pragma once

#include <QImage>
#include <QRegion>
#include <QWidget>

// The picture control: shows its bitmap pixel for pixel on the screen (one picture pixel per
// device pixel, also at a scale factor) and reports the mouse in picture pixels.
class TImage : public QWidget
{
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);

    QImage& picture() { return picture_; }
    const QImage& picture() const { return picture_; }
    // Replaces the bitmap; the control keeps its size until sized explicitly.
    void setPicture(QImage picture);
    void clearPicture();
    // The control's size for `pixels` picture pixels.
    QSize logicalSize(QSize pixels) const;
    // Repaints the given picture pixels only.
    void repaintPixels(const QRegion& pixels);
    // The picture pixel under a point of the control, and back.
    QPoint toPixel(QPointF logical) const;
    QPoint toLogical(QPoint pixel) const;
    qreal pixelRatio() const;

signals:
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                   Qt::MouseButtons buttons, int x, int y);
    void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
    // The second press of a double-click, after its own MouseDown.
    void DoubleClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                     Qt::MouseButtons buttons, int x, int y);
    void Painted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QImage picture_;
};

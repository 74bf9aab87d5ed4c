#pragma once

#include <QPainter>
#include <QToolBar>
#include <QWidget>

namespace capture {

// An editor toolbar row with a line along its bottom edge, as the editor's frame has it.
class EditorBar : public QToolBar
{
public:
    using QToolBar::QToolBar;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QToolBar::paintEvent(event);
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
};

// Space of `width` pixels between groups of a row's controls.
inline QWidget* barGap(int width)
{
    auto* gap = new QWidget;
    gap->setFixedWidth(width);
    return gap;
}

} // namespace capture

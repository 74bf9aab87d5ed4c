#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>

// The digits' colour on a mark of `fill`: white or black, whichever contrasts more.
QColor digitColourOn(const QColor& fill);

// The pixels a numbered mark centred on `centre` may touch, at `ratio` device pixels per unit.
QRect numberMarkArea(QPoint centre, qreal ratio);

// A numbered step: `number` in a filled circle of `fill` centred on `centre`.
QRegion drawNumberMark(QImage& picture, QPoint centre, int number, const QColor& fill, qreal ratio);

#pragma once

#include <QImage>
#include <QRect>

namespace platform {

// The primary screen's rectangle in device pixels (what a copy of it holds), empty when
// there is no screen.
QRect primaryScreenPixels();

// Copies the primary screen, pixel for pixel, into `picture` (Format_RGB32, the screen's size
// in device pixels). False when no copy could be made; `picture` then keeps its content.
bool copyPrimaryScreen(QImage& picture);

} // namespace platform

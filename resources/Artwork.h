#pragma once

#include <QCursor>
#include <QIcon>
#include <QList>

// The program's pictures, drawn in code so that each size is pixel-exact.

// The application icon "MAINICON": the monitor with a blue screen and a folded page corner,
// in the sizes 16, 20, 24, 32, 40, 48, 64 and 72.
QIcon mainIcon();
// The five 16 x 16 frames of the tray icon's busy animation (ImageList1).
QList<QIcon> busyFrames();
// The pencil cursor "PEN_CUR": 32 x 32, two colours, tip (hot spot) at (12, 24).
QCursor penCursor();
// The editor's six tool pictures, 16 x 16 with a drawing for scale factor 2, in the order of
// its image list: 0 pencil, 1 filled rectangle, 2 line, 3 rectangle, 4 text, 5 arrow.
QList<QIcon> toolIcons();
// The editor's second row of pictures, 16 x 16 with a drawing for scale factor 2: 0 undo,
// 1 redo, 2 pixelate, 3 highlighter, 4 numbered steps, 5 to 7 the three widths, 8 copy, 9 save.
QList<QIcon> moreToolIcons();

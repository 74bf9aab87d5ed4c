#pragma once

// A keyboard and a pointer that the desktop itself counts as real input (KWin's fake input,
// Mutter's remote desktop): what they do reaches the windows as a hand's would, focus rules
// included.

#include "support/TestSupport.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <linux/input-event-codes.h>

namespace desktopinput {

class Input
{
public:
    virtual ~Input() = default;
    virtual bool ready() const = 0;
    // Screen pixels of the output.
    virtual void moveTo(QPoint p) = 0;
    virtual void button(bool pressed) = 0;
    // A Linux key code (linux/input-event-codes.h).
    virtual void key(unsigned code, bool pressed) = 0;

    void press() { button(true); }
    void release() { button(false); }
    void click(QPoint p)
    {
        // Clicks closer together than the double-click time would pair up.
        testsupport::waitFor([] { return false; }, 400);
        moveTo(p);
        press();
        release();
    }
    void tap(unsigned code)
    {
        key(code, true);
        key(code, false);
    }
    void chord(unsigned held, unsigned code)
    {
        key(held, true);
        tap(code);
        key(held, false);
    }
    // A press on the region's top left pixel, moves on the way, a release past its bottom right
    // one, as a hand drags it out.
    void drag(const QRect& region)
    {
        moveTo(region.topLeft());
        press();
        moveTo(region.center());
        moveTo(region.bottomRight() + QPoint(1, 1));
        release();
    }
    // Lower-case letters, digits and spaces, typed on a US keyboard; false for anything else.
    bool type(const QString& text)
    {
        static const unsigned letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G,
                                           KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M, KEY_N,
                                           KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U,
                                           KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
        static const unsigned digits[] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4,
                                          KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
        for (const QChar c : text) {
            if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                tap(letters[c.unicode() - 'a']);
            else if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                tap(digits[c.unicode() - '0']);
            else if (c == QLatin1Char(' '))
                tap(KEY_SPACE);
            else
                return false;
        }
        return true;
    }
};

} // namespace desktopinput

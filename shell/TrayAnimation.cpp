#include "shell/TrayAnimation.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr int CornerSize = 32;
constexpr int CaptionHeight = 20;
constexpr int DurationMs = 250;
constexpr int FrameMs = 15;

// The flying caption: a title bar in the palette's highlight colour with the window's icon and
// caption. It never takes focus or input, and the window manager never sees it.
class CaptionBar : public QWidget
{
public:
    CaptionBar(const QString& caption, const QIcon& icon)
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint |
                               Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus),
          caption_(caption), icon_(icon)
    {
        setObjectName(QStringLiteral("CaptionAnimation"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect r = rect();
        const QColor base = palette().color(QPalette::Active, QPalette::Highlight);
        QLinearGradient fill(r.topLeft(), r.topRight());
        fill.setColorAt(0, base.darker(115));
        fill.setColorAt(1, base.lighter(150));
        p.fillRect(r, fill);
        p.setPen(base.darker(170));
        p.drawRect(r.adjusted(0, 0, -1, -1));

        // Icon and text only while there is room for them; near the tray it is just a bar.
        const int inner = r.height() - 4;
        int textLeft = 4;
        if (inner >= 8 && r.width() >= inner + 8 && !icon_.isNull()) {
            icon_.paint(&p, QRect(3, 2, inner, inner));
            textLeft = inner + 7;
        }
        if (r.height() >= 12 && r.width() > textLeft + 12) {
            QFont font = p.font();
            font.setBold(true);
            font.setPixelSize(std::max(8, r.height() * 3 / 5));
            p.setFont(font);
            p.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
            const QRect text = r.adjusted(textLeft, 0, -4, 0);
            const QString shown =
                p.fontMetrics().elidedText(caption_, Qt::ElideRight, text.width());
            // A lone ellipsis says nothing; the bar alone reads better.
            if (shown != QStringLiteral("\u2026"))
                p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, shown);
        }
    }

private:
    QString caption_;
    QIcon icon_;
};

// The caption strip of a rectangle: its top, at most a caption's height.
QRectF captionOf(const QRect& r)
{
    return QRectF(r.left(), r.top(), r.width(), std::min(CaptionHeight, r.height()));
}

QRect between(const QRectF& a, const QRectF& b, double t)
{
    const auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QRectF(QPointF(mix(a.left(), b.left()), mix(a.top(), b.top())),
                  QSizeF(mix(a.width(), b.width()), mix(a.height(), b.height())))
        .toRect();
}

bool haveDisplay()
{
    return qGuiApp && QGuiApplication::platformName() != QLatin1String("offscreen") &&
           QGuiApplication::primaryScreen();
}

} // namespace

std::optional<QRect> trayFallbackRect(const QRect& taskbar, const QSize& screen)
{
    const int w = screen.width();
    const int h = screen.height();
    // Edges in the exclusive sense (left + width), as a screen-edge test needs.
    const int right = taskbar.x() + taskbar.width();
    const int bottom = taskbar.y() + taskbar.height();
    if (taskbar.top() > 0 || taskbar.left() > 0)
        return QRect(w - CornerSize, h - CornerSize, CornerSize, CornerSize);
    if (bottom < h)
        return QRect(w - CornerSize, 0, CornerSize, CornerSize);
    if (right < w)
        return QRect(0, h - CornerSize, CornerSize, CornerSize);
    return std::nullopt;
}

void drawCaptionAnimation(const QRect& from, const QRect& to, const QString& caption,
                          const QIcon& icon)
{
    if (from.isEmpty() || to.isEmpty() || !haveDisplay())
        return;

    const QRectF start = captionOf(from);
    const QRectF end = captionOf(to);
    CaptionBar bar(caption, icon);
    bar.setGeometry(start.toRect());
    bar.show();

    QEventLoop loop;
    QTimer frames;
    frames.setInterval(FrameMs);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&frames, &QTimer::timeout, &loop, [&] {
        const double t = std::min(1.0, static_cast<double>(clock.elapsed()) / DurationMs);
        // Quick start, soft landing.
        const double eased = 1.0 - (1.0 - t) * (1.0 - t);
        bar.setGeometry(between(start, end, eased));
        bar.repaint();
        if (t >= 1.0)
            loop.quit();
    });
    frames.start();
    // The user's clicks and keys wait until the bar has landed.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

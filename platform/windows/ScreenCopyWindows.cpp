#include "platform/windows/Backends.h"

#include <windows.h>

#include <cstring>

// A screen is its part of the device context of the whole desktop.
// BitBlt copies it into a top-down 32-bit section, which is the layout of Format_RGB32.

namespace platform {
namespace {

// The GDI objects of one copy, released in reverse order however the copy ends.
struct ScreenDc
{
    HDC screen = GetDC(nullptr);
    ~ScreenDc()
    {
        if (screen)
            ReleaseDC(nullptr, screen);
    }
};

struct MemoryDc
{
    HDC dc;
    explicit MemoryDc(HDC compatible) : dc(CreateCompatibleDC(compatible)) {}
    ~MemoryDc()
    {
        if (dc)
            DeleteDC(dc);
    }
};

struct Section
{
    HBITMAP bitmap = nullptr;
    void* bits = nullptr;
    ~Section()
    {
        if (bitmap)
            DeleteObject(bitmap);
    }
};

} // namespace

void waitForDisplay()
{
    GdiFlush();
}

bool windows::copyScreen(const QScreen* screen, QImage& picture, QString* reason,
                         const ScreenCopyAbandon*)
{
    // The screen's device context spans every screen, the primary one at 0,0.
    const QRect area = screenPixels(screen);
    if (area.isEmpty())
        return false;
    const ScreenDc desktop;
    if (!desktop.screen)
        return false;
    const MemoryDc memory(desktop.screen);
    if (!memory.dc)
        return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = area.width();
    info.bmiHeader.biHeight = -area.height(); // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    Section section;
    section.bitmap =
        CreateDIBSection(desktop.screen, &info, DIB_RGB_COLORS, &section.bits, nullptr, 0);
    if (!section.bitmap || !section.bits)
        return false;
    const HGDIOBJ previous = SelectObject(memory.dc, section.bitmap);
    // CAPTUREBLT takes layered windows along, as the user sees them.
    const BOOL copied = BitBlt(memory.dc, 0, 0, area.width(), area.height(), desktop.screen,
                               area.x(), area.y(), SRCCOPY | CAPTUREBLT);
    SelectObject(memory.dc, previous);
    if (!copied) {
        if (reason)
            *reason = QStringLiteral("The screen could not be copied.");
        return false;
    }
    GdiFlush();
    QImage copy(area.size(), QImage::Format_RGB32);
    if (copy.isNull())
        return false;
    const auto* source = static_cast<const uchar*>(section.bits);
    const qsizetype rowBytes = qsizetype(area.width()) * 4;
    for (int y = 0; y < area.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(copy.scanLine(y));
        std::memcpy(row, source + y * rowBytes, static_cast<size_t>(rowBytes));
        // GDI leaves the fourth byte undefined; RGB32 wants it opaque.
        for (int x = 0; x < area.width(); ++x)
            row[x] |= 0xff000000u;
    }
    picture = copy;
    return true;
}

} // namespace platform

#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

// Hands out a picture's rows as 24-bit colour (R, G, B bytes), one row at a time, so an
// encoder never holds a second full copy of the picture. The alpha byte of 32-bit pictures
// is dropped, as when a bitmap is converted to 24 bits.
class TrueColourRows
{
public:
    explicit TrueColourRows(const QImage& picture);

    int width() const { return source_.width(); }
    int height() const { return source_.height(); }
    // The row `y` in 24-bit colour; valid until the next call.
    const std::uint8_t* row(int y);

private:
    QImage source_; // shared with the caller's picture unless its format needs converting
    std::vector<std::uint8_t> buffer_;
};

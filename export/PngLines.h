#pragma once

#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// How a picture's rows become PNG scanlines: 8-bit truecolour RGB for pictures of 16 or more
// bits per pixel, a palette image of the picture's own depth for 8-bit and 1-bit indexed ones.
struct PngLayout
{
    int width = 0;
    int height = 0;
    int colourType = 2; // 2 truecolour, 3 palette
    int bitDepth = 8;
    std::vector<std::array<std::uint8_t, 3>> palette;

    // Bytes of one row's pixels, and of the filtered line (the filter-type byte first).
    std::size_t rowBytes() const;
    std::size_t lineBytes() const { return rowBytes() + 1; }
    // How far back the Sub filter looks: one pixel, at least one byte.
    std::size_t filterDistance() const { return colourType == 2 ? 3 : 1; }
};

PngLayout pngLayoutOf(const QImage& picture);

// Writes the rows [first, end) of `picture` as Sub-filtered lines, lineBytes() each, to `out`.
// Reads the picture only through its const interface, so another thread may share it.
void filterLines(const QImage& picture, const PngLayout& layout, int first, int end,
                 std::uint8_t* out);

// The 24-bit colour (R, G, B) pixels of one filtered line; `rgb` holds width * 3 bytes.
void rgbFromLine(const PngLayout& layout, const std::uint8_t* line, std::uint8_t* rgb);

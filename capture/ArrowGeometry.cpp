#include "capture/ArrowGeometry.h"

#include <cfenv>
#include <cmath>
#include <numbers>

namespace {

int nearestEven(float value)
{
    // rint rounds with the current mode; halves go to the even integer only in round-to-nearest.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const float rounded = std::nearbyint(value);
    std::fesetround(saved);
    return static_cast<int>(rounded);
}

} // namespace

std::optional<std::pair<QPoint, QPoint>> arrowHeadEnds(int x1, int y1, int x2, int y2,
                                                       int headAngle, int headLength)
{
    if (x1 == x2 && y1 == y2)
        return std::nullopt;
    constexpr float pi = std::numbers::pi_v<float>;
    const float a = static_cast<float>(headAngle) / 360.0f * 2.0f * pi;
    // Screen y grows downwards: dy is positive when the arrow points up.
    const float dy = static_cast<float>(y1 - y2);
    const float dx = static_cast<float>(x2 - x1);
    const float dist = std::sqrt(dx * dx + dy * dy);
    float theta = std::asin(std::fmin(1.0f, std::fabs(dy) / dist));
    if (dx < 0)
        theta = pi - theta;
    if (dy < 0)
        theta = 2.0f * pi - theta;
    const float length = static_cast<float>(headLength);
    const auto end = [&](float phi) {
        return QPoint(nearestEven(static_cast<float>(x2) - length * std::cos(phi)),
                      nearestEven(static_cast<float>(y2) + length * std::sin(phi)));
    };
    return std::pair{end(theta + a), end(theta - a)};
}

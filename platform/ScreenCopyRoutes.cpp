/*
 * Tries copy routes in order and remembers failures by index, so later copies skip them.
 */
#include "platform/ScreenCopyRoutes.h"

namespace platform {

// failed_ is sized from routes_, since the argument is already moved from; routes_ must stay
// declared first.
ScreenCopyRoutes::ScreenCopyRoutes(std::vector<Route> routes)
    : routes_(std::move(routes)), failed_(routes_.size(), false)
{
}

bool ScreenCopyRoutes::copy(const QScreen* screen, QImage& picture, QString* reason,
                            const ScreenCopyAbandon* abandon)
{
    // Writing i + 1 keeps an empty list from wrapping size() - 1 around.
    for (size_t i = 0; i + 1 < routes_.size(); ++i) {
        if (failed_[i])
            continue;
        if (routes_[i](screen, picture, nullptr, abandon))
            return true;
        failed_[i] = true;
    }
    return !routes_.empty() && routes_.back()(screen, picture, reason, abandon);
}

bool ScreenCopyRoutes::usable(Route route) const
{
    for (size_t i = 0; i + 1 < routes_.size(); ++i) {
        if (routes_[i] == route)
            return !failed_[i];
    }
    return !routes_.empty() && routes_.back() == route;
}

} // namespace platform

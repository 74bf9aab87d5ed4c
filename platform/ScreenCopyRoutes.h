#pragma once

#include <QImage>
#include <QString>

#include "platform/ScreenCopy.h"

#include <vector>

namespace platform {

// The ways a session has to copy its screen, fastest first. A way that fails is left for the
// rest of the run and the next one serves, without a word: what the user must know comes from
// the last way, which is tried every time.
class ScreenCopyRoutes
{
public:
    using Route = bool (*)(const QScreen* screen, QImage& picture, QString* reason,
                           const ScreenCopyAbandon* abandon);

    explicit ScreenCopyRoutes(std::vector<Route> routes);

    bool copy(const QScreen* screen, QImage& picture, QString* reason,
              const ScreenCopyAbandon* abandon = nullptr);
    // False once `route` failed in this run (the last route never counts as failed).
    bool usable(Route route) const;

private:
    std::vector<Route> routes_;
    std::vector<bool> failed_;
};

} // namespace platform

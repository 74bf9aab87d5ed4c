#pragma once

#include "platform/InstanceClaim.h"

namespace platform {

// The claim without a display: a lock in the user's runtime folder, and beside it a socket on
// which the holder takes capture requests from the user's own processes alone.
std::unique_ptr<InstanceClaim> claimInstanceInRuntimeDir(QString* error);

} // namespace platform

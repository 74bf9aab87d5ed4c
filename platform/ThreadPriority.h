#pragma once

namespace platform {

// Lowers the calling thread's scheduling priority, so that work it does in the background
// yields the processor to the user's windows. Best effort: a refusal leaves it as it was.
void lowerCurrentThreadPriority();

} // namespace platform

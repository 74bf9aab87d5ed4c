#pragma once

namespace platform {

// Hands memory the program has freed back to the system, so that the process shrinks to its
// idle size after a large piece of work. The allocator would otherwise keep it for reuse.
void returnFreedMemory();

} // namespace platform

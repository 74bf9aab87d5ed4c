#include "platform/FreedMemory.h"

#include <malloc.h>

namespace platform {

void returnFreedMemory()
{
    // Also trims the arenas of the encoder threads, not only the main heap's top.
    malloc_trim(0);
}

} // namespace platform

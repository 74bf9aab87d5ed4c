#include "platform/KeyboardCues.h"

namespace platform {

// Qt draws the keyboard cues itself on every Linux desktop.
std::unique_ptr<KeyboardCueWatch> watchKeyboardCues()
{
    return nullptr;
}

} // namespace platform

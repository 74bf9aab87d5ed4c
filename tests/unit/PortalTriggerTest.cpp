// The combinations a Wayland desktop's shortcut portal is asked for, written as its triggers.
#include "platform/GlobalHotkeys.h"
#include "platform/wayland/GlobalHotkeysPortal.h"

#include <gtest/gtest.h>

namespace portal_trigger_test {

struct TriggerCase
{
    quint32 modifiers;
    quint32 key;
    const char* trigger;
};

TEST(PortalTrigger, CombinationsAreWrittenAsTheDesktopReadsThem)
{
    using namespace platform;
    const TriggerCase cases[] = {
        {ModAlt, 'S', "ALT+s"},
        {ModControl | ModShift, 0x74, "CTRL+SHIFT+F5"},
        {ModShift | ModControl | ModAlt, '7', "CTRL+ALT+SHIFT+7"},
        {0, 0x2C, "Print"},
        {ModAlt, 0x20, "ALT+space"},
        {ModControl, 0x63, "CTRL+KP_3"},
        {ModControl, 0xDC, "CTRL+backslash"},
        {ModAlt, 0x2E, "ALT+Delete"},
        {ModAlt, 0x87, "ALT+F24"},
        // No name, no trigger: nothing is bound.
        {ModAlt, 0, ""},
        {ModAlt, 0xFF, ""},
    };
    for (const TriggerCase& c : cases)
        EXPECT_EQ(portalTrigger(c.modifiers, c.key).toStdString(), c.trigger)
            << c.modifiers << " " << c.key;
}

} // namespace portal_trigger_test

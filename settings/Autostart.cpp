#include "settings/Autostart.h"

void SetAutostart(const QString&, bool, const QString&) {}

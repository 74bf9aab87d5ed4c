#pragma once

#include <QString>

// Writes (on) or deletes (off) the login entry `name` that starts this program as
// "\"<program path>\"" + suffix. A refused write throws Failure("Failed to set data for '<name>'");
// a failed or needless delete is ignored.
void SetAutostart(const QString& name, bool on, const QString& suffix);

#pragma once

#include "shell/Failure.h"

#include <QString>

// No correct login entry can be written for this program (its path cannot be said in one).
class AutostartUnfit : public Failure
{
public:
    using Failure::Failure;
};

// Writes (on) or deletes (off) the login entry `name` that starts this program with the
// arguments of `suffix` (split at blanks). A refused write throws
// Failure("Failed to set data for '<name>'"); a path that no entry can carry throws
// AutostartUnfit; a failed or needless delete is ignored.
void SetAutostart(const QString& name, bool on, const QString& suffix);

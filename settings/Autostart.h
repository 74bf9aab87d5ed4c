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
// arguments of `suffix` (split at blanks). A refused write or delete throws a Failure that
// names the entry's file and the system's reason; a path that no entry can carry throws
// AutostartUnfit; deleting a missing entry is no failure.
void SetAutostart(const QString& name, bool on, const QString& suffix);

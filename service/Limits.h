#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "service/Accounts.h"
#include "service/Settings.h"
#include "service/Store.h"

namespace service {

class Clock;

// What a client may do how often: password checks and sign-ups, counted in the store so that
// every instance of the service counts the same. The endpoints ask here before the work.
class Limits
{
public:
    Limits(const Settings& settings, Store& store, const Clock& clock);

    enum class Check { Right, Wrong, Limited };
    // Whether the account's password (as its digest) is right; counts failures per address and
    // per login, and says Limited when either has had too many.
    Check checkAccount(const std::string& login, const std::string& digest,
                       const std::string& address);
    // The slow hash of a new password's digest.
    std::string hashPassword(const std::string& digest);

    // 0 when the address may sign up now, else the seconds until it may; a sign-up let through
    // is counted.
    std::int64_t takeSignUp(const std::string& address);

    // How far back the counted attempts matter: older ones may be swept.
    std::chrono::seconds window() const;

private:
    const Settings& settings_;
    Store& store_;
    const Clock& clock_;
    DigestHasher hasher_;
    AttemptLimiter failuresByAddress_;
    AttemptLimiter failuresByLogin_;
    AttemptLimiter signUps_;
};

} // namespace service

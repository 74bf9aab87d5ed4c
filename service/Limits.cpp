#include "service/Limits.h"

#include <algorithm>

#include "service/Endpoint.h"
#include "service/Logins.h"

namespace service {

Limits::Limits(const Settings& settings, Store& store, const Clock& clock)
    : settings_(settings), store_(store), clock_(clock),
      failuresByAddress_(store, "login-by-address", settings.loginFailures, settings.loginWindow),
      failuresByLogin_(store, "login-by-login", settings.loginFailures, settings.loginWindow),
      signUps_(store, "sign-up", settings.signUpsPerAddress, settings.signUpWindow)
{
}

Limits::Check Limits::checkAccount(const std::string& login, const std::string& digest,
                                   const std::string& address)
{
    const std::int64_t now = clock_.now();
    // A login longer than any can be is neither looked up nor counted (nor kept as a key).
    const bool mayExist = loginMayExist(login);
    if (failuresByAddress_.blocked(address, now) ||
        (mayExist && failuresByLogin_.blocked(login, now)))
        return Check::Limited;
    const auto stored = mayExist ? store_.accountHash(login) : std::nullopt;
    if (hasher_.verifyIfKnown(stored, digest))
        return Check::Right;
    failuresByAddress_.record(address, now);
    if (mayExist)
        failuresByLogin_.record(login, now);
    return Check::Wrong;
}

std::string Limits::hashPassword(const std::string& digest)
{
    return hasher_.hash(digest);
}

std::int64_t Limits::takeSignUp(const std::string& address)
{
    const std::int64_t now = clock_.now();
    if (signUps_.blocked(address, now))
        return signUps_.retryAfter(address, now);
    signUps_.record(address, now);
    return 0;
}

std::chrono::seconds Limits::window() const
{
    return std::max(settings_.loginWindow, settings_.signUpWindow);
}

} // namespace service

#include "service/Limits.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include "service/Endpoint.h"
#include "service/Logins.h"
#include "service/SecurityLog.h"
#include "service/Text.h"

namespace service {
namespace {

constexpr const char* ByAddress = "login-by-address";
constexpr const char* ByLogin = "login-by-login";
// Failures of an account from one of its known addresses, counted for that pair alone.
constexpr const char* ByPair = "login-by-pair";
// An address that gave the account's right password, recorded with the time it stops
// counting: a time ahead, which the sweep of older attempts leaves alone.
constexpr const char* Known = "known-address";

} // namespace

std::string addressKey(const std::string& address)
{
    boost::system::error_code error;
    const auto parsed = boost::asio::ip::make_address(address, error);
    if (error || !parsed.is_v6())
        return address;
    if (parsed.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6())
            .to_string();
    auto bytes = parsed.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

Limits::Limits(const Settings& settings, Store& store, const Clock& clock)
    : settings_(settings), store_(store), clock_(clock),
      signUps_(store, "sign-up", settings.signUpsPerAddress, settings.signUpWindow),
      hashing_(2) // DigestHasher runs two at once
{
}

Limits::~Limits()
{
    hashing_.join();
}

std::int64_t Limits::waitAfterFailures(std::string_view kind, const std::string& key,
                                       std::int64_t now)
{
    const unsigned free = settings_.loginFailures;
    // Beyond 30 more the delay is long past its ceiling.
    const auto times =
        store_.latestAttempts(kind, key, now - settings_.loginWindow.count(), free + 30);
    if (times.size() < free)
        return 0;
    const auto doublings = static_cast<unsigned>(times.size() - free);
    const std::int64_t delay = std::min<std::int64_t>(
        settings_.loginDelayMax.count(), settings_.loginDelay.count() << std::min(doublings, 30u));
    return std::max<std::int64_t>(0, times.front() + delay - now);
}

bool Limits::knownAddress(const std::string& pair, std::int64_t now)
{
    return !store_.latestAttempts(Known, pair, now, 1).empty();
}

void Limits::remember(const std::string& pair, std::int64_t now)
{
    // One record a day is enough to keep the address known.
    const std::int64_t lapses = now + settings_.knownAddressLifetime.count();
    if (store_.latestAttempts(Known, pair, lapses - 86400, 1).empty())
        store_.recordAttempt(Known, pair, lapses);
}

bool Limits::admit(const std::string& address, const std::string& login)
{
    std::lock_guard lock(lock_);
    unsigned& byAddress = waitingByAddress_[address];
    unsigned& byLogin = waitingByLogin_[login];
    if (waiting_ >= settings_.passwordChecks || byAddress >= settings_.passwordChecksPerAddress ||
        byLogin >= settings_.passwordChecksPerAccount) {
        if (byAddress == 0)
            waitingByAddress_.erase(address);
        if (byLogin == 0)
            waitingByLogin_.erase(login);
        return false;
    }
    ++waiting_;
    ++byAddress;
    ++byLogin;
    return true;
}

void Limits::release(const std::string& address, const std::string& login)
{
    std::lock_guard lock(lock_);
    --waiting_;
    if (auto it = waitingByAddress_.find(address);
        it != waitingByAddress_.end() && --it->second == 0)
        waitingByAddress_.erase(it);
    if (auto it = waitingByLogin_.find(login); it != waitingByLogin_.end() && --it->second == 0)
        waitingByLogin_.erase(it);
}

void Limits::checkAccount(const std::string& login, const std::string& digest,
                          const std::string& address, const Later& later,
                          std::function<void(Check)> then)
{
    const std::int64_t now = clock_.now();
    // A login longer than any can be names no account: it is neither looked up nor counted
    // (nor kept as a key), only its address is.
    const bool mayExist = loginMayExist(login);
    const std::string key = addressKey(address);
    const std::string pair = mayExist ? login + '\n' + key : std::string();
    const bool known = mayExist && knownAddress(pair, now);
    const std::int64_t wait = known
                                  ? waitAfterFailures(ByPair, pair, now)
                                  : std::max(waitAfterFailures(ByAddress, key, now),
                                             mayExist ? waitAfterFailures(ByLogin, login, now) : 0);
    // Not logged: a try held back costs nothing, and a line for each would let a client fill
    // the journal at its own pace. The failure that starts a wait says so.
    if (wait > 0)
        return then(Check::Limited);
    // Logins that cannot exist share the one empty key for the checks waiting per account.
    const std::string counted = mayExist ? login : std::string();
    auto failed = [this, known, key, counted, pair, address] {
        const std::int64_t at = clock_.now();
        std::int64_t next = 0;
        if (known) {
            store_.recordAttempt(ByPair, pair, at);
            next = waitAfterFailures(ByPair, pair, at);
        } else {
            store_.recordAttempt(ByAddress, key, at);
            if (!counted.empty())
                store_.recordAttempt(ByLogin, counted, at);
            next = std::max(waitAfterFailures(ByAddress, key, at),
                            counted.empty() ? 0 : waitAfterFailures(ByLogin, counted, at));
        }
        securityEvent("wrong password", address, counted,
                      next > 0 ? "the next try waits " + std::to_string(next) + " s" : "");
    };
    // An unknown login costs the same hash as a known one, so that the time taken tells
    // neither apart.
    auto stored = mayExist ? store_.accountHash(login) : std::nullopt;
    if (!admit(key, counted)) {
        securityEvent("password check refused: too many waiting", address, counted);
        return then(Check::Busy);
    }
    auto right = std::make_shared<bool>(false);
    hashOffWorkers(
        key, counted, later,
        [this, right, stored = std::move(stored), digest] {
            *right = hasher_.verifyIfKnown(stored, digest);
        },
        [this, right, pair, failed, then = std::move(then)] {
            if (*right)
                remember(pair, clock_.now());
            else
                failed();
            then(*right ? Check::Right : Check::Wrong);
        });
}

void Limits::hashNewPassword(const std::string& login, const std::string& digest,
                             const std::string& address, const Later& later,
                             std::function<void(std::optional<std::string>)> then)
{
    const std::string key = addressKey(address);
    if (!admit(key, login)) {
        securityEvent("sign-up refused: too many waiting", address, login);
        return then(std::nullopt);
    }
    auto hash = std::make_shared<std::string>();
    hashOffWorkers(
        key, login, later, [this, hash, digest] { *hash = hasher_.hash(digest); },
        [hash, then = std::move(then)] { then(std::move(*hash)); });
}

void Limits::hashOffWorkers(const std::string& address, const std::string& login,
                            const Later& later, std::function<void()> hash,
                            std::function<void()> then)
{
    boost::asio::post(hashing_, [this, address, login, later, hash = std::move(hash),
                                 then = std::move(then)]() mutable {
        // A throw out of here would end the service; it goes back to the request instead.
        std::exception_ptr error;
        try {
            hash();
        } catch (...) {
            error = std::current_exception();
        }
        release(address, login);
        later([error, then = std::move(then)] {
            if (error)
                std::rethrow_exception(error);
            then();
        });
    });
}

std::int64_t Limits::takeSignUp(const std::string& address)
{
    const std::int64_t now = clock_.now();
    const std::string key = addressKey(address);
    if (signUps_.blocked(key, now))
        return signUps_.retryAfter(key, now);
    signUps_.record(key, now);
    return 0;
}

std::string Limits::takeAnonymous(const std::string& address, std::uint64_t bytes)
{
    auto refused = [&](const char* why, std::string text) {
        securityEvent("picture without an account refused", address, {}, why);
        return text;
    };
    if (!settings_.anonymousUploads)
        return refused(
            "they are off",
            "Error: This service keeps pictures for its accounts only; please enter your "
            "login and password in Vantelo's options.");
    const std::int64_t now = clock_.now();
    std::lock_guard lock(anonymousLock_);
    auto& times = anonymousByAddress_[addressKey(address)];
    while (!times.empty() && times.front() <= now - settings_.anonymousWindow.count())
        times.pop_front();
    if (settings_.anonymousPerAddress > 0 && times.size() >= settings_.anonymousPerAddress)
        return refused("rate per address", "Error: Too many pictures without an account from "
                                           "your address; please try again later, or use an "
                                           "account.");
    if (settings_.anonymousQuota > 0) {
        // Other instances store pictures too: what the store holds is read again now and then.
        if (!anonymousRead_ || now - *anonymousRead_ >= 10 || now < *anonymousRead_) {
            anonymousBytes_ = store_.anonymousBytes();
            anonymousRead_ = now;
        }
        if (static_cast<std::uint64_t>(anonymousBytes_) + bytes > settings_.anonymousQuota)
            return refused("quota", "Error: The service keeps no more pictures without an "
                                    "account just now; please try again later, or use an "
                                    "account.");
        anonymousBytes_ += static_cast<std::int64_t>(bytes);
    }
    times.push_back(now);
    return {};
}

void Limits::sweep()
{
    const std::int64_t now = clock_.now();
    std::lock_guard lock(anonymousLock_);
    for (auto it = anonymousByAddress_.begin(); it != anonymousByAddress_.end();)
        it = it->second.empty() || it->second.back() <= now - settings_.anonymousWindow.count()
                 ? anonymousByAddress_.erase(it)
                 : std::next(it);
    anonymousRead_.reset();
}

namespace {

// A pair's key as the operator reads it.
std::string shownKey(const std::string& key)
{
    const auto newline = key.find('\n');
    return newline == std::string::npos ? escapedForLog(key)
                                        : escapedForLog(key.substr(0, newline)) + " at " +
                                              escapedForLog(key.substr(newline + 1));
}

} // namespace

std::vector<std::string> Limits::list(Store& store)
{
    std::vector<std::string> lines;
    for (const AttemptCount& a : store.attemptCounts()) {
        if (a.kind == Known)
            lines.push_back("known address: " + shownKey(a.key) + " until " +
                            utcTime(a.latest, "%Y-%m-%d %H:%M:%S UTC"));
        else
            lines.push_back(a.kind + ": " + shownKey(a.key) + ": " + std::to_string(a.count) +
                            ", the latest " + utcTime(a.latest, "%Y-%m-%d %H:%M:%S UTC"));
    }
    return lines;
}

int Limits::lift(Store& store, const std::string& what)
{
    int lifted = 0;
    for (const AttemptCount& a : store.attemptCounts()) {
        if (a.kind == Known)
            continue;
        const auto newline = a.key.find('\n');
        const bool matches =
            a.key == what || (newline != std::string::npos && (a.key.substr(0, newline) == what ||
                                                               a.key.substr(newline + 1) == what));
        if (matches)
            lifted += store.removeAttempts(a.kind, a.key);
    }
    return lifted;
}

std::chrono::seconds Limits::window() const
{
    return std::max(settings_.loginWindow, settings_.signUpWindow);
}

} // namespace service

#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "service/Accounts.h"
#include "service/Settings.h"
#include "service/Store.h"

namespace service {

class Clock;

// Runs a step of a request on the service's workers.
using Later = std::function<void(std::function<void()>)>;

// The key an address is counted under: an IPv6 address by its /64, which one client holds
// whole; any other address as it stands.
std::string addressKey(const std::string& address);

// What a client may do how often: password checks and sign-ups, counted in the store so that
// every instance of the service counts the same. The endpoints ask here before the work.
//
// Wrong passwords slow the guesser down, per address and per login: after `loginFailures` in
// the window each further try must wait a delay that doubles with every failure. An address
// that gave the account's right password before is the owner's proof: for that account it
// counts only its own failures, so a guesser elsewhere never locks the owner out.
//
// The slow hash runs on a small pool of its own, so that a queue of password checks never
// holds the workers that answer pictures; how many checks wait there is bounded in all, per
// address and per account.
class Limits
{
public:
    Limits(const Settings& settings, Store& store, const Clock& clock);
    ~Limits();

    enum class Check {
        Right,
        Wrong,
        Limited, // too many wrong passwords lately: not checked
        Busy,    // too many checks waiting: not checked
    };
    // Whether the account's password (as its digest) is right; `then` gets the answer, on the
    // caller's thread when it comes at once, else by way of `later`.
    void checkAccount(const std::string& login, const std::string& digest,
                      const std::string& address, const Later& later,
                      std::function<void(Check)> then);
    // The slow hash of a new account's password (as its digest), on the same threads as the
    // checks and under their bounds, `login` counting as the account: `then` gets the hash by
    // way of `later`, or nullopt at once when too many wait.
    void hashNewPassword(const std::string& login, const std::string& digest,
                         const std::string& address, const Later& later,
                         std::function<void(std::optional<std::string>)> then);

    // 0 when the address may sign up now, else the seconds until it may; a sign-up let through
    // is counted.
    std::int64_t takeSignUp(const std::string& address);

    // How far back the counted attempts matter: older ones may be swept.
    std::chrono::seconds window() const;

    // Whether a picture of `bytes` may be kept without an account, from the address: empty
    // when it may (and then it is counted), else the Error the program shows. The count per
    // address is this instance's; the bytes kept are the store's, read every few seconds.
    std::string takeAnonymous(const std::string& address, std::uint64_t bytes);
    // Forgets the counts that left their window; the bytes kept are read again.
    void sweep();

    // For the operator's commands: a line for each address, login or pair the limits count in
    // the store, and the lifting of every count of one (an address, a login).
    static std::vector<std::string> list(Store& store);
    static int lift(Store& store, const std::string& what);

private:
    // Seconds until the key may try again after its failures; 0: now.
    std::int64_t waitAfterFailures(std::string_view kind, const std::string& key, std::int64_t now);
    bool knownAddress(const std::string& pair, std::int64_t now);
    void remember(const std::string& pair, std::int64_t now);
    bool admit(const std::string& address, const std::string& login);
    void release(const std::string& address, const std::string& login);
    // Runs `hash` on the password threads for a hash admitted for the address and login, then
    // `then` by way of `later`; what `hash` throws is thrown there instead, where the request
    // answers it.
    void hashOffWorkers(const std::string& address, const std::string& login, const Later& later,
                        std::function<void()> hash, std::function<void()> then);

    const Settings& settings_;
    Store& store_;
    const Clock& clock_;
    DigestHasher hasher_;
    AttemptLimiter signUps_;
    boost::asio::thread_pool hashing_;
    std::mutex lock_;
    unsigned waiting_ = 0;
    std::map<std::string, unsigned> waitingByAddress_;
    std::map<std::string, unsigned> waitingByLogin_;
    std::mutex anonymousLock_;
    std::map<std::string, std::deque<std::int64_t>> anonymousByAddress_;
    std::int64_t anonymousBytes_ = 0; // as the store said, with this instance's since
    std::optional<std::int64_t> anonymousRead_;
};

} // namespace service

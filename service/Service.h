#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "service/Accounts.h"
#include "service/Reply.h"
#include "service/Settings.h"
#include "service/Store.h"
#include "service/pages/Pages.h"

namespace service {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// The wall clock, moved by a test run's clock file (Settings::testClockFile, only with --test).
class Clock
{
public:
    explicit Clock(std::string offsetFile) : offsetFile_(std::move(offsetFile)) {}
    std::int64_t now() const;

private:
    std::string offsetFile_;
};

// What the service answers, request by request; safe to call from several threads.
class Service
{
public:
    Service(const Settings& settings, Store& store, const Clock& clock);

    // `address` is the client's (after a trusted proxy's X-Real-IP).
    Reply handle(const Request& request, const std::string& address);
    // The answer to a body over the limit, by the path it was sent to.
    Reply tooLarge(const std::string& target) const;

    // Removes the anonymous pictures that expired.
    int sweep();

private:
    Reply route(const Request& request, const std::string& address, const std::string& path,
                const std::string& query);
    std::string pictureName();
    Reply upload(const Request& request, const std::string& address);
    Reply loginCheck(const Request& request, const std::string& address);
    Reply picture(const Request& request, const std::string& name);
    Reply userPage(const Request& request, const std::string& login, const std::string& query,
                   const std::string& address);
    Reply signUp(const Request& request, const std::string& address);
    Reply lostPassword() const;
    Reply home() const;
    Reply notFound() const;

    // Whether the account's password (as its digest) is right; counts failures per address and
    // per login. `limited` is set when either has had too many.
    bool checkAccount(const std::string& login, const std::string& digest,
                      const std::string& address, bool* limited);

    Reply page(int status, const std::string& title, const std::string& body) const;
    Reply plain(const std::string& text) const; // the program's answers: status 200
    std::string formCookie(const Request& request, Reply& reply) const;
    std::string lifetimeText() const;

    const Settings& settings_;
    Store& store_;
    const Clock& clock_;
    std::string baseUrl_;
    std::string cookiePath_;
    DigestHasher hasher_;
    AttemptLimiter failuresByAddress_;
    AttemptLimiter failuresByLogin_;
    AttemptLimiter signUps_;
    Sessions sessions_;
    FormTokens tokens_;
    Pages pages_; // user/, p/, t/ and the pages' files
    std::atomic<std::uint64_t> namesGiven_{0};
};

} // namespace service

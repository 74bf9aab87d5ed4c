#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "service/Store.h"

namespace service {

// The slow, salted hash (argon2id) of the digest the program sends; the digest itself is
// never kept. At most two hashes run at once: each takes 64 MiB for its moment.
class DigestHasher
{
public:
    std::string hash(std::string_view digest);
    bool verify(const std::string& stored, std::string_view digest);
    // verify() for a login that may have no hash: without one, the same work is done against
    // a hash of nothing anyone knows, so that the time taken does not tell whether it exists.
    bool verifyIfKnown(const std::optional<std::string>& stored, std::string_view digest);

private:
    std::counting_semaphore<2> running_{2};
    std::once_flag dummyMade_;
    std::string dummy_;
};

// Counts events of a kind per key (an address, a login) in a sliding window, in the store, so
// that every instance of the service counts the same.
class AttemptLimiter
{
public:
    AttemptLimiter(Store& store, std::string kind, unsigned limit, std::chrono::seconds window)
        : store_(store), kind_(std::move(kind)), limit_(limit), window_(window)
    {
    }
    // Whether the key has reached its limit at `now`.
    bool blocked(const std::string& key, std::int64_t now);
    void record(const std::string& key, std::int64_t now);
    // Seconds until the key's oldest counted event leaves the window.
    std::int64_t retryAfter(const std::string& key, std::int64_t now);

private:
    Store& store_;
    std::string kind_;
    unsigned limit_;
    std::chrono::seconds window_;
};

// Signed-in browsers: a random token in an HttpOnly, SameSite=Strict cookie names a login. The
// store keeps only the token's hash, so that reading the store signs nobody in.
class Sessions
{
public:
    explicit Sessions(Store& store) : store_(store) {}
    std::string open(const std::string& login, std::int64_t now);
    std::optional<std::string> login(const std::string& token, std::int64_t now);
    void close(const std::string& token);

private:
    static constexpr std::int64_t Lifetime = 12 * 3600;
    Store& store_;
};

// A random name of `bytes` bytes in URL-safe Base64 without padding.
std::string randomToken(std::size_t bytes);

// Tokens bound to a cookie by the store's form key, for the forms' CSRF fields: a token one
// instance gave is good at every other.
class FormTokens
{
public:
    explicit FormTokens(const std::string& key);
    std::string tokenFor(std::string_view purpose, std::string_view cookie) const;
    bool check(std::string_view purpose, std::string_view cookie, std::string_view token) const;

private:
    unsigned char key_[32];
};

} // namespace service

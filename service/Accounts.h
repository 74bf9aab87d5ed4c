#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

namespace service {

// The slow, salted hash (argon2id) of the digest the program sends; the digest itself is
// never kept. At most two hashes run at once: each takes 64 MiB for its moment.
class DigestHasher
{
public:
    std::string hash(std::string_view digest);
    bool verify(const std::string& stored, std::string_view digest);

private:
    std::counting_semaphore<2> running_{2};
};

// Counts events per key (an address, a login) in a sliding window.
class AttemptLimiter
{
public:
    AttemptLimiter(unsigned limit, std::chrono::seconds window) : limit_(limit), window_(window) {}
    // Whether the key has reached its limit at `now`.
    bool blocked(const std::string& key, std::int64_t now);
    void record(const std::string& key, std::int64_t now);
    // Seconds until the key's oldest counted event leaves the window.
    std::int64_t retryAfter(const std::string& key, std::int64_t now);

private:
    void prune(std::int64_t now);

    unsigned limit_;
    std::chrono::seconds window_;
    std::mutex lock_;
    std::map<std::string, std::deque<std::int64_t>> events_;
    std::int64_t lastPrune_ = 0;
};

// Signed-in browsers: a random token in an HttpOnly, SameSite=Strict cookie names a login.
class Sessions
{
public:
    std::string open(const std::string& login, std::int64_t now);
    std::optional<std::string> login(const std::string& token, std::int64_t now);
    void close(const std::string& token);

private:
    static constexpr std::int64_t Lifetime = 12 * 3600;
    std::mutex lock_;
    std::map<std::string, std::pair<std::string, std::int64_t>> sessions_;
};

// A random name of `bytes` bytes in URL-safe Base64 without padding.
std::string randomToken(std::size_t bytes);

// Tokens bound to a cookie by a key of the running service, for the forms' CSRF fields.
class FormTokens
{
public:
    FormTokens();
    std::string tokenFor(std::string_view purpose, std::string_view cookie) const;
    bool check(std::string_view purpose, std::string_view cookie, std::string_view token) const;

private:
    unsigned char key_[32];
};

} // namespace service

#include "service/Accounts.h"

#include <stdexcept>

#include <sodium.h>

namespace service {

std::string DigestHasher::hash(std::string_view digest)
{
    running_.acquire();
    char out[crypto_pwhash_STRBYTES];
    const int rc =
        crypto_pwhash_str(out, digest.data(), digest.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE);
    running_.release();
    if (rc != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return out;
}

bool DigestHasher::verify(const std::string& stored, std::string_view digest)
{
    running_.acquire();
    const bool ok = crypto_pwhash_str_verify(stored.c_str(), digest.data(), digest.size()) == 0;
    running_.release();
    return ok;
}

void AttemptLimiter::prune(std::int64_t now)
{
    if (now - lastPrune_ < 60)
        return;
    lastPrune_ = now;
    for (auto it = events_.begin(); it != events_.end();) {
        while (!it->second.empty() && it->second.front() <= now - window_.count())
            it->second.pop_front();
        it = it->second.empty() ? events_.erase(it) : std::next(it);
    }
}

bool AttemptLimiter::blocked(const std::string& key, std::int64_t now)
{
    std::lock_guard lock(lock_);
    prune(now);
    auto it = events_.find(key);
    if (it == events_.end())
        return false;
    auto& times = it->second;
    while (!times.empty() && times.front() <= now - window_.count())
        times.pop_front();
    return times.size() >= limit_;
}

void AttemptLimiter::record(const std::string& key, std::int64_t now)
{
    std::lock_guard lock(lock_);
    auto& times = events_[key];
    times.push_back(now);
    // Only the latest `limit_` events can matter.
    while (times.size() > limit_)
        times.pop_front();
}

std::int64_t AttemptLimiter::retryAfter(const std::string& key, std::int64_t now)
{
    std::lock_guard lock(lock_);
    auto it = events_.find(key);
    if (it == events_.end() || it->second.empty())
        return 0;
    return std::max<std::int64_t>(1, it->second.front() + window_.count() - now);
}

std::string randomToken(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                    '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                      raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    return out;
}

std::string Sessions::open(const std::string& login, std::int64_t now)
{
    std::string token = randomToken(32);
    std::lock_guard lock(lock_);
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = it->second.second <= now ? sessions_.erase(it) : std::next(it);
    sessions_[token] = {login, now + Lifetime};
    return token;
}

std::optional<std::string> Sessions::login(const std::string& token, std::int64_t now)
{
    std::lock_guard lock(lock_);
    auto it = sessions_.find(token);
    if (it == sessions_.end() || it->second.second <= now)
        return std::nullopt;
    return it->second.first;
}

void Sessions::close(const std::string& token)
{
    std::lock_guard lock(lock_);
    sessions_.erase(token);
}

FormTokens::FormTokens()
{
    crypto_generichash_keygen(key_);
}

std::string FormTokens::tokenFor(std::string_view purpose, std::string_view cookie) const
{
    const std::string message = std::string(purpose) + '\n' + std::string(cookie);
    unsigned char mac[32];
    crypto_generichash(mac, sizeof mac, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key_, sizeof key_);
    char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(out, sizeof out, mac, sizeof mac, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return out;
}

bool FormTokens::check(std::string_view purpose, std::string_view cookie,
                       std::string_view token) const
{
    if (cookie.empty())
        return false;
    const std::string expected = tokenFor(purpose, cookie);
    return token.size() == expected.size() &&
           sodium_memcmp(token.data(), expected.data(), expected.size()) == 0;
}

} // namespace service

/*
 * Turns passwords, session tokens and form fields into values that can be stored or checked
 * without keeping the secret itself. Attempts and sessions go through the store, while the form
 * key and the limit on parallel hashes live in their objects. The caller passes in the time in
 * seconds, so windows and expiry follow that clock.
 */
#include "service/Accounts.h"

#include <algorithm>
#include <stdexcept>

#include <sodium.h>

namespace service {

std::string DigestHasher::hash(std::string_view digest)
{
    // Waits while two hashes are running; hash() and verify() draw on the same two slots.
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

bool DigestHasher::verifyIfKnown(const std::optional<std::string>& stored, std::string_view digest)
{
    if (stored)
        return verify(*stored, digest);
    // Made once, at the first login without a hash; hash() gives its slot back before verify()
    // takes one. The result of verify() is dropped, so the answer is false even on a match.
    std::call_once(dummyMade_, [this] { dummy_ = hash(randomToken(32)); });
    verify(dummy_, digest);
    return false;
}

bool AttemptLimiter::blocked(const std::string& key, std::int64_t now)
{
    return store_.latestAttempts(kind_, key, now - window_.count(), limit_).size() >= limit_;
}

void AttemptLimiter::record(const std::string& key, std::int64_t now)
{
    store_.recordAttempt(kind_, key, now);
}

std::int64_t AttemptLimiter::retryAfter(const std::string& key, std::int64_t now)
{
    const auto times = store_.latestAttempts(kind_, key, now - window_.count(), limit_);
    if (times.empty())
        return 0;
    // back() is taken as the oldest attempt, so the store has to list the newest first. With a
    // window of 600, an oldest attempt at 1000 and now at 1300, this gives 300.
    return std::max<std::int64_t>(1, times.back() + window_.count() - now);
}

std::string randomToken(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                    '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                      raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // The encoded length counts a closing NUL: 32 bytes start as 44 characters and are cut to 43.
    out.resize(out.find('\0'));
    return out;
}

namespace {

// Without a salt the same token gives the same 64 hex digits, so a session can be looked up by
// them.
std::string tokenHash(const std::string& token)
{
    unsigned char hash[32];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    char hex[2 * sizeof hash + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

} // namespace

std::string Sessions::open(const std::string& login, std::int64_t now)
{
    std::string token = randomToken(32);
    store_.openSession(tokenHash(token), login, now + Lifetime);
    return token;
}

std::optional<std::string> Sessions::login(const std::string& token, std::int64_t now)
{
    if (token.empty())
        return std::nullopt;
    return store_.sessionLogin(tokenHash(token), now);
}

void Sessions::close(const std::string& token)
{
    if (!token.empty())
        store_.closeSession(tokenHash(token));
}

FormTokens::FormTokens(const std::string& key)
{
    if (key.size() != sizeof key_)
        throw std::runtime_error("the form key has the wrong size");
    std::copy(key.begin(), key.end(), key_);
}
std::string FormTokens::tokenFor(std::string_view purpose, std::string_view cookie) const
{
    // The newline keeps the parts apart: purpose ab with cookie c differs from purpose a with
    // cookie bc. A purpose must not hold a newline itself.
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
    // The sizes are compared first because sodium_memcmp reads expected.size() bytes from both
    // sides.
    return token.size() == expected.size() &&
           sodium_memcmp(token.data(), expected.data(), expected.size()) == 0;
}

} // namespace service

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// No login is longer: 32 characters of at most four bytes each. A longer one names no account
// and is never looked up, counted or kept.
inline constexpr std::size_t MaxLoginBytes = 128;

inline bool loginMayExist(std::string_view login)
{
    return !login.empty() && login.size() <= MaxLoginBytes;
}

// Why `login` cannot be a new account's, in words for the person who chose it; empty when it
// can. Beyond isSaneLogin: NFKC leaves it as it is (full-width and other compatibility forms
// are refused, never folded, so that what was typed is the login); no default-ignorable
// character (Hangul fillers, joiners); one script, or Latin with the Chinese, Japanese or
// Korean ones, and one set of digits (the highly restrictive level of Unicode's security
// mechanisms); and its skeleton, case folded, is no `existing` login's. Existing accounts keep
// their logins; the rules are only for new ones.
std::string newLoginProblem(std::string_view login, const std::vector<std::string>& existing);

} // namespace service

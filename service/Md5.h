#pragma once

#include <string>
#include <string_view>

namespace service {

// MD5 (RFC 1321) as 32 upper-case hexadecimal digits: the digest the program sends for a
// password, which the service forms itself for a password typed into one of its pages.
std::string md5UpperHex(std::string_view bytes);

} // namespace service

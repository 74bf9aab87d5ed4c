#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace service {

// Outside text for an HTML page or attribute: & < > " ' escaped. Text that is not UTF-8
// (a comment in the sender's 8-bit code page) is read as Latin-1 first.
std::string html(std::string_view text);
// Bytes as valid UTF-8: themselves when they are, else each byte as a Latin-1 character.
std::string asUtf8(std::string_view bytes);
bool isUtf8(std::string_view bytes);

// Percent-decoding of a path segment or form value (`plus` turns '+' into a space).
std::string percentDecode(std::string_view text, bool plus);
// A path segment's percent-encoding (all but unreserved characters).
std::string percentEncode(std::string_view text);
// The fields of an application/x-www-form-urlencoded body or query; the first of a name wins.
std::map<std::string, std::string> formFields(std::string_view body);

// The bytes whose digest the program sends for a typed password: its Latin-1 bytes when every
// character fits Latin-1, else its UTF-8 bytes (text that is not UTF-8 is taken as it is).
std::string passwordBytes(std::string_view utf8);

// The page number a query asks for: 1 when it asks for none or nonsense, and never so large
// that the page's first picture would lie past the largest count there can be.
int pageNumber(std::string_view text, int pageSize);

// Whether a login is one the service gives out: 2 to 32 characters, ASCII letters, digits,
// '.', '_' and '-', or letters beyond ASCII; no spaces, controls or invisible characters.
bool isSaneLogin(std::string_view utf8);

// A time (Unix seconds) in UTC, in strftime's `format`.
std::string utcTime(std::int64_t t, const char* format);

} // namespace service

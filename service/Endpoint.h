#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "service/Accounts.h"
#include "service/Multipart.h"
#include "service/Reply.h"
#include "service/Settings.h"
#include "service/Store.h"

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

class Limits;

// What every endpoint shares: the settings, the store, the clock and the limits.
struct Context
{
    Context(const Settings& settings, Store& store, const Clock& clock, Limits& limits);

    const Settings& settings;
    Store& store;
    const Clock& clock;
    Limits& limits;
    std::string baseUrl;
    std::string cookiePath; // the base address's path, also behind a proxy with a prefix
    Sessions sessions;
    FormTokens tokens;

    // An HTML page of the service's own look.
    Reply page(int status, const std::string& title, const std::string& body) const;
    Reply notFound() const;
};

// The program's answers: status 200, plain text.
Reply plain(const std::string& text);

extern const char* const UnavailableText;
extern const char* const SessionCookie;
extern const char* const FormCookie;

std::string field(const Request& request, boost::beast::http::field name);
// A cookie's value from the Cookie header, or empty.
std::string cookie(const Request& request, std::string_view name);
std::string partText(const std::vector<FormPart>& parts, std::string_view name);
bool validPictureName(const std::string& name);

// A time in UTC, as HTTP writes it.
std::string httpDate(std::int64_t t);

} // namespace service

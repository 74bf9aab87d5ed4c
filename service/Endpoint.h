#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/message.hpp>

#include "service/Accounts.h"
#include "service/Body.h"
#include "service/Limits.h"
#include "service/Multipart.h"
#include "service/Reply.h"
#include "service/Settings.h"
#include "service/Store.h"

namespace service {

using Request = boost::beast::http::request<SpooledBody>;

// The wall clock, moved by a test run's clock file (Settings::testClockFile, only with --test).
class Clock
{
public:
    explicit Clock(std::string offsetFile) : offsetFile_(std::move(offsetFile)) {}
    std::int64_t now() const;

private:
    std::string offsetFile_;
};

// One request on its way to its answer, which is given once: at once, or after steps that ran
// elsewhere (the password hash) came back to the workers. A failure in a later step becomes the
// answer as it would have in the first.
class Exchange : public std::enable_shared_from_this<Exchange>
{
public:
    using Done = std::function<void(Reply)>;
    using Failed = std::function<Reply(std::exception_ptr)>;
    Exchange(std::shared_ptr<const Request> request, std::string address, Later later, Done done,
             Failed failed);

    const Request& request() const { return *request_; }
    const std::string& address() const { return address_; }
    void reply(Reply reply);
    // Runs `step` on the workers; what it throws is answered.
    void later(std::function<void()> step);
    // The same as a Later for the limits, holding this exchange while it waits.
    Later laterFunction();
    // Runs `step` here; what it throws is answered.
    void run(const std::function<void()>& step);

private:
    std::shared_ptr<const Request> request_;
    std::string address_;
    Later later_;
    Done done_;
    Failed failed_;
    std::atomic<bool> answered_{false};
};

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

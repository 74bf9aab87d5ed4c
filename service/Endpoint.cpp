#include "service/Endpoint.h"

#include <chrono>
#include <fstream>
#include <regex>

#include "service/Text.h"
#include "service/pages/Pages.h"

namespace http = boost::beast::http;

namespace service {
namespace {

} // namespace

const char* const UnavailableText =
    "Error: The service cannot reach its database just now; please try again in a moment.";
const char* const SessionCookie = "vantelo_session";
const char* const FormCookie = "vantelo_form";

std::int64_t Clock::now() const
{
    std::int64_t t = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (!offsetFile_.empty()) {
        std::ifstream in(offsetFile_);
        long long offset = 0;
        if (in >> offset)
            t += offset;
    }
    return t;
}

Exchange::Exchange(std::shared_ptr<const Request> request, std::string address, Later later,
                   Done done, Failed failed)
    : request_(std::move(request)), address_(std::move(address)), later_(std::move(later)),
      done_(std::move(done)), failed_(std::move(failed))
{
}

void Exchange::reply(Reply reply)
{
    if (answered_.exchange(true))
        return;
    if (request_->method() == http::verb::head)
        reply.headOnly = true;
    done_(std::move(reply));
}

void Exchange::run(const std::function<void()>& step)
{
    try {
        step();
    } catch (...) {
        reply(failed_(std::current_exception()));
    }
}

void Exchange::later(std::function<void()> step)
{
    later_([self = shared_from_this(), step = std::move(step)] { self->run(step); });
}

Later Exchange::laterFunction()
{
    return
        [self = shared_from_this()](std::function<void()> step) { self->later(std::move(step)); };
}

Context::Context(const Settings& settings, Store& store, const Clock& clock, Limits& limits)
    : settings(settings), store(store), clock(clock), limits(limits), baseUrl(settings.baseUrl),
      cookiePath(cookiePathOf(settings.baseUrl)), sessions(store), tokens(store.formKey())
{
}

Reply Context::page(int status, const std::string& title, const std::string& body) const
{
    return htmlPage(baseUrl, settings.signUp, status, title, body);
}

Reply Context::notFound() const
{
    return page(404, "Not found", "<p>There is nothing at this address.</p>\n");
}

Reply plain(const std::string& text)
{
    Reply r;
    r.header("Content-Type", "text/plain; charset=utf-8");
    r.header("X-Content-Type-Options", "nosniff");
    r.header("Cache-Control", "no-store");
    r.body = text;
    return r;
}

std::string field(const Request& request, http::field name)
{
    auto it = request.find(name);
    return it == request.end() ? std::string() : std::string(it->value());
}

std::string cookie(const Request& request, std::string_view name)
{
    const std::string header = field(request, http::field::cookie);
    std::string_view rest(header);
    while (!rest.empty()) {
        const auto semicolon = rest.find(';');
        std::string_view pair = rest.substr(0, semicolon);
        rest =
            semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        const auto eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return std::string(pair.substr(eq + 1));
    }
    return {};
}

std::string partText(const std::vector<FormPart>& parts, std::string_view name)
{
    const FormPart* p = findPart(parts, name);
    return p ? std::string(p->content) : std::string();
}

bool validPictureName(const std::string& name)
{
    static const std::regex pattern("[A-Za-z0-9_-]{22}\\.(png|jpg)");
    return std::regex_match(name, pattern);
}

std::string httpDate(std::int64_t t)
{
    return utcTime(t, "%a, %d %b %Y %H:%M:%S GMT");
}

} // namespace service

#include "service/Service.h"

#include <iostream>

#include "service/Text.h"

namespace http = boost::beast::http;

namespace service {

Service::Service(const Settings& settings, Store& store, const Clock& clock)
    : limits_(settings, store, clock), context_(settings, store, clock, limits_), upload_(context_),
      pictures_(context_), pages_(context_)
{
}

Reply Service::tooLarge(const std::string& target) const
{
    Reply r;
    if (target.find("upload/upload.php") != std::string::npos ||
        target.find("login_check.php") != std::string::npos)
        r = upload_.tooLarge();
    else
        r = context_.page(413, "Too large",
                          "<p>The request is larger than this service accepts.</p>\n");
    r.close = true;
    return r;
}

Reply Service::tooMany(const std::string& target) const
{
    Reply r;
    if (target.find("upload/upload.php") != std::string::npos ||
        target.find("login_check.php") != std::string::npos) {
        r = plain("Error: Too many connections from your address; please try again in a "
                  "moment.");
    } else {
        r = context_.page(503, "Busy",
                          "<p>Too many connections from your address. Please try again in a "
                          "moment.</p>\n");
        r.header("Retry-After", "5");
    }
    r.close = true;
    return r;
}

void Service::handle(std::shared_ptr<const Request> request, const std::string& address,
                     Later later, Exchange::Done done)
{
    std::string target(request->target());
    // A proxy's absolute form: only the path counts.
    if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
        const auto slash = target.find('/', target.find("://") + 3);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    const auto question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    auto exchange = std::make_shared<Exchange>(
        std::move(request), address, std::move(later), std::move(done),
        [this, path](std::exception_ptr error) { return failed(error, path); });
    exchange->run([&] { route(exchange, path, query); });
}

Reply Service::failed(std::exception_ptr error, const std::string& path) const
{
    try {
        std::rethrow_exception(error);
    } catch (const StoreUnavailable& e) {
        std::cerr << "vantelo-image-service: " << e.what() << std::endl;
        // The program shows an "Error" reply's text; a browser gets a page saying the same.
        if (path == "/upload/upload.php" || path == "/login_check.php")
            return plain(UnavailableText);
        Reply r = context_.page(503, "Unavailable",
                                "<p>The service cannot reach its database just now. Please try "
                                "again in a moment.</p>\n");
        r.header("Retry-After", "5");
        return r;
    } catch (const std::exception& e) {
        std::cerr << "vantelo-image-service: " << e.what() << std::endl;
    }
    Reply r;
    r.status = 500;
    r.body = "The service failed; please try again later.\n";
    r.header("Content-Type", "text/plain; charset=utf-8");
    r.close = true;
    return r;
}

void Service::route(const std::shared_ptr<Exchange>& exchange, const std::string& path,
                    const std::string& query)
{
    const Request& request = exchange->request();
    const auto method = request.method();
    const bool get = method == http::verb::get || method == http::verb::head;
    const bool post = method == http::verb::post;
    auto answer = [&](Reply r) { exchange->reply(std::move(r)); };
    auto methodNotAllowed = [&](const char* allowed) {
        Reply r =
            context_.page(405, "Not allowed", "<p>This address does not take that request.</p>\n");
        r.header("Allow", allowed);
        answer(std::move(r));
    };
    if (path == "/upload/upload.php")
        return post ? upload_.upload(exchange) : methodNotAllowed("POST");
    if (path == "/login_check.php")
        return post ? upload_.loginCheck(exchange) : methodNotAllowed("POST");
    if (path.rfind("/i/", 0) == 0)
        return get ? answer(pictures_.picture(request, path.substr(3)))
                   : methodNotAllowed("GET, HEAD");
    if (path.rfind("/user/", 0) == 0) {
        std::string login = percentDecode(path.substr(6), false);
        if (!login.empty() && login.back() == '/')
            login.pop_back();
        if (login.empty() || login.find('/') != std::string::npos)
            return answer(context_.notFound());
        if (post && pages_.passwordPost(exchange, login))
            return;
        if (get || post)
            return answer(pages_.pictures().userPage(request, login, query));
        return methodNotAllowed("GET, HEAD, POST");
    }
    if (path.rfind("/p/", 0) == 0)
        return get ? answer(pages_.pictures().picturePage(request, path.substr(3)))
                   : methodNotAllowed("GET, HEAD");
    if (path.rfind("/t/", 0) == 0)
        return get ? pages_.thumbnail(exchange, path.substr(3)) : methodNotAllowed("GET, HEAD");
    if (auto asset = get ? pageAsset(path, request) : std::nullopt)
        return answer(std::move(*asset));
    if (path == "/sign_up/" || path == "/sign_up")
        return get || post ? pages_.signUp(exchange) : methodNotAllowed("GET, HEAD, POST");
    if (path == "/lost_pass/" || path == "/lost_pass")
        return get ? answer(pages_.lostPassword()) : methodNotAllowed("GET, HEAD");
    if (path == "/")
        return get ? answer(pages_.home()) : methodNotAllowed("GET, HEAD");
    if (path == "/health")
        return get ? answer(health()) : methodNotAllowed("GET, HEAD");
    answer(context_.notFound());
}

Reply Service::health()
{
    // For a balancer: 200 while the store answers, else 503 and the others take the requests.
    try {
        context_.store.hasAccount({});
    } catch (const StoreUnavailable&) {
        Reply r = plain("unavailable\n");
        r.status = 503;
        return r;
    }
    return plain("ok\n");
}

int Service::sweep()
{
    const std::int64_t now = context_.clock.now();
    const int removed = context_.store.sweep(now, now - limits_.window().count());
    limits_.sweep();
    return removed;
}

} // namespace service

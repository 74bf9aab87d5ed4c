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

Reply Service::handle(const Request& request, const std::string& address)
{
    std::string target(request.target());
    // A proxy's absolute form: only the path counts.
    if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
        const auto slash = target.find('/', target.find("://") + 3);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    const auto question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    const auto method = request.method();
    Reply r;
    try {
        r = route(request, address, path, query);
    } catch (const StoreUnavailable& e) {
        std::cerr << "vantelo-image-service: " << e.what() << std::endl;
        // The program shows an "Error" reply's text; a browser gets a page saying the same.
        if (path == "/upload/upload.php" || path == "/login_check.php") {
            r = plain(UnavailableText);
        } else {
            r = context_.page(503, "Unavailable",
                              "<p>The service cannot reach its database just now. Please try "
                              "again in a moment.</p>\n");
            r.header("Retry-After", "5");
        }
    }
    if (method == http::verb::head)
        r.headOnly = true;
    return r;
}

Reply Service::route(const Request& request, const std::string& address, const std::string& path,
                     const std::string& query)
{
    const auto method = request.method();
    const bool get = method == http::verb::get || method == http::verb::head;
    const bool post = method == http::verb::post;
    auto methodNotAllowed = [&](const char* allowed) {
        Reply r =
            context_.page(405, "Not allowed", "<p>This address does not take that request.</p>\n");
        r.header("Allow", allowed);
        return r;
    };
    if (path == "/upload/upload.php")
        return post ? upload_.upload(request, address) : methodNotAllowed("POST");
    if (path == "/login_check.php")
        return post ? upload_.loginCheck(request, address) : methodNotAllowed("POST");
    if (path.rfind("/i/", 0) == 0)
        return get ? pictures_.picture(request, path.substr(3)) : methodNotAllowed("GET, HEAD");
    if (path.rfind("/user/", 0) == 0) {
        std::string login = percentDecode(path.substr(6), false);
        if (!login.empty() && login.back() == '/')
            login.pop_back();
        if (login.empty() || login.find('/') != std::string::npos)
            return context_.notFound();
        if (get || post)
            return pages_.pictures().userPage(request, login, query, address);
        return methodNotAllowed("GET, HEAD, POST");
    }
    if (path.rfind("/p/", 0) == 0)
        return get ? pages_.pictures().picturePage(request, path.substr(3))
                   : methodNotAllowed("GET, HEAD");
    if (path.rfind("/t/", 0) == 0)
        return get ? pages_.pictures().thumbnail(request, path.substr(3))
                   : methodNotAllowed("GET, HEAD");
    if (auto asset = get ? pageAsset(path, request) : std::nullopt)
        return std::move(*asset);
    if (path == "/sign_up/" || path == "/sign_up")
        return get || post ? pages_.signUp(request, address) : methodNotAllowed("GET, HEAD, POST");
    if (path == "/lost_pass/" || path == "/lost_pass")
        return get ? pages_.lostPassword() : methodNotAllowed("GET, HEAD");
    if (path == "/")
        return get ? pages_.home() : methodNotAllowed("GET, HEAD");
    return context_.notFound();
}

int Service::sweep()
{
    const std::int64_t now = context_.clock.now();
    return context_.store.sweep(now, now - limits_.window().count());
}

} // namespace service

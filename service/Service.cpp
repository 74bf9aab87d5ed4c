#include "service/Service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <regex>

#include <sodium.h>

#include "service/Md5.h"
#include "service/Multipart.h"
#include "service/PictureCheck.h"
#include "service/Text.h"
#include "service/UploaderFile.h"

namespace http = boost::beast::http;

namespace service {
namespace {

constexpr const char* PageSecurity = "default-src 'none'; img-src 'self'; form-action 'self'; "
                                     "base-uri 'none'; frame-ancestors 'none'";
constexpr const char* SessionCookie = "vantelo_session";
constexpr const char* FormCookie = "vantelo_form";
constexpr const char* UnavailableText =
    "Error: The service cannot reach its database just now; please try again in a moment.";

// A time in UTC, in strftime's `format`.
std::string utcTime(std::int64_t t, const char* format)
{
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&time, &tm);
    char out[64];
    std::strftime(out, sizeof out, format, &tm);
    return out;
}

std::string httpDate(std::int64_t t)
{
    return utcTime(t, "%a, %d %b %Y %H:%M:%S GMT");
}
std::string shownDate(std::int64_t t)
{
    return utcTime(t, "%Y-%m-%d %H:%M UTC");
}

std::string field(const Request& request, http::field name)
{
    auto it = request.find(name);
    return it == request.end() ? std::string() : std::string(it->value());
}

// A cookie's value from the Cookie header, or empty.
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

std::string minutes(std::int64_t seconds)
{
    const std::int64_t m = (seconds + 59) / 60;
    return std::to_string(m) + (m == 1 ? " minute" : " minutes");
}

} // namespace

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

Service::Service(const Settings& settings, Store& store, const Clock& clock)
    : settings_(settings), store_(store), clock_(clock), baseUrl_(settings.baseUrl),
      failuresByAddress_(store, "login-by-address", settings.loginFailures, settings.loginWindow),
      failuresByLogin_(store, "login-by-login", settings.loginFailures, settings.loginWindow),
      signUps_(store, "sign-up", settings.signUpsPerAddress, settings.signUpWindow),
      sessions_(store), tokens_(store.formKey())
{
    // The cookies belong to the base address's path, also behind a proxy with a prefix.
    const auto hostStart = baseUrl_.find("://") + 3;
    const auto pathStart = baseUrl_.find('/', hostStart);
    cookiePath_ = pathStart == std::string::npos ? "/" : baseUrl_.substr(pathStart);
}

std::string Service::lifetimeText() const
{
    const auto s = settings_.anonymousLifetime.count();
    if (s % 3600 == 0)
        return std::to_string(s / 3600) + (s == 3600 ? " hour" : " hours");
    if (s % 60 == 0)
        return std::to_string(s / 60) + (s == 60 ? " minute" : " minutes");
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

Reply Service::page(int status, const std::string& title, const std::string& body) const
{
    Reply r;
    r.status = status;
    r.header("Content-Type", "text/html; charset=utf-8");
    r.header("Content-Security-Policy", PageSecurity);
    r.header("X-Content-Type-Options", "nosniff");
    r.header("Referrer-Policy", "same-origin");
    r.header("Cache-Control", "no-store");
    r.body = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
             html(title) + " - Vantelo</title>\n</head>\n<body>\n<header><a href=\"" +
             html(baseUrl_) + "\">Vantelo</a></header>\n<main>\n<h1>" + html(title) + "</h1>\n" +
             body + "</main>\n</body>\n</html>\n";
    return r;
}

Reply Service::plain(const std::string& text) const
{
    Reply r;
    r.header("Content-Type", "text/plain; charset=utf-8");
    r.header("X-Content-Type-Options", "nosniff");
    r.header("Cache-Control", "no-store");
    r.body = text;
    return r;
}

Reply Service::notFound() const
{
    return page(404, "Not found", "<p>There is nothing at this address.</p>\n");
}

Reply Service::tooLarge(const std::string& target) const
{
    const auto bytes = settings_.maxBody;
    const std::string limit = bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                                   : std::to_string(bytes / 1024) + " KiB";
    Reply r;
    if (target.find("upload/upload.php") != std::string::npos ||
        target.find("login_check.php") != std::string::npos)
        r = plain("Error: The picture is larger than this service accepts (at most " + limit +
                  ").");
    else
        r = page(413, "Too large", "<p>The request is larger than this service accepts.</p>\n");
    r.close = true;
    return r;
}

bool Service::checkAccount(const std::string& login, const std::string& digest,
                           const std::string& address, bool* limited)
{
    const std::int64_t now = clock_.now();
    *limited = false;
    if (failuresByAddress_.blocked(address, now) || failuresByLogin_.blocked(login, now)) {
        *limited = true;
        return false;
    }
    const auto stored = store_.accountHash(login);
    if (stored && hasher_.verify(*stored, digest))
        return true;
    failuresByAddress_.record(address, now);
    failuresByLogin_.record(login, now);
    return false;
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
            r = page(503, "Unavailable",
                     "<p>The service cannot reach its database just now. Please try again in a "
                     "moment.</p>\n");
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
        Reply r = page(405, "Not allowed", "<p>This address does not take that request.</p>\n");
        r.header("Allow", allowed);
        return r;
    };
    Reply r;
    if (path == "/upload/upload.php") {
        r = post ? upload(request, address) : methodNotAllowed("POST");
    } else if (path == "/login_check.php") {
        r = post ? loginCheck(request, address) : methodNotAllowed("POST");
    } else if (path.rfind("/i/", 0) == 0) {
        r = get ? picture(request, path.substr(3)) : methodNotAllowed("GET, HEAD");
    } else if (path.rfind("/user/", 0) == 0) {
        std::string login = percentDecode(path.substr(6), false);
        if (!login.empty() && login.back() == '/')
            login.pop_back();
        if (login.empty() || login.find('/') != std::string::npos)
            r = notFound();
        else if (get || post)
            r = userPage(request, login, query, address);
        else
            r = methodNotAllowed("GET, HEAD, POST");
    } else if (path == "/sign_up/" || path == "/sign_up") {
        r = get || post ? signUp(request, address) : methodNotAllowed("GET, HEAD, POST");
    } else if (path == "/lost_pass/" || path == "/lost_pass") {
        r = get ? lostPassword() : methodNotAllowed("GET, HEAD");
    } else if (path == "/") {
        r = get ? home() : methodNotAllowed("GET, HEAD");
    } else {
        r = notFound();
    }
    return r;
}

Reply Service::upload(const Request& request, const std::string& address)
{
    const auto parts = parseMultipart(field(request, http::field::content_type), request.body());
    const FormPart* screen = parts ? findPart(*parts, "screen") : nullptr;
    if (!screen || screen->content.empty())
        return plain("Error: No picture was received.");
    const PictureFacts facts = checkPicture(screen->content, settings_.maxPixels);
    if (!facts.error.empty())
        return plain(facts.error);

    const std::string login = partText(*parts, "login");
    bool known = false;
    if (!login.empty()) {
        bool limited = false;
        known = checkAccount(login, partText(*parts, "pass"), address, &limited);
        if (limited)
            return plain("Error: Too many wrong passwords for this account; please try again "
                         "later.");
    }
    Picture p;
    p.login = known ? login : std::string();
    p.comment = partText(*parts, "comment");
    p.type = mimeType(facts.type);
    p.size = static_cast<std::int64_t>(screen->content.size());
    p.created = clock_.now();
    p.expires = known ? 0 : p.created + settings_.anonymousLifetime.count();
    try {
        // A name is random; one another picture has is chosen again, never written over.
        for (int tries = 0;; ++tries) {
            p.name = pictureName() + extension(facts.type);
            try {
                store_.addPicture(p, screen->content);
                break;
            } catch (const NameTaken&) {
                if (tries == 8)
                    throw;
            }
        }
    } catch (const StoreUnavailable& e) {
        std::cerr << "vantelo-image-service: storing a picture failed: " << e.what() << std::endl;
        return plain(UnavailableText);
    } catch (const std::exception& e) {
        std::cerr << "vantelo-image-service: storing a picture failed: " << e.what() << std::endl;
        return plain("Error: The service could not store the picture; please try again later.");
    }
    const std::string url = baseUrl_ + "i/" + p.name;
    return plain(known ? url : "NOTLOGINED-" + url);
}

Reply Service::loginCheck(const Request& request, const std::string& address)
{
    const auto parts = parseMultipart(field(request, http::field::content_type), request.body());
    if (!parts)
        return plain("0");
    const std::string login = partText(*parts, "login");
    if (login.empty())
        return plain("0");
    bool limited = false;
    const bool known = checkAccount(login, partText(*parts, "pass"), address, &limited);
    if (limited)
        return plain("Error: Too many wrong passwords; please try again later.");
    return plain(known ? "1" : "0");
}

Reply Service::picture(const Request& request, const std::string& name)
{
    if (!validPictureName(name))
        return notFound();
    PictureContent content;
    const std::string match = field(request, http::field::if_none_match);
    // A revalidation needs only the row; the bytes come with it otherwise, in one look-up.
    const auto row = store_.picture(name, clock_.now(), match.empty() ? &content : nullptr);
    if (!row)
        return notFound();
    const std::string etag = "\"" + name + "\"";
    Reply r;
    r.header("Content-Type", row->type);
    r.header("ETag", etag);
    r.header("Last-Modified", httpDate(row->created));
    r.header("Cache-Control", "public, max-age=300");
    r.header("X-Content-Type-Options", "nosniff");
    r.header("Content-Security-Policy", "default-src 'none'");
    if (!match.empty()) {
        if (match == "*" || match.find(etag) != std::string::npos) {
            r.status = 304;
            return r;
        }
        if (!store_.picture(name, clock_.now(), &content))
            return notFound();
    }
    r.file = std::move(content.file);
    r.body = std::move(content.bytes);
    return r;
}

std::string Service::formCookie(const Request& request, Reply& reply) const
{
    std::string value = cookie(request, FormCookie);
    if (value.size() < 22 || value.size() > 64) {
        value = randomToken(16);
        reply.header("Set-Cookie", std::string(FormCookie) + "=" + value + "; Path=" + cookiePath_ +
                                       "; HttpOnly; SameSite=Strict");
    }
    return value;
}

Reply Service::userPage(const Request& request, const std::string& login, const std::string& query,
                        const std::string& address)
{
    if (!store_.hasAccount(login))
        return page(404, "No such account", "<p>There is no account of that name.</p>\n");
    const std::int64_t now = clock_.now();
    const std::string pageUrl = baseUrl_ + "user/" + percentEncode(login);
    const std::string sessionToken = cookie(request, SessionCookie);
    const auto signedIn = sessionToken.empty() ? std::nullopt : sessions_.login(sessionToken, now);
    const bool owner = signedIn && *signedIn == login;

    if (request.method() == http::verb::post) {
        const auto form = formFields(request.body());
        auto value = [&](const char* name) {
            auto it = form.find(name);
            return it == form.end() ? std::string() : it->second;
        };
        const std::string action = value("action");
        auto back = [&] {
            Reply r;
            r.status = 303;
            r.header("Location", pageUrl);
            r.header("Cache-Control", "no-store");
            return r;
        };
        if (action == "sign_in") {
            if (!tokens_.check("sign_in", cookie(request, FormCookie), value("csrf")))
                return page(
                    403, "Sign-in refused",
                    "<p>The form was not this page's own. Please load the page again.</p>\n");
            bool limited = false;
            const bool right = checkAccount(login, md5UpperHex(passwordBytes(value("password"))),
                                            address, &limited);
            if (limited)
                return page(429, "Too many attempts",
                            "<p>Too many wrong passwords. Please try again later.</p>\n");
            if (!right)
                return page(403, "Sign-in refused", "<p>That password is not right.</p>\n");
            Reply r = back();
            r.header("Set-Cookie", std::string(SessionCookie) + "=" + sessions_.open(login, now) +
                                       "; Path=" + cookiePath_ + "; HttpOnly; SameSite=Strict");
            return r;
        }
        // Removing and signing out: only the owner's own signed-in browser, with its token.
        if (!owner || !tokens_.check("session", sessionToken, value("csrf")))
            return page(403, "Not allowed",
                        "<p>Only the account's owner, signed in, can do that.</p>\n");
        if (action == "sign_out") {
            sessions_.close(sessionToken);
            return back();
        }
        if (action == "uploader_file") {
            bool limited = false;
            const std::string digest = md5UpperHex(passwordBytes(value("password")));
            if (!checkAccount(login, digest, address, &limited))
                return limited ? page(429, "Too many attempts",
                                      "<p>Too many wrong passwords. Please try again later.</p>\n")
                               : page(403, "Refused", "<p>That password is not right.</p>\n");
            return uploaderFileReply(baseUrl_, login, digest);
        }
        if (action == "remove") {
            const std::string name = value("name");
            if (!validPictureName(name) || !store_.removePicture(name, &login))
                return page(404, "No such picture", "<p>That picture is not there.</p>\n");
            return back();
        }
        return page(400, "Not understood", "<p>The form asked for nothing this page does.</p>\n");
    }

    int number = 1;
    if (auto fields = formFields(query); fields.count("page")) {
        try {
            number = std::max(1, std::stoi(fields["page"]));
        } catch (...) {
            number = 1;
        }
    }
    const int size = static_cast<int>(settings_.pageSize);
    int total = 0;
    const auto pictures = store_.picturesOf(login, (number - 1) * size, size, &total);
    std::string body;
    Reply r;
    if (owner) {
        const std::string csrf = tokens_.tokenFor("session", sessionToken);
        body += "<form method=\"post\" action=\"" + html(pageUrl) +
                "\"><p>Signed in. <input type=\"hidden\" name=\"csrf\" value=\"" + csrf +
                "\"><button type=\"submit\" name=\"action\" value=\"sign_out\">Sign out</button>"
                "</p></form>\n";
        body += uploaderFileForm(pageUrl, csrf);
    } else {
        const std::string csrf = tokens_.tokenFor("sign_in", formCookie(request, r));
        body += "<form method=\"post\" action=\"" + html(pageUrl) +
                "\"><p><label>Password <input type=\"password\" name=\"password\" "
                "autocomplete=\"current-password\" required></label> "
                "<input type=\"hidden\" name=\"csrf\" value=\"" +
                csrf +
                "\"><button type=\"submit\" name=\"action\" value=\"sign_in\">Sign in</button>"
                "</p></form>\n";
    }
    if (pictures.empty()) {
        body += "<p>No screenshots yet.</p>\n";
    } else {
        body += "<ul>\n";
        const std::string csrf = owner ? tokens_.tokenFor("session", sessionToken) : "";
        for (const Picture& p : pictures) {
            const std::string url = html(baseUrl_ + "i/" + p.name);
            body += "<li><a href=\"" + url + "\"><img src=\"" + url +
                    "\" alt=\"Screenshot\" height=\"96\"></a>\n<p><time>" + shownDate(p.created) +
                    "</time></p>\n";
            if (!p.comment.empty())
                body += "<p>" + html(p.comment) + "</p>\n";
            if (owner)
                body += "<form method=\"post\" action=\"" + html(pageUrl) +
                        "\"><input type=\"hidden\" name=\"csrf\" value=\"" + csrf +
                        "\"><input type=\"hidden\" name=\"name\" value=\"" + html(p.name) +
                        "\"><button type=\"submit\" name=\"action\" value=\"remove\">Remove"
                        "</button></form>\n";
            body += "</li>\n";
        }
        body += "</ul>\n";
    }
    const int pages = (total + size - 1) / size;
    if (pages > 1) {
        body += "<nav><p>";
        if (number > 1)
            body += "<a href=\"" + html(pageUrl + "?page=" + std::to_string(number - 1)) +
                    "\">Newer</a> ";
        body += "Page " + std::to_string(number) + " of " + std::to_string(pages);
        if (number < pages)
            body += " <a href=\"" + html(pageUrl + "?page=" + std::to_string(number + 1)) +
                    "\">Older</a>";
        body += "</p></nav>\n";
    }
    Reply shown = page(200, "Screenshots of " + login, body);
    for (auto& h : r.headers)
        shown.headers.push_back(h);
    return shown;
}

Reply Service::signUp(const Request& request, const std::string& address)
{
    Reply cookies;
    const std::string formValue = formCookie(request, cookies);
    const std::string csrf = tokens_.tokenFor("sign_up", formValue);
    auto form = [&](const std::string& login) {
        return "<p>Pictures uploaded without an account are deleted after " + lifetimeText() +
               "; an account's pictures stay until you remove them.</p>\n"
               "<form method=\"post\" action=\"" +
               html(baseUrl_ + "sign_up/") + "\">\n<p><label>Login <input name=\"login\" value=\"" +
               html(login) +
               "\" autocomplete=\"username\" required minlength=\"2\" maxlength=\"32\"></label>"
               "</p>\n<p><label>Password <input type=\"password\" name=\"password\" "
               "autocomplete=\"new-password\" required></label></p>\n"
               "<p><label>Password again <input type=\"password\" name=\"again\" "
               "autocomplete=\"new-password\" required></label></p>\n"
               "<input type=\"hidden\" name=\"csrf\" value=\"" +
               csrf + "\">\n<p><button type=\"submit\">Create account</button></p>\n</form>\n";
    };
    auto withCookies = [&](Reply r) {
        for (auto& h : cookies.headers)
            r.headers.push_back(h);
        return r;
    };
    if (request.method() != http::verb::post)
        return withCookies(page(200, "Sign up", form("")));

    const std::int64_t now = clock_.now();
    if (signUps_.blocked(address, now))
        return withCookies(page(429, "Too many sign-ups",
                                "<p>Too many sign-ups from your address. Please try again in " +
                                    minutes(signUps_.retryAfter(address, now)) + ".</p>\n"));
    signUps_.record(address, now);
    const auto fields = formFields(request.body());
    auto value = [&](const char* name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    const std::string login = value("login");
    if (!tokens_.check("sign_up", cookie(request, FormCookie), value("csrf")))
        return withCookies(
            page(403, "Sign up",
                 "<p>The form was not this page's own. Please try again.</p>\n" + form(login)));
    if (!isSaneLogin(login))
        return withCookies(page(400, "Sign up",
                                "<p>A login has 2 to 32 letters, digits, dots, hyphens or "
                                "underscores.</p>\n" +
                                    form(login)));
    const std::string password = value("password");
    if (password.empty() || password != value("again"))
        return withCookies(
            page(400, "Sign up", "<p>Please type the same password twice.</p>\n" + form(login)));
    if (store_.hasAccount(login) ||
        !store_.addAccount(login, hasher_.hash(md5UpperHex(passwordBytes(password))), now))
        return withCookies(page(409, "Sign up",
                                "<p>That login is taken; please choose another.</p>\n" + form("")));
    return withCookies(page(200, "Account created",
                            "<p>Welcome, " + html(login) +
                                ". Enter this login and password in "
                                "Vantelo's options. <a href=\"" +
                                html(baseUrl_ + "user/" + percentEncode(login)) +
                                "\">Your page</a></p>\n"));
}

Reply Service::lostPassword() const
{
    return page(200, "Lost password",
                "<p>This service keeps no password it could send you, only a slow hash of it. "
                "Ask the person who runs the service to set a new one with</p>\n"
                "<pre>vantelo-image-service account reset-password YOUR-LOGIN</pre>\n");
}

Reply Service::home() const
{
    return page(200, "Vantelo image service",
                "<p>Screenshots uploaded with Vantelo are kept here. <a href=\"" +
                    html(baseUrl_ + "sign_up/") + "\">Create an account</a> to keep yours.</p>\n");
}

int Service::sweep()
{
    const std::int64_t now = clock_.now();
    const auto window = std::max(settings_.loginWindow, settings_.signUpWindow);
    return store_.sweep(now, now - window.count());
}

std::string Service::pictureName()
{
    if (settings_.testNameSeed.empty())
        return randomToken(16);
    // Test runs only: names from the seed and a count, so that two services with one seed give
    // the same names in the same order.
    const std::string input = settings_.testNameSeed + "/" + std::to_string(namesGiven_++);
    unsigned char raw[16];
    crypto_generichash(raw, sizeof raw, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size(), nullptr, 0);
    char out[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return out;
}

} // namespace service

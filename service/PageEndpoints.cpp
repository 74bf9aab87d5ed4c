#include "service/PageEndpoints.h"

#include <algorithm>

#include "service/Limits.h"
#include "service/Md5.h"
#include "service/SecurityLog.h"
#include "service/Text.h"

namespace http = boost::beast::http;

namespace service {
namespace {

std::string minutes(std::int64_t seconds)
{
    const std::int64_t m = (seconds + 59) / 60;
    return std::to_string(m) + (m == 1 ? " minute" : " minutes");
}

} // namespace

bool PageEndpoints::signIn(const std::shared_ptr<Exchange>& exchange, const std::string& login)
{
    const Request& request = exchange->request();
    const auto form = formFields(request.body());
    auto value = [&](const char* name) {
        auto it = form.find(name);
        return it == form.end() ? std::string() : it->second;
    };
    if (value("action") != "sign_in")
        return false;
    if (!c_.store.hasAccount(login)) {
        exchange->reply(
            c_.page(404, "No such account", "<p>There is no account of that name.</p>\n"));
        return true;
    }
    if (!c_.tokens.check("sign_in", cookie(request, FormCookie), value("csrf"))) {
        exchange->reply(
            c_.page(403, "Sign-in refused",
                    "<p>The form was not this page's own. Please load the page again.</p>\n"));
        return true;
    }
    c_.limits.checkAccount(
        login, md5UpperHex(passwordBytes(value("password"))), exchange->address(),
        exchange->laterFunction(), [this, exchange, login](Limits::Check check) {
            if (check == Limits::Check::Limited)
                return exchange->reply(
                    c_.page(429, "Too many attempts",
                            "<p>Too many wrong passwords. Please try again later.</p>\n"));
            if (check == Limits::Check::Busy) {
                Reply r = c_.page(503, "Busy",
                                  "<p>Too many sign-ins at once. Please try again in a "
                                  "moment.</p>\n");
                r.header("Retry-After", "5");
                return exchange->reply(std::move(r));
            }
            if (check != Limits::Check::Right)
                return exchange->reply(
                    c_.page(403, "Sign-in refused", "<p>That password is not right.</p>\n"));
            Reply r;
            r.status = 303;
            r.header("Location", c_.baseUrl + "user/" + percentEncode(login));
            r.header("Cache-Control", "no-store");
            r.header("Set-Cookie", std::string(SessionCookie) + "=" +
                                       c_.sessions.open(login, c_.clock.now()) +
                                       "; Path=" + c_.cookiePath + "; HttpOnly; SameSite=Strict");
            exchange->reply(std::move(r));
        });
    return true;
}

std::string PageEndpoints::lifetimeText() const
{
    const auto s = c_.settings.anonymousLifetime.count();
    if (s % 3600 == 0)
        return std::to_string(s / 3600) + (s == 3600 ? " hour" : " hours");
    if (s % 60 == 0)
        return std::to_string(s / 60) + (s == 60 ? " minute" : " minutes");
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

std::string PageEndpoints::formCookie(const Request& request, Reply& reply) const
{
    std::string value = cookie(request, FormCookie);
    if (value.size() < 22 || value.size() > 64) {
        value = randomToken(16);
        reply.header("Set-Cookie", std::string(FormCookie) + "=" + value +
                                       "; Path=" + c_.cookiePath + "; HttpOnly; SameSite=Strict");
    }
    return value;
}

Reply PageEndpoints::userPage(const Request& request, const std::string& login,
                              const std::string& query)
{
    if (!c_.store.hasAccount(login))
        return c_.page(404, "No such account", "<p>There is no account of that name.</p>\n");
    const std::int64_t now = c_.clock.now();
    const std::string pageUrl = c_.baseUrl + "user/" + percentEncode(login);
    const std::string sessionToken = cookie(request, SessionCookie);
    const auto signedIn =
        sessionToken.empty() ? std::nullopt : c_.sessions.login(sessionToken, now);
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
        // Removing and signing out: only the owner's own signed-in browser, with its token.
        if (!owner || !c_.tokens.check("session", sessionToken, value("csrf")))
            return c_.page(403, "Not allowed",
                           "<p>Only the account's owner, signed in, can do that.</p>\n");
        if (action == "sign_out") {
            c_.sessions.close(sessionToken);
            return back();
        }
        if (action == "remove") {
            const std::string name = value("name");
            if (!validPictureName(name) || !c_.store.removePicture(name, &login))
                return c_.page(404, "No such picture", "<p>That picture is not there.</p>\n");
            return back();
        }
        return c_.page(400, "Not understood",
                       "<p>The form asked for nothing this page does.</p>\n");
    }

    int number = 1;
    if (auto fields = formFields(query); fields.count("page")) {
        try {
            number = std::max(1, std::stoi(fields["page"]));
        } catch (...) {
            number = 1;
        }
    }
    const int size = static_cast<int>(c_.settings.pageSize);
    int total = 0;
    const auto pictures = c_.store.picturesOf(login, (number - 1) * size, size, &total);
    std::string body;
    Reply r;
    if (owner) {
        const std::string csrf = c_.tokens.tokenFor("session", sessionToken);
        body += "<form method=\"post\" action=\"" + html(pageUrl) +
                "\"><p>Signed in. <input type=\"hidden\" name=\"csrf\" value=\"" + csrf +
                "\"><button type=\"submit\" name=\"action\" value=\"sign_out\">Sign out</button>"
                "</p></form>\n";
    } else {
        const std::string csrf = c_.tokens.tokenFor("sign_in", formCookie(request, r));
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
        const std::string csrf = owner ? c_.tokens.tokenFor("session", sessionToken) : "";
        for (const Picture& p : pictures) {
            const std::string url = html(c_.baseUrl + "i/" + p.name);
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
    Reply shown = c_.page(200, "Screenshots of " + login, body);
    for (auto& h : r.headers)
        shown.headers.push_back(h);
    return shown;
}

Reply PageEndpoints::signUp(const Request& request, const std::string& address)
{
    if (!c_.settings.signUp)
        return c_.page(403, "Sign-up closed",
                       "<p>This service makes no new accounts here. Please ask the person who "
                       "runs it for one.</p>\n");
    Reply cookies;
    const std::string formValue = formCookie(request, cookies);
    const std::string csrf = c_.tokens.tokenFor("sign_up", formValue);
    auto form = [&](const std::string& login) {
        return "<p>Pictures uploaded without an account are deleted after " + lifetimeText() +
               "; an account's pictures stay until you remove them.</p>\n"
               "<form method=\"post\" action=\"" +
               html(c_.baseUrl + "sign_up/") +
               "\">\n<p><label>Login <input name=\"login\" value=\"" + html(login) +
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
        return withCookies(c_.page(200, "Sign up", form("")));

    const std::int64_t now = c_.clock.now();
    if (const auto wait = c_.limits.takeSignUp(address); wait > 0) {
        securityEvent("sign-up held back", address);
        return withCookies(c_.page(429, "Too many sign-ups",
                                   "<p>Too many sign-ups from your address. Please try again in " +
                                       minutes(wait) + ".</p>\n"));
    }
    const auto fields = formFields(request.body());
    auto value = [&](const char* name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    const std::string login = value("login");
    if (!c_.tokens.check("sign_up", cookie(request, FormCookie), value("csrf")))
        return withCookies(
            c_.page(403, "Sign up",
                    "<p>The form was not this page's own. Please try again.</p>\n" + form(login)));
    if (!isSaneLogin(login))
        return withCookies(c_.page(400, "Sign up",
                                   "<p>A login has 2 to 32 letters, digits, dots, hyphens or "
                                   "underscores.</p>\n" +
                                       form(login)));
    const std::string password = value("password");
    if (password.empty() || password != value("again"))
        return withCookies(
            c_.page(400, "Sign up", "<p>Please type the same password twice.</p>\n" + form(login)));
    if (c_.store.hasAccount(login) ||
        !c_.store.addAccount(login, c_.limits.hashPassword(md5UpperHex(passwordBytes(password))),
                             now))
        return withCookies(c_.page(
            409, "Sign up", "<p>That login is taken; please choose another.</p>\n" + form("")));
    return withCookies(c_.page(200, "Account created",
                               "<p>Welcome, " + html(login) +
                                   ". Enter this login and password in "
                                   "Vantelo's options. <a href=\"" +
                                   html(c_.baseUrl + "user/" + percentEncode(login)) +
                                   "\">Your page</a></p>\n"));
}

Reply PageEndpoints::lostPassword() const
{
    return c_.page(200, "Lost password",
                   "<p>This service keeps no password it could send you, only a slow hash of it. "
                   "Ask the person who runs the service to set a new one with</p>\n"
                   "<pre>vantelo-image-service account reset-password YOUR-LOGIN</pre>\n");
}

Reply PageEndpoints::home() const
{
    if (!c_.settings.signUp)
        return c_.page(200, "Vantelo image service",
                       "<p>Screenshots uploaded with Vantelo are kept here.</p>\n");
    return c_.page(200, "Vantelo image service",
                   "<p>Screenshots uploaded with Vantelo are kept here. <a href=\"" +
                       html(c_.baseUrl + "sign_up/") +
                       "\">Create an account</a> to keep yours.</p>\n");
}

} // namespace service

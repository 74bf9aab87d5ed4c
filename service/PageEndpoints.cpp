/*
 * Answers the browser pages around accounts: sign-up, lost password and home, and hands password
 * posts and thumbnails on to Pages. Sign-up is the long path: a cookie and a token derived from it
 * tie the form to the browser, cheap checks follow, and the slow hash comes last, with the reply
 * sent from its callback. Callbacks hold the exchange by shared pointer, so it lives until the
 * answer is given. They also use this object and its Context, which must both outlive any pending
 * work.
 */
#include "service/PageEndpoints.h"

#include <algorithm>

#include "service/Limits.h"
#include "service/Logins.h"
#include "service/Md5.h"
#include "service/SecurityLog.h"
#include "service/Text.h"

namespace http = boost::beast::http;

namespace service {
namespace {

// Rounds up, so a wait is not understated: 60 seconds give "1 minute", 61 give (61 + 59) / 60 = "2
// minutes", and a single second still gives "1 minute".
std::string minutes(std::int64_t seconds)
{
    const std::int64_t m = (seconds + 59) / 60;
    return std::to_string(m) + (m == 1 ? " minute" : " minutes");
}

} // namespace

// The return value is passed on from Pages, so the caller learns whether the post was taken up.
// The reply may come after this call has returned.
bool PageEndpoints::passwordPost(const std::shared_ptr<Exchange>& exchange,
                                 const std::string& login)
{
    return pages_.passwordPost(exchange->request(), login, exchange->address(),
                               exchange->laterFunction(),
                               [exchange](Reply r) { exchange->reply(std::move(r)); });
}

void PageEndpoints::thumbnail(const std::shared_ptr<Exchange>& exchange, const std::string& name)
{
    pages_.thumbnail(exchange->request(), name, exchange->laterFunction(),
                     [exchange](Reply r) { exchange->reply(std::move(r)); });
}

// Picks the largest unit that divides the lifetime without a remainder, so the text is exact: 7200
// gives "2 hours", 5400 gives "90 minutes" and 90 stays "90 seconds".
std::string PageEndpoints::lifetimeText() const
{
    const auto s = c_.settings.anonymousLifetime.count();
    if (s % 3600 == 0)
        return std::to_string(s / 3600) + (s == 3600 ? " hour" : " hours");
    if (s % 60 == 0)
        return std::to_string(s / 60) + (s == 60 ? " minute" : " minutes");
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Returns the value the form's token is made from. A cookie of plausible length is used again, so
// forms open in other tabs keep matching it; otherwise a new value is made and reply gets the
// header that sets it. The caller must send that header on, or the next post cannot match its
// token.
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

// Pages gets its account check as a function, which holds a reference to the Context's limits and
// not to this object.
PageEndpoints::PageEndpoints(Context& context)
    : c_(context),
      pages_(
          context.settings, context.store, context.clock, context.sessions, context.tokens,
          [&limits = context.limits](const std::string& login, const std::string& digest,
                                     const std::string& address, const Later& later,
                                     std::function<void(Limits::Check)> then) {
              limits.checkAccount(login, digest, address, later, std::move(then));
          },
          context.baseUrl, context.cookiePath)
{
}

// The login is escaped because it can be what a visitor just typed. The length limits in the
// markup act in the browser alone, so signUp checks the login again. Passwords are not filled in
// again after an error.
std::string PageEndpoints::signUpForm(const std::string& csrf, const std::string& login) const
{
    return "<p>Pictures uploaded without an account are deleted after " + lifetimeText() +
           "; an account's pictures stay until you remove them.</p>\n"
           "<form method=\"post\" action=\"" +
           html(c_.baseUrl + "sign_up/") + "\">\n<p><label>Login <input name=\"login\" value=\"" +
           html(login) +
           "\" autocomplete=\"username\" required minlength=\"2\" maxlength=\"32\"></label>"
           "</p>\n<p><label>Password <input type=\"password\" name=\"password\" "
           "autocomplete=\"new-password\" required></label></p>\n"
           "<p><label>Password again <input type=\"password\" name=\"again\" "
           "autocomplete=\"new-password\" required></label></p>\n"
           "<input type=\"hidden\" name=\"csrf\" value=\"" +
           csrf + "\">\n<p><button type=\"submit\">Create account</button></p>\n</form>\n";
}

void PageEndpoints::signUp(const std::shared_ptr<Exchange>& exchange)
{
    const Request& request = exchange->request();
    const std::string& address = exchange->address();
    if (!c_.settings.signUp)
        return exchange->reply(
            c_.page(403, "Sign-up closed",
                    "<p>This service makes no new accounts here. Please ask the person who "
                    "runs it for one.</p>\n"));
    // Holds just the headers formCookie may set; withCookies copies them into whichever reply is
    // sent in the end.
    Reply cookies;
    const std::string formValue = formCookie(request, cookies);
    const std::string csrf = c_.tokens.tokenFor("sign_up", formValue);
    // Captures by value, since the hash callback uses it after signUp has returned and its locals
    // are gone.
    auto withCookies = [exchange, headers = cookies.headers](Reply r) {
        for (auto& h : headers)
            r.headers.push_back(h);
        exchange->reply(std::move(r));
    };
    // Showing the form takes nothing from the address's sign-up allowance.
    if (request.method() != http::verb::post)
        return withCookies(c_.page(200, "Sign up", signUpForm(csrf, "")));

    // Comes before the fields are parsed, so posts that fail a later check count as well. A
    // positive result is the number of seconds to wait.
    if (const auto wait = c_.limits.takeSignUp(address); wait > 0) {
        securityEvent("sign-up held back", address);
        return withCookies(c_.page(429, "Too many sign-ups",
                                   "<p>Too many sign-ups from your address. Please try again in " +
                                       minutes(wait) + ".</p>\n"));
    }
    const auto fields = formFields(request.body());
    // A missing field reads as empty, which the checks below treat like one left blank.
    auto value = [&](const char* name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    const std::string login = value("login");
    // Checks against the cookie the browser sent, not formValue: a value made during this request
    // cannot belong to the form that was posted. The page sent back carries the new token, so a
    // second try can succeed.
    if (!c_.tokens.check("sign_up", cookie(request, FormCookie), value("csrf")))
        return withCookies(c_.page(403, "Sign up",
                                   "<p>The form was not this page's own. Please try again.</p>\n" +
                                       signUpForm(csrf, login)));
    if (const std::string problem = newLoginProblem(login, c_.store.logins()); !problem.empty())
        return withCookies(
            c_.page(400, "Sign up", "<p>" + html(problem) + "</p>\n" + signUpForm(csrf, login)));
    // The hash is later made from the upper-case MD5 hex of this password, not from the password
    // text.
    const std::string password = value("password");
    if (password.empty() || password != value("again"))
        return withCookies(
            c_.page(400, "Sign up",
                    "<p>Please type the same password twice.</p>\n" + signUpForm(csrf, login)));
    // Used both at once and from the hash callback, so it keeps its own copy of the token. The
    // login field comes back empty because another one is needed.
    auto taken = [this, csrf] {
        return c_.page(409, "Sign up",
                       "<p>That login is taken; please choose another.</p>\n" +
                           signUpForm(csrf, ""));
    };
    // Taken logins cost no hash; one taken while the hash ran is caught by the store.
    if (c_.store.hasAccount(login))
        return withCookies(taken());
    // The slow hash runs on the password threads: a burst of sign-ups holds no picture up.
    c_.limits.hashNewPassword(
        login, md5UpperHex(passwordBytes(password)), address, exchange->laterFunction(),
        [this, login, csrf, withCookies, taken](std::optional<std::string> hash) {
            // No hash means the work was not done, so no account exists yet and the same form can
            // be sent again with the login kept.
            if (!hash) {
                Reply r = c_.page(503, "Busy",
                                  "<p>Too many sign-ups at once. Please try again in a "
                                  "moment.</p>\n" +
                                      signUpForm(csrf, login));
                r.header("Retry-After", "5");
                return withCookies(std::move(r));
            }
            // Two posts for the same free login can both get this far; the first to be stored wins
            // and the other gets the 409 page. The creation date is the time the hash was ready,
            // not when the form arrived.
            if (!c_.store.addAccount(login, *hash, c_.clock.now()))
                return withCookies(taken());
            // In the link the login is percent-encoded for the URL first and the whole address is
            // then escaped for the attribute; in the text it is just escaped.
            withCookies(c_.page(200, "Account created",
                                "<p>Welcome, " + html(login) +
                                    ". Enter this login and password in "
                                    "Vantelo's options. <a href=\"" +
                                    html(c_.baseUrl + "user/" + percentEncode(login)) +
                                    "\">Your page</a></p>\n"));
        });
}

Reply PageEndpoints::lostPassword() const
{
    return c_.page(200, "Lost password",
                   "<p>This service keeps no password it could send you, only a slow hash of it. "
                   "Ask the person who runs the service to set a new one with</p>\n"
                   "<pre>vantelo-image-service account reset-password YOUR-LOGIN" +
                       // The operator's command acts on this service's data only with its
                       // arguments.
                       html(c_.settings.sameData) + "</pre>\n");
}

// With sign-up closed the link is left out, as it would lead to a 403 page.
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

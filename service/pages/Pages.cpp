#include "service/pages/Pages.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iostream>
#include <regex>
#include <string_view>

#include <unistd.h>

#include "service/Endpoint.h"
#include "service/Md5.h"
#include "service/Text.h"
#include "service/UploaderFile.h"
#include "service/pages/Thumbnail.h"

namespace http = boost::beast::http;

namespace service {
namespace {

// The pages' own stylesheet, images and script, and nothing else; no inline style or script.
constexpr const char* PageSecurity =
    "default-src 'none'; img-src 'self'; style-src 'self'; script-src 'self'; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

struct Asset
{
    const char* file;
    const char* text;
};
constexpr Asset Assets[] = {
#include "PageAssets.inc"
};

std::string shownDate(std::int64_t t)
{
    return utcTime(t, "%Y-%m-%d %H:%M UTC");
}

// A <time> element a browser and a reader both understand.
std::string timeElement(std::int64_t t)
{
    return "<time datetime=\"" + utcTime(t, "%Y-%m-%dT%H:%M:%SZ") + "\">" + shownDate(t) +
           "</time>";
}

std::string hidden(const char* name, const std::string& value)
{
    return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + html(value) +
           "\">";
}

// A short, stable tag of bytes for an ETag (FNV-1a).
std::string tagOf(std::string_view bytes)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char out[20];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

bool matches(const Request& request, const std::string& etag)
{
    const std::string match = field(request, http::field::if_none_match);
    return !match.empty() && (match == "*" || match.find(etag) != std::string::npos);
}

// The picture's bytes, from the open file the store gave or as it gave them.
} // namespace

Reply htmlPage(const std::string& baseUrl, bool signUp, int status, const std::string& title,
               const std::string& body, bool script)
{
    Reply r;
    r.status = status;
    r.header("Content-Type", "text/html; charset=utf-8");
    r.header("Content-Security-Policy", PageSecurity);
    r.header("X-Content-Type-Options", "nosniff");
    r.header("Referrer-Policy", "same-origin");
    r.header("Cache-Control", "no-store");
    const std::string base = html(baseUrl);
    std::string onward;
    // An error page always leads somewhere.
    if (status >= 400 && body.find("class=\"next\"") == std::string::npos)
        onward = "<p class=\"next\"><a href=\"" + base + "\">Go to the home page</a></p>\n";
    r.body = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
             html(title) + " - Vantelo</title>\n<link rel=\"stylesheet\" href=\"" + base +
             "static/vantelo.css\">\n<link rel=\"icon\" type=\"image/svg+xml\" href=\"" + base +
             "favicon.svg\">\n" +
             (script ? "<script src=\"" + base + "static/copy-link.js\" defer></script>\n" : "") +
             "</head>\n<body>\n<header class=\"bar\"><div><a class=\"brand\" href=\"" + base +
             "\"><img src=\"" + base + "favicon.svg\" alt=\"\">Vantelo</a><nav>" +
             (signUp ? "<a href=\"" + base + "sign_up/\">Create an account</a>" : "") +
             "</nav></div></header>\n<main>\n<h1>" + html(title) + "</h1>\n" + body + onward +
             "</main>\n</body>\n</html>\n";
    return r;
}

std::string cookiePathOf(const std::string& baseUrl)
{
    const auto scheme = baseUrl.find("://");
    const auto pathStart = baseUrl.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return pathStart == std::string::npos ? "/" : baseUrl.substr(pathStart);
}

std::optional<Reply> pageAsset(const std::string& path, const Request& request)
{
    static const struct
    {
        const char* path;
        const char* file;
        const char* type;
    } served[] = {
        {"/static/vantelo.css", "vantelo.css", "text/css; charset=utf-8"},
        {"/static/copy-link.js", "copy-link.js", "text/javascript; charset=utf-8"},
        {"/favicon.svg", "favicon.svg", "image/svg+xml"},
    };
    for (const auto& s : served) {
        if (path != s.path)
            continue;
        std::string_view text;
        for (const Asset& a : Assets)
            if (std::string_view(a.file) == s.file)
                text = a.text;
        Reply r;
        const std::string etag = "\"" + tagOf(text) + "\"";
        r.header("Content-Type", s.type);
        r.header("ETag", etag);
        r.header("Cache-Control", "public, max-age=3600");
        r.header("X-Content-Type-Options", "nosniff");
        r.header("Content-Security-Policy", "default-src 'none'");
        if (matches(request, etag))
            r.status = 304;
        else
            r.body = std::string(text);
        return r;
    }
    return std::nullopt;
}

Pages::Pages(const Settings& settings, Store& store, const Clock& clock, Sessions& sessions,
             const FormTokens& tokens, AccountCheck check, std::string baseUrl,
             std::string cookiePath)
    : settings_(settings), store_(store), clock_(clock), sessions_(sessions), tokens_(tokens),
      check_(std::move(check)), baseUrl_(std::move(baseUrl)), cookiePath_(std::move(cookiePath)),
      thumbnails_(store, settings.maxPixels, settings.thumbnailThreads)
{
}

Reply Pages::page(int status, const std::string& title, const std::string& body, bool script) const
{
    return htmlPage(baseUrl_, settings_.signUp, status, title, body, script);
}

std::optional<std::string> Pages::signedInLogin(const Request& request, std::int64_t now)
{
    const std::string token = cookie(request, SessionCookie);
    return token.empty() ? std::nullopt : sessions_.login(token, now);
}

std::string Pages::signInForm(const std::string& formCookie, Reply& cookies,
                              const std::string& login) const
{
    std::string value = formCookie;
    if (value.size() < 22 || value.size() > 64) {
        value = randomToken(16);
        cookies.header("Set-Cookie", std::string(FormCookie) + "=" + value +
                                         "; Path=" + cookiePath_ + "; HttpOnly; SameSite=Strict");
    }
    const std::string pageUrl = baseUrl_ + "user/" + percentEncode(login);
    return "<form class=\"panel\" method=\"post\" action=\"" + html(pageUrl) +
           "\">\n<p>Is this your account? Sign in to see and remove its screenshots.</p>\n"
           "<label>Password <input type=\"password\" name=\"password\" "
           "autocomplete=\"current-password\" required></label>\n" +
           hidden("csrf", tokens_.tokenFor("sign_in", value)) +
           "\n<p class=\"next\"><button type=\"submit\" name=\"action\" value=\"sign_in\">Sign "
           "in</button> <a href=\"" +
           html(baseUrl_ + "lost_pass/") + "\">Lost password?</a></p>\n</form>\n";
}

std::string Pages::tile(const Picture& p, const std::string& pageUrl, bool owner) const
{
    const std::string view = html(baseUrl_ + "p/" + p.name);
    std::string out =
        "<li class=\"tile\"><a href=\"" + view + "\"><img src=\"" + html(baseUrl_ + "t/" + p.name) +
        "\" alt=\"Screenshot of " + shownDate(p.created) + "\" loading=\"lazy\" width=\"" +
        std::to_string(ThumbnailWidth) + "\" height=\"" + std::to_string(ThumbnailHeight) +
        "\"></a>\n<div class=\"meta\"><p>" + timeElement(p.created) + "</p>\n";
    if (!p.comment.empty())
        out += "<p>" + html(p.comment) + "</p>\n";
    // Removal asks first: this only opens the question.
    if (owner)
        out += "<form method=\"get\" action=\"" + html(pageUrl) + "\">" + hidden("name", p.name) +
               "<button class=\"quiet\" type=\"submit\" name=\"action\" value=\"remove\">Remove"
               "</button></form>\n";
    out += "</div></li>\n";
    return out;
}

Reply Pages::confirmRemoval(const std::string& login, const std::string& name,
                            const std::string& sessionToken)
{
    const std::string pageUrl = baseUrl_ + "user/" + percentEncode(login);
    const auto row = validPictureName(name) ? store_.picture(name, clock_.now()) : std::nullopt;
    if (!row || row->login != login)
        return page(404, "No such picture",
                    "<p>That picture is not on your page.</p>\n<p class=\"next\"><a href=\"" +
                        html(pageUrl) + "\">Back to your screenshots</a></p>\n");
    std::string body = "<div class=\"panel confirm\">\n<img src=\"" + html(baseUrl_ + "t/" + name) +
                       "\" alt=\"The screenshot\">\n<p>" + timeElement(row->created) + "</p>\n";
    if (!row->comment.empty())
        body += "<p>" + html(row->comment) + "</p>\n";
    body += "<p>It goes from your page, and its address stops working for everyone who has "
            "it. This cannot be undone.</p>\n<form method=\"post\" action=\"" +
            html(pageUrl) + "\">" + hidden("csrf", tokens_.tokenFor("session", sessionToken)) +
            hidden("name", name) +
            "\n<p class=\"next\"><button class=\"danger\" type=\"submit\" name=\"action\" "
            "value=\"remove\">Remove</button> <a class=\"button quiet\" href=\"" +
            html(pageUrl) + "\">Keep it</a></p>\n</form>\n</div>\n";
    return page(200, "Remove this screenshot?", body);
}

bool Pages::passwordPost(const Request& request, const std::string& login,
                         const std::string& address, const Later& later,
                         std::function<void(Reply)> answer)
{
    const auto form = formFields(request.body());
    auto value = [&](const char* name) {
        auto it = form.find(name);
        return it == form.end() ? std::string() : it->second;
    };
    const std::string action = value("action");
    if (action != "sign_in" && action != "uploader_file")
        return false;
    if (!store_.pagePublic(login)) {
        answer(noSuchAccount());
        return true;
    }
    const std::string pageUrl = baseUrl_ + "user/" + percentEncode(login);
    if (action == "uploader_file") {
        uploaderFile(request, login, value("password"), value("csrf"), address, later,
                     std::move(answer));
        return true;
    }
    // What the answer needs once the check is done; the request may be gone by then.
    auto refused = [this, login, formCookie = cookie(request, FormCookie)](int status,
                                                                           const std::string& why) {
        Reply cookies;
        Reply r = page(status, "Sign-in refused",
                       "<p>" + why + "</p>\n" + signInForm(formCookie, cookies, login));
        for (auto& h : cookies.headers)
            r.headers.push_back(h);
        return r;
    };
    if (!tokens_.check("sign_in", cookie(request, FormCookie), value("csrf"))) {
        answer(refused(403, "The form was not this page's own, or it had expired. "
                            "Please sign in again."));
        return true;
    }
    check_(login, md5UpperHex(passwordBytes(value("password"))), address, later,
           [this, login, pageUrl, refused, answer = std::move(answer)](Limits::Check check) {
               if (check == Limits::Check::Limited)
                   return answer(page(429, "Too many attempts",
                                      "<p>Too many wrong passwords. Please try again later.</p>\n"
                                      "<p class=\"next\"><a href=\"" +
                                          html(pageUrl) + "\">Back to the page</a> <a href=\"" +
                                          html(baseUrl_ + "lost_pass/") +
                                          "\">Lost password?</a></p>\n"));
               if (check == Limits::Check::Busy) {
                   Reply r = page(503, "Busy",
                                  "<p>Too many sign-ins at once. Please try again in a "
                                  "moment.</p>\n<p class=\"next\"><a href=\"" +
                                      html(pageUrl) + "\">Back to the page</a></p>\n");
                   r.header("Retry-After", "5");
                   return answer(std::move(r));
               }
               if (check != Limits::Check::Right)
                   return answer(refused(403, "That password is not right."));
               Reply r;
               r.status = 303;
               r.header("Location", pageUrl);
               r.header("Cache-Control", "no-store");
               r.header("Set-Cookie", std::string(SessionCookie) + "=" +
                                          sessions_.open(login, clock_.now()) +
                                          "; Path=" + cookiePath_ + "; HttpOnly; SameSite=Strict");
               answer(std::move(r));
           });
    return true;
}

void Pages::uploaderFile(const Request& request, const std::string& login,
                         const std::string& password, const std::string& csrf,
                         const std::string& address, const Later& later,
                         std::function<void(Reply)> answer)
{
    const std::string pageUrl = baseUrl_ + "user/" + percentEncode(login);
    const std::string backLink =
        "<p class=\"next\"><a href=\"" + html(pageUrl) + "\">Back to the page</a></p>\n";
    const auto signedIn = signedInLogin(request, clock_.now());
    if (!signedIn || *signedIn != login ||
        !tokens_.check("session", cookie(request, SessionCookie), csrf))
        return answer(
            page(403, "Not allowed",
                 "<p>Only the account's owner, signed in, can do that.</p>\n" + backLink));
    // The file carries the password's digest: the owner types the password again.
    const std::string digest = md5UpperHex(passwordBytes(password));
    check_(login, digest, address, later,
           [this, login, digest, backLink, answer = std::move(answer)](Limits::Check check) {
               switch (check) {
               case Limits::Check::Right:
                   return answer(uploaderFileReply(baseUrl_, login, digest));
               case Limits::Check::Limited:
                   return answer(page(429, "Too many attempts",
                                      "<p>Too many wrong passwords. Please try again later.</p>\n" +
                                          backLink));
               case Limits::Check::Busy: {
                   Reply r = page(503, "Busy",
                                  "<p>Too many password checks at once. Please try again in a "
                                  "moment.</p>\n" +
                                      backLink);
                   r.header("Retry-After", "5");
                   return answer(std::move(r));
               }
               default:
                   return answer(
                       page(403, "Refused", "<p>That password is not right.</p>\n" + backLink));
               }
           });
}

Reply Pages::noSuchAccount() const
{
    return page(404, "No such account",
                "<p>There is no account of that name.</p>\n<p class=\"next\">" +
                    (settings_.signUp
                         ? "<a href=\"" + html(baseUrl_ + "sign_up/") + "\">Create an account</a> "
                         : std::string()) +
                    "<a href=\"" + html(baseUrl_) + "\">Go to the home page</a></p>\n");
}

Reply Pages::userPage(const Request& request, const std::string& login, const std::string& query)
{
    const auto shownToAll = store_.pagePublic(login);
    if (!shownToAll)
        return noSuchAccount();
    const std::int64_t now = clock_.now();
    const std::string pageUrl = baseUrl_ + "user/" + percentEncode(login);
    const std::string sessionToken = cookie(request, SessionCookie);
    const auto signedIn = sessionToken.empty() ? std::nullopt : sessions_.login(sessionToken, now);
    const bool owner = signedIn && *signedIn == login;
    const std::string backLink =
        "<p class=\"next\"><a href=\"" + html(pageUrl) + "\">Back to the page</a></p>\n";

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
        // Everything else: only the owner's own signed-in browser, with its token.
        if (!owner || !tokens_.check("session", sessionToken, value("csrf")))
            return page(403, "Not allowed",
                        "<p>Only the account's owner, signed in, can do that.</p>\n" + backLink);
        if (action == "sign_out") {
            sessions_.close(sessionToken);
            return back();
        }
        if (action == "remove") {
            const std::string name = value("name");
            if (!validPictureName(name) || !store_.removePicture(name, &login))
                return page(404, "No such picture",
                            "<p>That picture is not there.</p>\n" + backLink);
            return back();
        }
        if (action == "visibility") {
            store_.setPagePublic(login, value("public") == "1");
            return back();
        }
        return page(400, "Not understood",
                    "<p>The form asked for nothing this page does.</p>\n" + backLink);
    }

    auto fields = formFields(query);
    if (owner && fields["action"] == "remove")
        return confirmRemoval(login, fields["name"], sessionToken);

    Reply cookies;
    std::string body;
    const std::string csrf = owner ? tokens_.tokenFor("session", sessionToken) : "";
    if (owner) {
        body +=
            "<div class=\"toolbar\"><p class=\"lead\">" +
            std::string(*shownToAll
                            ? "This page is public: anyone who opens it sees these screenshots."
                            : "This page is private: only you see these screenshots, signed "
                              "in. Each picture's own address still works for whoever has it.") +
            "</p>\n<form method=\"post\" action=\"" + html(pageUrl) + "\">" + hidden("csrf", csrf) +
            hidden("public", *shownToAll ? "0" : "1") +
            "<button class=\"quiet\" type=\"submit\" name=\"action\" value=\"visibility\">" +
            (*shownToAll ? "Make private" : "Make public") +
            "</button></form>\n<form method=\"post\" action=\"" + html(pageUrl) + "\">" +
            hidden("csrf", csrf) +
            "<button class=\"quiet\" type=\"submit\" name=\"action\" value=\"sign_out\">Sign "
            "out</button></form></div>\n";
    } else if (!*shownToAll) {
        body += "<p class=\"lead\">These screenshots are private.</p>\n" +
                signInForm(cookie(request, FormCookie), cookies, login);
        Reply r = page(200, "Screenshots of " + login, body);
        for (auto& h : cookies.headers)
            r.headers.push_back(h);
        return r;
    }

    const int size = static_cast<int>(std::max(1u, settings_.pageSize));
    const int number = pageNumber(fields["page"], size);
    const int offset = (number - 1) * size;
    int total = 0;
    const auto pictures = store_.picturesOf(login, offset, size, &total);
    if (pictures.empty()) {
        body += owner ? "<p>No screenshots yet. What you upload with Vantelo while signed in to "
                        "this account in its options appears here.</p>\n"
                      : "<p>No screenshots yet.</p>\n";
    } else {
        body += "<ul class=\"gallery\">\n";
        for (const Picture& p : pictures)
            body += tile(p, pageUrl, owner);
        body += "</ul>\n";
    }
    const int pages = (total + size - 1) / size;
    if (pages > 1) {
        body += "<nav class=\"pager\">";
        if (number > 1)
            body += "<a href=\"" +
                    html(pageUrl + "?page=" + std::to_string(std::min(number - 1, pages))) +
                    "\">Newer</a> ";
        body += "<span>Page " + std::to_string(number) + " of " + std::to_string(pages) + "</span>";
        if (number < pages)
            body += " <a href=\"" + html(pageUrl + "?page=" + std::to_string(number + 1)) +
                    "\">Older</a>";
        body += "</nav>\n";
    }
    if (owner)
        body += uploaderFileForm(pageUrl, csrf);
    else
        body += signInForm(cookie(request, FormCookie), cookies, login);
    Reply r = page(200, "Screenshots of " + login, body);
    for (auto& h : cookies.headers)
        r.headers.push_back(h);
    return r;
}

Reply Pages::picturePage(const Request& request, const std::string& name)
{
    const std::int64_t now = clock_.now();
    const auto row = validPictureName(name) ? store_.picture(name, now) : std::nullopt;
    if (!row)
        return page(404, "Not found", "<p>There is no picture at this address.</p>\n");
    const std::string url = baseUrl_ + "i/" + name;
    const auto signedIn = signedInLogin(request, now);
    const bool owner = !row->login.empty() && signedIn && *signedIn == row->login;
    std::string body = "<figure class=\"shot\"><a href=\"" + html(url) + "\"><img src=\"" +
                       html(url) + "\" alt=\"" +
                       (row->comment.empty() ? std::string("Screenshot") : html(row->comment)) +
                       "\"></a>";
    if (!row->comment.empty())
        body += "<figcaption>" + html(row->comment) + "</figcaption>";
    body += "</figure>\n<p class=\"muted\">Taken " + timeElement(row->created);
    if (row->expires)
        body += "; kept until " + timeElement(row->expires);
    body += "</p>\n<div class=\"copy\"><input type=\"text\" id=\"link\" readonly value=\"" +
            html(url) +
            "\" aria-label=\"The picture's address\"><button type=\"button\" id=\"copy-link\" "
            "hidden>Copy link</button></div>\n<p class=\"next\"><a href=\"" +
            html(url) + "\">Open the picture</a>";
    // Whose it is shows only where the account's page shows it too.
    if (!row->login.empty() && (owner || store_.pagePublic(row->login).value_or(false)))
        body += " <a href=\"" + html(baseUrl_ + "user/" + percentEncode(row->login)) +
                "\">More screenshots of " + html(row->login) + "</a>";
    body += "</p>\n";
    if (owner)
        body += "<form method=\"get\" action=\"" +
                html(baseUrl_ + "user/" + percentEncode(row->login)) + "\">" +
                hidden("name", name) +
                "<button class=\"quiet\" type=\"submit\" name=\"action\" value=\"remove\">Remove"
                "</button></form>\n";
    return page(200, "Screenshot", body, true);
}

void Pages::thumbnail(const Request& request, const std::string& name, const Later& later,
                      std::function<void(Reply)> answer)
{
    const std::int64_t now = clock_.now();
    if (!validPictureName(name) || !store_.picture(name, now))
        return answer(page(404, "Not found", "<p>There is no picture at this address.</p>\n"));
    const std::string etag = "\"t-" + name + "\"";
    Reply r;
    r.header("Content-Type", "image/jpeg");
    r.header("ETag", etag);
    // The picture can be removed: no shared cache keeps it.
    r.header("Cache-Control", "private, max-age=300");
    r.header("X-Content-Type-Options", "nosniff");
    r.header("Content-Security-Policy", "default-src 'none'");
    if (matches(request, etag)) {
        r.status = 304;
        return answer(std::move(r));
    }
    if (auto kept = store_.thumbnail(name)) {
        r.body = std::move(*kept);
        return answer(std::move(r));
    }
    thumbnails_.make(name, now, later,
                     [this, r = std::move(r),
                      answer = std::move(answer)](const ThumbnailMaker::Made& made) mutable {
                         if (made.pictureGone)
                             return answer(page(404, "Not found",
                                                "<p>There is no picture at this address.</p>\n"));
                         if (!made.jpeg)
                             return answer(page(404, "No thumbnail",
                                                "<p>This picture cannot be shown small.</p>\n"));
                         r.body = *made.jpeg;
                         answer(std::move(r));
                     });
}

} // namespace service

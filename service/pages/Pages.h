#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/beast/http/message.hpp>

#include "service/Accounts.h"
#include "service/Body.h"
#include "service/Limits.h"
#include "service/Reply.h"
#include "service/Settings.h"
#include "service/Store.h"
#include "service/pages/ThumbnailMaker.h"

namespace service {

class Clock;
using Request = boost::beast::http::request<SpooledBody>;

// Every page's frame: the stylesheet, the favicon, the header with its way home and, on an
// error page whose body offers none, a way on. `signUp`: whether the header offers a new
// account (not when the operator turned sign-up off). `script`: the picture page's one script.
Reply htmlPage(const std::string& baseUrl, bool signUp, int status, const std::string& title,
               const std::string& body, bool script = false);

// The path the cookies belong to: the base address's, also behind a proxy with a prefix.
std::string cookiePathOf(const std::string& baseUrl);

// The files the pages use, compiled in: the stylesheet, the picture page's script, the
// favicon. nullopt for any other path.
std::optional<Reply> pageAsset(const std::string& path, const Request& request);

// The pages a person opens: an account's gallery of thumbnails (only to its signed-in owner
// unless the owner makes it public), a picture's own page, removal that asks first, sign-in and
// sign-out, and the thumbnails themselves, each made once.
class Pages
{
public:
    // Whether the account's password (as its digest) is right, counted as the service counts
    // wrong ones; `then` gets the answer, at once or later by way of `later` (the slow hash runs
    // off the workers).
    using AccountCheck = std::function<void(const std::string& login, const std::string& digest,
                                            const std::string& address, const Later& later,
                                            std::function<void(Limits::Check)> then)>;

    Pages(const Settings& settings, Store& store, const Clock& clock, Sessions& sessions,
          const FormTokens& tokens, AccountCheck check, std::string baseUrl,
          std::string cookiePath);

    // user/LOGIN: GET shows it, POST signs out, removes a picture or says who sees it.
    Reply userPage(const Request& request, const std::string& login, const std::string& query);
    // A form with a password posted to user/LOGIN (a sign-in, or the owner asking for the
    // account's uploader file), answered through `answer` once the password is checked, perhaps
    // later on another thread; false when the form asks for something else.
    bool passwordPost(const Request& request, const std::string& login, const std::string& address,
                      const Later& later, std::function<void(Reply)> answer);
    // p/NAME: the picture with its date, comment and address to copy.
    Reply picturePage(const Request& request, const std::string& name);
    // t/NAME: the picture's thumbnail, a JPEG, answered through `answer`: at once when it was
    // made before, else once it is made off the workers, perhaps on another thread.
    void thumbnail(const Request& request, const std::string& name, const Later& later,
                   std::function<void(Reply)> answer);

private:
    Reply page(int status, const std::string& title, const std::string& body,
               bool script = false) const;
    Reply noSuchAccount() const;
    void uploaderFile(const Request& request, const std::string& login, const std::string& password,
                      const std::string& csrf, const std::string& address, const Later& later,
                      std::function<void(Reply)> answer);
    // `formCookie`: the browser's form cookie as it came, perhaps empty.
    std::string signInForm(const std::string& formCookie, Reply& cookies,
                           const std::string& login) const;
    std::string tile(const Picture& picture, const std::string& pageUrl, bool owner) const;
    Reply confirmRemoval(const std::string& login, const std::string& name,
                         const std::string& sessionToken);
    std::optional<std::string> signedInLogin(const Request& request, std::int64_t now);

    const Settings& settings_;
    Store& store_;
    const Clock& clock_;
    Sessions& sessions_;
    const FormTokens& tokens_;
    AccountCheck check_;
    std::string baseUrl_;
    std::string cookiePath_;
    ThumbnailMaker thumbnails_;
};

} // namespace service

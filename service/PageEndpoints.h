#pragma once

#include <memory>
#include <string>

#include "service/Endpoint.h"

namespace service {

// The pages people read in a browser: an account's gallery with its sign-in, sign-up, the
// lost-password page and the home page.
class PageEndpoints
{
public:
    explicit PageEndpoints(Context& context) : c_(context) {}

    Reply userPage(const Request& request, const std::string& login, const std::string& query);
    // A sign-in posted to user/LOGIN, answered on `exchange` once the password is checked;
    // false when the form asks for something else.
    bool signIn(const std::shared_ptr<Exchange>& exchange, const std::string& login);
    Reply signUp(const Request& request, const std::string& address);
    Reply lostPassword() const;
    Reply home() const;

private:
    std::string formCookie(const Request& request, Reply& reply) const;
    std::string lifetimeText() const;

    Context& c_;
};

} // namespace service

#pragma once

#include <memory>
#include <string>

#include "service/Endpoint.h"
#include "service/pages/Pages.h"

namespace service {

// The pages people read in a browser: sign-up, the lost-password page and the home page; the
// gallery and a picture's own page are Pages'.
class PageEndpoints
{
public:
    explicit PageEndpoints(Context& context);

    // The gallery and a picture's page.
    Pages& pictures() { return pages_; }
    // A sign-in or the uploader file's request on user/LOGIN: the password is checked off the
    // workers and the answer given then. False when the post asks for something else.
    bool passwordPost(const std::shared_ptr<Exchange>& exchange, const std::string& login);
    // t/NAME: the picture's thumbnail, made off the workers when it was not made before.
    void thumbnail(const std::shared_ptr<Exchange>& exchange, const std::string& name);
    // The sign-up page; a new account's password is hashed off the workers and the answer
    // given then.
    void signUp(const std::shared_ptr<Exchange>& exchange);
    Reply lostPassword() const;
    Reply home() const;

private:
    std::string formCookie(const Request& request, Reply& reply) const;
    std::string lifetimeText() const;
    std::string signUpForm(const std::string& csrf, const std::string& login) const;

    Context& c_;
    Pages pages_;
};

} // namespace service

#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "service/Endpoint.h"

namespace service {

// What the program sends: a picture to store (upload/upload.php) and a login to check
// (login_check.php). Both answer in plain text the program reads.
class UploadEndpoint
{
public:
    explicit UploadEndpoint(Context& context) : c_(context) {}

    Reply upload(const Request& request, const std::string& address);
    Reply loginCheck(const Request& request, const std::string& address);
    // The answer to a body over the limit sent to one of these two.
    Reply tooLarge() const;

private:
    std::string pictureName();

    Context& c_;
    std::atomic<std::uint64_t> namesGiven_{0};
};

} // namespace service

#pragma once

#include <string>

#include "service/Endpoint.h"

namespace service {

// The pictures themselves (i/NAME), for browsers and shared caches.
class PictureEndpoint
{
public:
    explicit PictureEndpoint(Context& context) : c_(context) {}

    Reply picture(const Request& request, const std::string& name);

private:
    Context& c_;
};

} // namespace service

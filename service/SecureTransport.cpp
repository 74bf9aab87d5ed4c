/*
 * Decides whether a request arrived over TLS and adjusts the headers of its reply before it is
 * serialised.
 */
#include "service/SecureTransport.h"

#include <boost/beast/core/string.hpp>

namespace service {

bool cameOverTls(const Request& request, bool fromTrustedProxy)
{
    if (!fromTrustedProxy)
        return false;
    const auto it = request.find("X-Forwarded-Proto");
    return it != request.end() && boost::beast::iequals(it->value(), "https");
}

void secureReply(Reply& reply, const std::string& baseUrl)
{
    for (auto& [name, value] : reply.headers) {
        if (boost::beast::iequals(name, "Set-Cookie") &&
            value.find("; Secure") == std::string::npos)
            value += "; Secure";
    }
    // rfind from position 0 can match only at the start, making this a prefix test.
    if (baseUrl.rfind("https://", 0) == 0)
        reply.header("Strict-Transport-Security", "max-age=31536000");
}

} // namespace service

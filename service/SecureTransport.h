#pragma once

#include "service/Reply.h"
#include "service/Service.h"

#include <string>

namespace service {

// A request that reached the trusted proxy over TLS, as the proxy says in X-Forwarded-Proto.
// From any other peer the header means nothing: anyone can send it.
bool cameOverTls(const Request& request, bool fromTrustedProxy);

// A reply that goes back over TLS: its cookies are never to be sent in clear, and when the
// service's own address is https:// the browser is told to keep to it.
void secureReply(Reply& reply, const std::string& baseUrl);

} // namespace service

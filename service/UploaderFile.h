#pragma once

#include "service/Reply.h"

#include <string>

namespace service {

// The uploader file (.sxcu) of an account: what other programs, and Vantelo's own import,
// need to upload to this service as the account's owner. It carries the password's digest,
// so it is made only for the owner, signed in, who types the password again.
Reply uploaderFileReply(const std::string& baseUrl, const std::string& login,
                        const std::string& digest);

// The form on the owner's page that asks for it.
std::string uploaderFileForm(const std::string& pageUrl, const std::string& csrf);

} // namespace service

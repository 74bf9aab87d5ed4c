#pragma once

#include <string>
#include <string_view>

namespace service {

// One line on standard error (the journal under systemd) for what an operator watches: wrong
// passwords, limits reached, refused pictures. Outside text in it is escaped, so that no client
// can write a line of its own.
void securityEvent(std::string_view what, std::string_view address, std::string_view login = {},
                   std::string_view detail = {});

// `text` with quotes, backslashes, control and non-ASCII bytes written as \xNN.
std::string escapedForLog(std::string_view text);

} // namespace service

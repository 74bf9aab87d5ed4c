/*
 * Builds one log line in memory, passing address, login and detail through the escaper, and writes
 * it to standard error in a single call.
 */
#include "service/SecurityLog.h"

#include <cstdio>
#include <iostream>

namespace service {

std::string escapedForLog(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        // Where char is signed, byte 0xe9 would be negative and print as more than two hex digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
            // Four characters and the terminator: a newline becomes \x0a.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

void securityEvent(std::string_view what, std::string_view address, std::string_view login,
                   std::string_view detail)
{
    // Written at once, so that lines from several threads never mix.
    std::string line =
        "vantelo-image-service: security: " + std::string(what) + " from=" + escapedForLog(address);
    if (!login.empty())
        line += " login=\"" + escapedForLog(login) + "\"";
    if (!detail.empty())
        line += " (" + escapedForLog(detail) + ")";
    line += '\n';
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

} // namespace service

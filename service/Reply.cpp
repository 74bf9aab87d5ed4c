/*
 * Turns a Reply into the bytes that go on the wire before any file: status line, headers, framing
 * and, where allowed, the in-memory body.
 */
#include "service/Reply.h"

#include <unistd.h>

namespace service {

OpenFile::~OpenFile()
{
    if (fd >= 0)
        ::close(fd);
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

std::string serialise(const Reply& reply, bool keepAlive, bool http10)
{
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    if (reply.status != 304) {
        // A HEAD reply still counts the body it leaves out: 1200 bytes in `body` give
        // Content-Length: 1200 and nothing after the blank line.
        const auto length = reply.file ? reply.file->size : reply.body.size();
        out += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    // HTTP/1.1 keeps connections open by default, so keeping one is announced only to an HTTP/1.0
    // client.
    if (!keepAlive)
        out += "Connection: close\r\n";
    else if (http10)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    // File bytes are left to the caller, which sends them after this head.
    if (!reply.file && !reply.headOnly && reply.status != 304)
        out += reply.body;
    return out;
}

} // namespace service

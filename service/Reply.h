#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace service {

// An open picture file sent after the head; closed when the last holder lets go.
struct OpenFile
{
    int fd = -1;
    unsigned long long size = 0;
    explicit OpenFile(int f, unsigned long long s) : fd(f), size(s) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

struct Reply
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::shared_ptr<OpenFile> file; // the body instead of `body`
    bool headOnly = false;          // a HEAD request: the head, with the body's length
    bool close = false;

    void header(std::string name, std::string value)
    {
        headers.emplace_back(std::move(name), std::move(value));
    }
};

// The status line's reason phrase.
const char* reasonPhrase(int status);
// The head and the in-memory body as they go on the wire.
std::string serialise(const Reply& reply, bool keepAlive, bool http10);

} // namespace service

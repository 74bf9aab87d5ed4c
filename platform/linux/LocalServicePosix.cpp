#include "platform/LocalService.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace platform {

std::optional<unsigned> userNumber()
{
    return unsigned(::getuid());
}

namespace {

// Whether a listening address in the kernel's table (hex words as it prints them) takes
// connections to 127.0.0.1: the address itself, any address, or their IPv6 forms.
bool takesLoopback(const std::string& hex)
{
    auto word = [&](std::size_t i) {
        return std::uint32_t(std::stoul(hex.substr(i * 8, 8), nullptr, 16));
    };
    if (hex.size() == 8) {
        const std::uint32_t a = ntohl(word(0));
        return a == 0x7F000001u || a == 0;
    }
    if (hex.size() != 32)
        return false;
    if (word(0) != 0 || word(1) != 0)
        return false;
    const std::uint32_t w2 = ntohl(word(2)), w3 = ntohl(word(3));
    return (w2 == 0 && w3 == 0) || (w2 == 0xFFFFu && w3 == 0x7F000001u);
}

} // namespace

LoopbackListener loopbackListener(quint16 port)
{
    // The kernel's socket tables name the owner of each listening socket: a service another
    // user started on our port is seen before anything is sent to it.
    bool mine = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            unsigned long uid = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
                  uid))
                continue;
            const auto colon = local.find(':');
            if (state != "0A" || colon == std::string::npos)
                continue;
            try {
                if (std::stoul(local.substr(colon + 1), nullptr, 16) != port ||
                    !takesLoopback(local.substr(0, colon)))
                    continue;
            } catch (...) {
                continue;
            }
            if (uid != ::getuid())
                return LoopbackListener::Others;
            mine = true;
        }
    }
    return mine ? LoopbackListener::Mine : LoopbackListener::None;
}

} // namespace platform

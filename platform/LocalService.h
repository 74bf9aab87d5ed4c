#pragma once

#include <QtGlobal>

#include <optional>

namespace platform {

// The number of the user the program runs as, which picks the port of that user's own local
// image service; nothing on a system without one (a single local service there).
std::optional<unsigned> userNumber();

// Who would answer a connection to 127.0.0.1:port: only sockets of the user the program runs
// as, a socket of another user, or nothing at all.
enum class LoopbackListener { Mine, Others, None };
LoopbackListener loopbackListener(quint16 port);

} // namespace platform

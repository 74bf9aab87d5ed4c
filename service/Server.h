#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "service/Body.h"
#include "service/Service.h"
#include "service/Settings.h"

namespace service {

// Open connections per client address and in all; a connection holds its place while it lives.
class ConnectionCount
{
public:
    ConnectionCount(unsigned total, unsigned perAddress) : total_(total), perAddress_(perAddress) {}
    // false when the address, or the service, has no room left; `exempt` addresses (a trusted
    // proxy) count only towards the total.
    bool take(const std::string& address, bool exempt);
    void give(const std::string& address, bool exempt);
    // A place for an address a trusted proxy names, while one request from it is answered.
    bool takeForwarded(const std::string& address);
    void giveForwarded(const std::string& address);

private:
    std::mutex lock_;
    unsigned total_, perAddress_, open_ = 0;
    std::map<std::string, unsigned> byAddress_;
};

// Where request bodies too large for memory wait while they are answered.
std::string spoolFolder(const Settings& settings);

// The listening sockets and their connections on a few network threads; requests are answered
// on a fixed pool of worker threads, since storing a picture waits for the disk.
class Server
{
public:
    explicit Server(const Settings& settings);
    ~Server();

    // Takes the sockets systemd passed (LISTEN_FDS), else binds settings.listen.
    // Returns the address actually listened on ("127.0.0.1:8642").
    std::string listen();
    // Answers with `service` until SIGTERM or SIGINT.
    void run(Service& service);

private:
    void accept(boost::asio::ip::tcp::acceptor& acceptor);
    void scheduleSweep();

    const Settings& settings_;
    Service* service_ = nullptr;
    // Before the threads and what they hold: a connection still held by a step that never ran
    // (one that came back from the thumbnails' or the password threads after the workers
    // stopped) gives its places back when they go.
    ConnectionCount connections_;
    BodyBudget bodies_;
    boost::asio::io_context io_;
    boost::asio::thread_pool workers_;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
    std::unique_ptr<boost::asio::steady_timer> sweepTimer_;
    std::atomic<bool> acceptFailing_{false};
};

} // namespace service

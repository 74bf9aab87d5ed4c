#include "service/Server.h"
#include "service/SecureTransport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include <malloc.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "service/Limits.h"
#include "service/SecurityLog.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace service {

bool ConnectionCount::take(const std::string& address, bool exempt)
{
    std::lock_guard lock(lock_);
    if (open_ >= total_)
        return false;
    // The proxy's own connections count towards the total only: the addresses it names have
    // their places (takeForwarded), and its own address may be a client's too.
    if (exempt) {
        ++open_;
        return true;
    }
    unsigned& mine = byAddress_[address];
    if (mine >= perAddress_) {
        if (mine == 0)
            byAddress_.erase(address);
        return false;
    }
    ++mine;
    ++open_;
    return true;
}

void ConnectionCount::give(const std::string& address, bool exempt)
{
    std::lock_guard lock(lock_);
    --open_;
    if (exempt)
        return;
    auto it = byAddress_.find(address);
    if (it != byAddress_.end() && --it->second == 0)
        byAddress_.erase(it);
}

bool ConnectionCount::takeForwarded(const std::string& address)
{
    std::lock_guard lock(lock_);
    unsigned& mine = byAddress_[address];
    if (mine >= perAddress_) {
        if (mine == 0)
            byAddress_.erase(address);
        return false;
    }
    ++mine;
    return true;
}

void ConnectionCount::giveForwarded(const std::string& address)
{
    std::lock_guard lock(lock_);
    auto it = byAddress_.find(address);
    if (it != byAddress_.end() && --it->second == 0)
        byAddress_.erase(it);
}

namespace {

using Clock = std::chrono::steady_clock;

void logAccess(const Request& request, const std::string& address, const Reply& reply,
               Clock::time_point began)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count() /
        1000.0;
    const auto bytes = reply.file ? reply.file->size : reply.body.size();
    char took[32];
    std::snprintf(took, sizeof took, "%.1f ms", ms);
    const std::string line = "vantelo-image-service: access: " + escapedForLog(address) + " " +
                             std::string(request.method_string()) + " \"" +
                             escapedForLog(std::string(request.target())) + "\" " +
                             std::to_string(reply.status) + " " + std::to_string(bytes) + " " +
                             took + "\n";
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
}
constexpr std::size_t HeaderLimit = 16 * 1024;
constexpr auto KeepAliveIdle = std::chrono::seconds(5);
constexpr auto AcceptPause = std::chrono::milliseconds(100);

// One client connection: reads a request with a deadline for every step, has it answered on
// the worker pool and writes the answer; again while the client keeps the connection.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(tcp::socket socket, const Settings& settings, Service& service,
               asio::thread_pool& workers, ConnectionCount& count, BodyBudget& bodies,
               std::string address)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), settings_(settings),
          service_(service), workers_(workers), count_(count), bodies_(bodies),
          peer_(std::move(address)), buffer_(64 * 1024)
    {
        // Beast reads only as much as the buffer holds: room for 64 KiB, not the first 512 bytes.
        buffer_.reserve(64 * 1024);
    }
    ~Connection()
    {
        giveForwarded();
        releaseReply();
        count_.give(addressKey(peer_), trusted());
    }

    void start() { readRequest(); }

private:
    // Cuts the connection when nothing arrives for `idle`, or at the request's deadline.
    void arm(Clock::duration idle)
    {
        auto at = Clock::now() + idle;
        if (requestDeadline_)
            at = std::min(at, *requestDeadline_);
        // A request that comes slower than the floor is cut when the bytes in fall behind it.
        bool floor = false;
        if (requestStart_ && settings_.requestMinRate > 0) {
            const auto behind =
                *requestStart_ + settings_.requestGrace +
                std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(received_) /
                                                  static_cast<double>(settings_.requestMinRate)));
            floor = behind <= at;
            at = std::min(at, behind);
        }
        timer_.expires_at(at);
        timer_.async_wait([self = shared_from_this(), floor](beast::error_code ec) {
            if (!ec) {
                if (floor)
                    self->cutForTheFloor();
                beast::error_code ignored;
                self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
                self->socket_.close(ignored);
            }
        });
    }

    // The operator's line for a request cut for coming slower than the floor: its address and
    // how much came, nothing of what. Only once a request has begun: a browser's spare
    // connection that never sent a byte is no attack worth a line.
    void cutForTheFloor() const
    {
        // The bytes of a head not yet whole wait in the buffer, not yet counted.
        const std::size_t arrived = received_ + buffer_.size();
        if (arrived == 0 || !requestStart_)
            return;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *requestStart_);
        securityEvent(
            "request slower than the floor rate, connection cut", forwarded_ ? *forwarded_ : peer_,
            {}, std::to_string(arrived) + " bytes in " + std::to_string(seconds.count()) + " s");
    }

    void readRequest()
    {
        parser_.emplace();
        parser_->get().body().use(&bodies_);
        parser_->header_limit(HeaderLimit);
        parser_->body_limit(settings_.maxBody);
        requestDeadline_.reset();
        // The floor counts from here: a head that does not come within the grace is cut too.
        requestStart_ = Clock::now();
        received_ = 0;
        arm(first_ ? std::chrono::duration_cast<Clock::duration>(settings_.idleTimeout)
                   : std::min<Clock::duration>(KeepAliveIdle, settings_.idleTimeout));
        first_ = false;
        readSome();
    }

    void readSome()
    {
        http::async_read_some(socket_, buffer_, *parser_,
                              [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                  self->onRead(ec, n);
                              });
    }

    void onRead(beast::error_code ec, std::size_t n)
    {
        received_ += n;
        if (!requestDeadline_ && (buffer_.size() > 0 || parser_->got_some()))
            requestDeadline_ = Clock::now() + settings_.requestTimeout;
        if (ec == http::error::body_limit) {
            refuseTooLarge();
            return;
        }
        if (ec) {
            if (ec == http::error::header_limit) {
                Reply r;
                r.status = 431;
                r.close = true;
                write(std::move(r), false, false);
                return;
            }
            close();
            return;
        }
        if (parser_->is_header_done() && !checkedLength_) {
            checkedLength_ = true;
            // Behind a trusted proxy the address it names has its places as a client of its own.
            if (trusted()) {
                const std::string key = addressKey(clientAddress(parser_->get()));
                if (!count_.takeForwarded(key)) {
                    securityEvent("too many connections", key);
                    const bool http10 = parser_->get().version() == 10;
                    write(service_.tooMany(std::string(parser_->get().target())), false, http10);
                    return;
                }
                forwarded_ = key;
            }
            // Refused as soon as the head says so, before the body arrives.
            const auto length = parser_->content_length();
            if (length && *length > settings_.maxBody) {
                refuseTooLarge();
                return;
            }
        }
        if (!parser_->is_done()) {
            arm(settings_.idleTimeout);
            readSome();
            return;
        }
        checkedLength_ = false;
        timer_.cancel();
        auto request = std::make_shared<Request>(parser_->release());
        const bool keep = request->keep_alive();
        const bool http10 = request->version() == 10;
        asio::post(workers_, [self = shared_from_this(), request, keep, http10] {
            auto& workers = self->workers_;
            const std::string address = self->clientAddress(*request);
            const auto began = Clock::now();
            self->service_.handle(
                request, address,
                [&workers](std::function<void()> step) { asio::post(workers, std::move(step)); },
                [self, keep, http10, request, address, began](Reply reply) {
                    if (cameOverTls(*request, self->trusted()))
                        secureReply(reply, self->settings_.baseUrl);
                    if (self->settings_.accessLog)
                        logAccess(*request, address, reply, began);
                    asio::dispatch(self->socket_.get_executor(),
                                   [self, reply = std::move(reply), keep, http10]() mutable {
                                       self->write(std::move(reply), keep, http10);
                                   });
                });
        });
    }

    bool trusted() const
    {
        return std::find(settings_.trustedProxies.begin(), settings_.trustedProxies.end(), peer_) !=
               settings_.trustedProxies.end();
    }

    void giveForwarded()
    {
        if (forwarded_) {
            count_.giveForwarded(*forwarded_);
            forwarded_.reset();
        }
    }

    std::string clientAddress(const Request& request) const
    {
        if (!trusted())
            return peer_;
        auto it = request.find("X-Real-IP");
        return it == request.end() ? peer_ : std::string(it->value());
    }

    void refuseTooLarge()
    {
        // The parser refuses an announced length before it calls the head done; the start line
        // is in by then.
        const std::string target(parser_->get().target());
        const bool http10 = parser_->get().version() == 10;
        write(service_.tooLarge(target), false, http10);
    }

    void write(Reply reply, bool keep, bool http10)
    {
        requestStart_.reset(); // the answer goes at the client's pace
        keep = keep && !reply.close;
        keep_ = keep;
        // A large answer from memory (PostgreSQL's pictures) holds the budget while a slow
        // client reads it; past the budget it is sent from a file instead.
        if (!reply.file && !reply.headOnly && reply.status != 304 &&
            reply.body.size() > settings_.spoolAbove) {
            if (bodies_.reserve(reply.body.size()))
                replyHeld_ = reply.body.size();
            else if (auto file = spoolToFile(bodies_.folder(), reply.body))
                reply.file = std::move(file);
        }
        file_ = reply.headOnly ? nullptr : reply.file;
        fileOffset_ = 0;
        head_ = serialise(reply, keep, http10);
        arm(settings_.idleTimeout);
        asio::async_write(socket_, asio::buffer(head_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec)
                                  return self->close();
                              self->sendFile();
                          });
    }

    // The picture goes from the file to the socket inside the kernel.
    void sendFile()
    {
        if (!file_ || fileOffset_ >= static_cast<off_t>(file_->size))
            return finished();
        socket_.native_non_blocking(true);
        for (;;) {
            const ssize_t n = ::sendfile(socket_.native_handle(), file_->fd, &fileOffset_,
                                         file_->size - fileOffset_);
            if (n > 0) {
                if (fileOffset_ >= static_cast<off_t>(file_->size))
                    return finished();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                arm(settings_.idleTimeout);
                socket_.async_wait(tcp::socket::wait_write,
                                   [self = shared_from_this()](beast::error_code ec) {
                                       if (ec)
                                           return self->close();
                                       self->sendFile();
                                   });
                return;
            }
            return close(); // the file shrank or the client went
        }
    }

    void releaseReply()
    {
        if (replyHeld_ > 0)
            bodies_.release(std::exchange(replyHeld_, 0));
    }

    void finished()
    {
        giveForwarded();
        releaseReply();
        file_.reset();
        head_.clear();
        head_.shrink_to_fit();
        if (keep_) {
            readRequest();
            return;
        }
        linger();
    }

    // After the answer, what the client still sends is read and dropped for a moment, so that
    // closing does not reset the connection before the client has read the answer.
    void linger()
    {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        requestDeadline_ = Clock::now() + std::chrono::seconds(5);
        drained_ = 0;
        drain();
    }

    void drain()
    {
        arm(std::chrono::seconds(2));
        socket_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > 2 * self->settings_.maxBody)
                                        return self->close();
                                    self->drain();
                                });
    }

    void close()
    {
        beast::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    const Settings& settings_;
    Service& service_;
    asio::thread_pool& workers_;
    ConnectionCount& count_;
    BodyBudget& bodies_;
    std::string peer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<SpooledBody>> parser_;
    std::optional<Clock::time_point> requestDeadline_;
    std::optional<Clock::time_point> requestStart_;
    std::uint64_t received_ = 0;
    std::optional<std::string> forwarded_;
    std::uint64_t replyHeld_ = 0;
    bool first_ = true;
    bool checkedLength_ = false;
    bool keep_ = false;
    std::string head_;
    std::shared_ptr<OpenFile> file_;
    off_t fileOffset_ = 0;
    std::size_t drained_ = 0;
    std::array<char, 16 * 1024> scratch_{};
};

} // namespace

std::string spoolFolder(const Settings& settings)
{
    return settings.data + "/spool";
}

Server::Server(const Settings& settings)
    : settings_(settings), connections_(settings.maxConnections, settings.connectionsPerAddress),
      bodies_(settings.bodyMemory, settings.spoolAbove, spoolFolder(settings)),
      io_(static_cast<int>(settings.networkThreads)), workers_(settings.workerThreads)
{
}

Server::~Server()
{
    workers_.join();
}

std::string Server::listen()
{
    std::string where;
    const char* pid = std::getenv("LISTEN_PID");
    const char* fds = std::getenv("LISTEN_FDS");
    if (pid && fds && std::strtol(pid, nullptr, 10) == ::getpid()) {
        const int count = std::atoi(fds);
        for (int fd = 3; fd < 3 + count; ++fd) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                continue;
            const tcp protocol = address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();
            auto acceptor = std::make_unique<tcp::acceptor>(io_);
            acceptor->assign(protocol, fd);
            const auto local = acceptor->local_endpoint();
            where = local.address().to_string() + ":" + std::to_string(local.port());
            acceptors_.push_back(std::move(acceptor));
        }
        ::unsetenv("LISTEN_PID");
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_FDNAMES");
    }
    if (acceptors_.empty()) {
        const auto listen = parseListen(settings_.listen);
        const tcp::endpoint endpoint(asio::ip::make_address(listen->host), listen->port);
        auto acceptor = std::make_unique<tcp::acceptor>(io_);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen(asio::socket_base::max_listen_connections);
        const auto local = acceptor->local_endpoint();
        where = (local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                         : local.address().to_string()) +
                ":" + std::to_string(local.port());
        acceptors_.push_back(std::move(acceptor));
    }
    return where;
}

void Server::accept(tcp::acceptor& acceptor)
{
    acceptor.async_accept(asio::make_strand(io_), [this, &acceptor](beast::error_code ec,
                                                                    tcp::socket socket) {
        if (ec == asio::error::operation_aborted)
            return;
        if (ec) {
            // Out of descriptors or memory the same error comes at once again: wait for
            // connections to end instead of spinning on it.
            if (!acceptFailing_.exchange(true))
                std::cerr << "vantelo-image-service: cannot take a connection (" << ec.message()
                          << "); trying again in a moment" << std::endl;
            auto pause = std::make_shared<asio::steady_timer>(io_, AcceptPause);
            pause->async_wait([this, &acceptor, pause](beast::error_code) { accept(acceptor); });
            return;
        }
        acceptFailing_ = false;
        {
            beast::error_code error;
            const auto remote = socket.remote_endpoint(error);
            const std::string address = error ? std::string("?") : remote.address().to_string();
            const bool exempt =
                std::find(settings_.trustedProxies.begin(), settings_.trustedProxies.end(),
                          address) != settings_.trustedProxies.end();
            if (!error && connections_.take(addressKey(address), exempt)) {
                // The head and the picture go in two writes: without this the picture's first
                // segment waits for the client's delayed acknowledgement of the head (40 ms).
                socket.set_option(tcp::no_delay(true), error);
                std::make_shared<Connection>(std::move(socket), settings_, *service_, workers_,
                                             connections_, bodies_, address)
                    ->start();
            } else {
                socket.close(error); // no room: the client sees the connection closed
            }
        }
        accept(acceptor);
    });
}

void Server::scheduleSweep()
{
    sweepTimer_->expires_after(settings_.sweepInterval);
    sweepTimer_->async_wait([this](beast::error_code ec) {
        if (ec)
            return;
        asio::post(workers_, [this] {
            try {
                // Said, so that an operator sees what went; with several instances their counts
                // add up to what expired.
                if (const int removed = service_->sweep(); removed > 0)
                    std::cerr << "vantelo-image-service: removed " << removed << " expired pictures"
                              << std::endl;
                // What the heap kept of the requests since goes back to the system.
                malloc_trim(0);
            } catch (const std::exception& e) {
                std::cerr << "vantelo-image-service: removing expired pictures failed: " << e.what()
                          << std::endl;
            }
        });
        scheduleSweep();
    });
}

void Server::run(Service& service)
{
    service_ = &service;
    for (auto& acceptor : acceptors_)
        accept(*acceptor);
    sweepTimer_ = std::make_unique<asio::steady_timer>(io_);
    scheduleSweep();
    asio::signal_set signals(io_, SIGINT, SIGTERM);
    signals.async_wait([this](beast::error_code, int) { io_.stop(); });
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < settings_.networkThreads; ++i)
        threads.emplace_back([this] { io_.run(); });
    io_.run();
    for (auto& t : threads)
        t.join();
    // The requests under way end here, while the service they use still lives.
    workers_.join();
}

} // namespace service

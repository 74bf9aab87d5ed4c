/*
 * Runs the service program as a real child process and talks to it over loopback sockets, so that
 * tests see what a client sees. A service is started from a configuration written just before, and
 * its port is known only from the line it prints; from then on a thread gathers its output into a
 * log guarded by a mutex. Requests are put together as raw bytes, sent on a connection of their
 * own and parsed into an answer, while one-off commands run through the same spawning code with a
 * deadline. The remaining helpers make test pictures, look into the data folder and its database
 * directly, and take cookies and form tokens from answers so that a test can sign in.
 */
#include "ServiceHarness.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace servicetest {
namespace {

// A child process's standard input and output as pipes.
struct Child
{
    pid_t pid = -1;
    int in = -1;  // write end of its stdin
    int out = -1; // read end of its stdout and stderr
};

// The first word must be the path of the program, as execv does no PATH search; if it cannot be
// run the child exits with 127. The caller owns both returned pipe ends and must also reap the
// process.
Child spawn(const std::vector<std::string>& words, const std::map<std::string, std::string>& env,
            rlim_t openFiles = 0)
{
    int toChild[2], fromChild[2];
    // Close-on-exec keeps these descriptors out of children started later, where a stray write end
    // would hide the end of input from a reader. The copies dup2 makes on 0, 1 and 2 lack the flag
    // and so survive the exec.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::vector<char*> argv;
    for (const auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::dup2(fromChild[1], 2);
        // Set after the fork, so the test's own environment is untouched; the child keeps the
        // variables it inherited unless one of these has the same name.
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        // Zero leaves the inherited limit. Otherwise soft and hard limit are set alike, in the
        // child only.
        if (openFiles > 0) {
            const rlimit limit{openFiles, openFiles};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    return Child{pid, toChild[1], fromChild[0]};
}

// A line of the child's output, waiting at most `seconds`.
std::string readLine(int fd, int seconds, std::string& rest)
{
    // The deadline is fixed once, so output that comes in small pieces cannot prolong the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // Bytes read past a newline wait in `rest` for the next call: with "a\nb" buffered, "a" is
        // returned and "b" stays. The same `rest` must therefore be passed for the same
        // descriptor.
        const auto nl = rest.find('\n');
        if (nl != std::string::npos) {
            std::string line = rest.substr(0, nl);
            rest.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // An empty result can mean the deadline, the end of the output or an empty line; an
        // unfinished line is left in `rest`.
        if (left.count() <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return {};
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return {};
        rest.append(buf, static_cast<std::size_t>(n));
    }
}

std::string boundary()
{
    // Eight hyphens and 15 digits of the local time, as the program forms it.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    char digits[32];
    // Six fields of two digits and one of three make the 15. For 5 March, 07:08:09.042, in a year
    // ending in 24, that is 030524070809042; tm_mon counts from 0, hence the + 1.
    std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d%02d%02d%03d", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return std::string("--------") + digits;
}

// Gives a connected descriptor the caller must close, or -1 if the connection is not accepted. A
// non-empty `source` makes the service see the client at that address, such as 127.0.0.2.
int connectTo(int port, const std::string& source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        // The port in `from` is zero, so the system picks a free one and only the address is
        // fixed.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            throw std::runtime_error("cannot bind to " + source);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    // A receive that gets nothing for 30 seconds fails instead of hanging the test; ask() then
    // takes what it has as the whole answer.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

std::string lower(std::string s)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

TempFolder::TempFolder()
{
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/vantelo-service-test-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    // With an error code remove_all reports failure there instead of throwing, which must not
    // happen in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string servicePath()
{
    return VANTELO_IMAGE_SERVICE;
}

// Works in a temporary folder of its own. It is a member, so it is removed only after the
// destructor's body has stopped the service that uses it.
ServiceProcess::ServiceProcess(const ServiceStart& start)
{
    own_.emplace();
    data_ = own_->path() + "/data";
    configFile_ = own_->path() + "/service.conf";
    launch(start);
}

// Uses the caller's folder, which is not removed here, so one service after another can run on the
// same data. The configuration lies beside the folder, not in it: "/x/data" gets "/x/data.conf".
ServiceProcess::ServiceProcess(const ServiceStart& start, const std::string& dataFolder)
{
    data_ = dataFolder;
    configFile_ = dataFolder + ".conf";
    launch(start);
}

void ServiceProcess::launch(const ServiceStart& start)
{
    std::string config;
    for (const auto& line : start.config)
        config += line + "\n";
    // Written before the child starts, since its path is on the command line.
    writeFile(configFile_, config);
    // Port 0 lets the system choose a free port, so several services can run side by side; the
    // real one is read from the output below.
    std::vector<std::string> words = {servicePath(), "serve", "--listen", "127.0.0.1:0",
                                      "--data",      data_,   "--config", configFile_};
    if (start.test)
        words.push_back("--test");
    words.insert(words.end(), start.arguments.begin(), start.arguments.end());
    Child child = spawn(words, start.environment, start.openFiles);
    ::close(child.in);
    pid_ = child.pid;
    std::string rest, line, earlier;
    // The service may first say what it cleaned up after an interrupted run.
    while ((line = readLine(child.out, 20, rest)).find("listening on") == std::string::npos &&
           !line.empty())
        earlier += line + "\n";
    // No lock is needed yet, as the log thread does not exist. `rest` holds what was read beyond
    // the line and would otherwise be missing from the log.
    logText_ = earlier + line + "\n" + rest;
    // Later messages are read as they come, so that the service never waits on a full pipe.
    log_ = std::thread([this, fd = child.out] {
        char buf[4096];
        ssize_t n;
        // The loop ends when the last holder of the pipe's write end is gone. The thread owns the
        // descriptor and closes it.
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
            // Held only for the append, not for the blocking read, so log() never has to wait for
            // the service to write something.
            std::lock_guard lock(logLock_);
            logText_.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
    startOutput_ = earlier + line + "\n";
    const std::string marker = "listening on 127.0.0.1:";
    const auto at = line.find(marker);
    // Records a test failure without throwing, so the object is still built and its destructor
    // ends whatever is running; no port is set in this case.
    if (at == std::string::npos) {
        ADD_FAILURE() << "the service did not start: " << earlier << line << rest;
        return;
    }
    port_ = std::atoi(line.c_str() + at + marker.size());
}

// Returns a copy made under the lock, since the log thread may be appending at the same moment.
std::string ServiceProcess::log() const
{
    std::lock_guard lock(logLock_);
    return logText_;
}

// Returns the raw waitpid status, to be read with WIFEXITED and its kin, not an exit code. -1
// means that there is no process or that it still runs at the deadline.
int ServiceProcess::waitForEnd(int seconds)
{
    if (pid_ <= 0)
        return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the process id may be given to another process, so it is forgotten
            // here; stop() then sends no signal to it.
            pid_ = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ServiceProcess::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // -1 alone is ambiguous; a process id still set shows that the service outlived its 10 seconds
    // after SIGTERM. After SIGKILL the blocking wait reaps it.
    if (waitForEnd(10) == -1 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

ServiceProcess::~ServiceProcess()
{
    // Must come before the join: the log thread reads until the service's end of the pipe closes,
    // so joining first would wait for as long as the service runs.
    stop();
    if (log_.joinable())
        log_.join();
}

// Returns the command's exit code, or -1 if a signal ended it or it overran `seconds`. `output`
// may be null; otherwise it gets stdout and stderr mixed in the order they arrived.
int runCommand(const std::vector<std::string>& words, const std::string& input, std::string* output,
               int seconds, const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> all = {servicePath()};
    all.insert(all.end(), words.begin(), words.end());
    Child child = spawn(all, environment);
    std::size_t done = 0;
    // A write may take only part of the bytes, so it goes on from `done`. Closing the pipe
    // afterwards gives the command its end of input.
    while (done < input.size()) {
        const ssize_t n = ::write(child.in, input.data() + done, input.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(child.in);
    std::string out;
    char buf[4096];
    // A command that should have ended (a service that should have refused to start) is
    // stopped at the deadline rather than holding the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool late = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{child.out, POLLIN, 0};
        // poll returning 0 is the timeout; an error is not caught here but falls through to the
        // read.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            late = true;
            ::kill(child.pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(child.out, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (late)
        out += "\n(still running after " + std::to_string(seconds) + " s: stopped)\n";
    if (output)
        *output = out;
    // The condition covers both parts: only a command that was in time and exited by itself yields
    // its code. An exit with 3 gives 3, a death by SIGKILL gives -1.
    return !late && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the account command on the configuration and data folder of the given service, with the
// password as a line on standard input. A failure is recorded in the test and also returned, so
// the caller can stop.
bool addAccount(const ServiceProcess& service, const std::string& login,
                const std::string& password)
{
    std::string out;
    const int status = runCommand(
        {"account", "add", login, "--config", service.configFile(), "--data", service.data()},
        password + "\n", &out);
    EXPECT_EQ(status, 0) << out;
    return status == 0;
}

std::string Answer::header(const std::string& name) const
{
    // ask() stores the names in lower case, so any spelling finds them. An absent header and an
    // empty one look the same.
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

// Uses a new connection for each call. If none can be made, the answer comes back as it was
// constructed, with nothing filled in.
Answer ask(int port, const std::string& request, const std::string& source)
{
    Answer answer;
    const int fd = connectTo(port, source);
    if (fd < 0)
        return answer;
    std::size_t done = 0;
    while (done < request.size()) {
        // The service may refuse and close before it has taken the whole request. MSG_NOSIGNAL
        // turns the SIGPIPE that would end the test program into an error, and the answer is still
        // read afterwards.
        const ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // The answer: its head, then as many bytes as Content-Length says.
    std::string raw;
    std::size_t headEnd = std::string::npos;
    std::size_t want = std::string::npos;
    char buf[65536];
    for (;;) {
        if (headEnd != std::string::npos && raw.size() >= want)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        raw.append(buf, static_cast<std::size_t>(n));
        // The head may arrive in pieces, so all bytes so far are searched after each read until
        // the blank line is found; the head is then parsed just once.
        if (headEnd == std::string::npos && (headEnd = raw.find("\r\n\r\n")) != std::string::npos) {
            std::istringstream head(raw.substr(0, headEnd));
            std::string line;
            std::getline(head, line);
            // Takes the number after the first space: "HTTP/1.1 200 OK" gives 200.
            answer.status = std::atoi(line.c_str() + line.find(' ') + 1);
            while (std::getline(head, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                const auto colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                const std::string name = lower(line.substr(0, colon));
                const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
                // Set-Cookie may occur several times, while the map keeps only the last value of a
                // name, so each one is also collected in a list.
                if (name == "set-cookie")
                    answer.setCookies.push_back(value);
                answer.headers[name] = value;
            }
            // These answers may state the length of a body they do not carry; waiting for it would
            // last until the receive timeout.
            const bool noBody = answer.status == 304 || request.rfind("HEAD ", 0) == 0;
            const std::string length = answer.header("Content-Length");
            // The total number of bytes to wait for: a head ending at 120 with Content-Length 50
            // gives 120 + 4 + 50 = 174. Without a length it is the head alone, and the body stays
            // empty.
            want = headEnd + 4 + (noBody || length.empty() ? 0 : std::stoull(length));
        }
    }
    ::close(fd);
    // Bytes past the stated length are cut off; if the connection ended early, the body is the
    // shorter part that came.
    if (headEnd != std::string::npos)
        answer.body = raw.substr(headEnd + 4, want - headEnd - 4);
    return answer;
}

// Each extra header is a whole "Name: value" line without its line end, which is added here.
Answer get(int port, const std::string& path, const std::vector<std::string>& headers)
{
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    for (const auto& h : headers)
        request += h + "\r\n";
    return ask(port, request + "\r\n");
}

// `form` is sent as it stands, so the caller must have percent-encoded its values.
Answer postForm(int port, const std::string& path, const std::string& form,
                const std::vector<std::string>& headers)
{
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\nContent-Type: "
                          "application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(form.size()) + "\r\n";
    for (const auto& h : headers)
        request += h + "\r\n";
    return ask(port, request + "\r\n" + form);
}

// `path` comes without its leading slash. The body is built first because the head has to state
// its size.
std::string programRequest(int port, const std::string& path,
                           const std::vector<ProgramField>& fields)
{
    const std::string b = boundary();
    std::string body;
    for (const ProgramField& f : fields) {
        // The boundary already starts with eight hyphens, so a delimiter line begins with ten; the
        // last one also ends in two.
        body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + f.name + "\"";
        if (f.filename)
            body += "; filename=\"" + *f.filename + "\"\r\nContent-Type: " + f.contentType;
        body += "\r\n\r\n" + f.value + "\r\n";
    }
    body += "--" + b + "--\r\n";
    return "POST /" + path +
           " HTTP/1.0\r\nConnection: keep-alive\r\nContent-Type: multipart/form-data; boundary=" +
           b + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
           "\r\n" +
           body;
}

// `jpeg` sets only the file name and the declared type, not the bytes, so a test can send a PNG
// under a JPEG's label. All four fields are sent even when empty.
std::string uploadRequest(int port, const std::string& picture, bool jpeg,
                          const std::string& comment, const std::string& login,
                          const std::string& password)
{
    return programRequest(
        port, "upload/upload.php",
        {{"screen", picture,
          std::string(jpeg ? "/tmp/vantelo-1000/tmp.jpg" : "/tmp/vantelo-1000/tmp.png"),
          jpeg ? "image/jpeg" : "image/png"},
         {"comment", comment, std::nullopt, ""},
         {"login", login, std::nullopt, ""},
         {"pass", passwordDigest(password), std::nullopt, ""}});
}

std::string checkRequest(int port, const std::string& login, const std::string& password)
{
    return programRequest(
        port, "login_check.php",
        {{"login", login, std::nullopt, ""}, {"pass", passwordDigest(password), std::nullopt, ""}});
}

std::string passwordDigest(const std::string& bytes)
{
    // Worked out once with another MD5 implementation, so that the service's own is tested.
    static const std::map<std::string, std::string> known = {
        {"pw", "8FE4C11451281C094A6578E6DDBF5EED"},
        {"secret", "5EF50BDFAEBA5BE9DABDC9804099A663"},
        {"wrong", "2BDA2998D9B0EE197DA142A0447F6725"},
        {"p\xe4ssword", "0126CF1F6E0DBA240AF4C5537CA51D0E"},
        {"bob-pw", "213D93900663F8ED32FF1474B29EA738"},
        {"", "D41D8CD98F00B204E9800998ECF8427E"}};
    auto it = known.find(bytes);
    // A new test password needs its digest added to the table first; throwing makes the omission
    // plain instead of sending a wrong digest.
    if (it == known.end())
        throw std::runtime_error("no digest for that test password");
    return it->second;
}

namespace {

// libpng hands over the encoded bytes piece by piece; the pointer is the string given to
// png_set_write_fn.
void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), length);
}
// There is nothing to flush in a string, yet a function is needed: given null, libpng would use
// its own, which takes the pointer for a FILE.
void pngFlush(png_structp) {}

// The same size and seed always give the same picture, as rows of RGB bytes without padding.
// Values wrap at 256: x = 40 with seed 1 gives 281, stored as 25.
std::vector<unsigned char> pixels(int width, int height, unsigned seed)
{
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(x * 7 + seed);
            p[1] = static_cast<unsigned char>(y * 5 + seed * 3);
            p[2] = static_cast<unsigned char>((x ^ y) + seed * 11);
        }
    return rgb;
}

} // namespace

std::string pngPicture(int width, int height, unsigned seed, int compression)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    auto rgb = pixels(width, height, seed);
    // libpng reports errors by jumping back here. `rgb` and `out` are built before this point, so
    // the throw destroys them properly; an object with a destructor made after it would be skipped
    // by the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png");
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    // A negative level keeps libpng's default.
    if (compression >= 0)
        png_set_compression_level(png, compression);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, &rgb[static_cast<std::size_t>(y) * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string jpegPicture(int width, int height, unsigned seed)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from null makes jpeg_mem_dest allocate the memory itself, so it has to be released
    // with free below.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set before this call and the quality after
    // it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    auto rgb = pixels(width, height, seed);
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = &rgb[static_cast<std::size_t>(c.next_scanline) * width * 3];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // Buffer and size are final only after jpeg_finish_compress; the bytes are copied before the
    // buffer is freed.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

std::vector<std::string> pictureFiles(const std::string& data)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(data + "/pictures"))
        names.push_back(e.path().filename().string());
    // A directory is listed in no particular order; sorting lets a test compare names, also with
    // pictureRows().
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the SQLite file directly, past the service. A database that cannot be opened, or one
// without the table, gives an empty list just like an empty table.
std::vector<std::string> pictureRows(const std::string& data)
{
    std::vector<std::string> names;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((data + "/service.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM pictures ORDER BY name", -1, &s, nullptr);
        // The statement stays null if it could not be prepared; finalizing null does nothing.
        while (s && sqlite3_step(s) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return names;
}

// Returns "name=value" without attributes, ready for a Cookie header: "vantelo_form=ab; Path=/"
// gives "vantelo_form=ab". The "=" in the comparison keeps a longer name with the same beginning
// from matching.
std::string cookieOf(const Answer& a, const std::string& name)
{
    for (const std::string& c : a.setCookies)
        if (c.rfind(name + "=", 0) == 0)
            return c.substr(0, c.find(';'));
    return {};
}

// Finds the first field whose name and value attributes stand in exactly this order and spacing;
// without one the result is empty.
std::string csrfOf(const std::string& page)
{
    std::smatch m;
    if (!std::regex_search(page, m, std::regex("name=\"csrf\" value=\"([^\"]+)\"")))
        return {};
    return m[1];
}

namespace {

std::string percentEncoded(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 128 up index the digit table correctly: 0xE4 splits into 14 and
    // 4 and becomes "%E4".
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

// Signs in as a browser does: the page is fetched first for its form cookie and token, and both go
// back with the password. Success is a 303; otherwise a failure is recorded and the result has no
// session unless the answer set one.
std::string sessionCookie(int port, const std::string& login, const std::string& password)
{
    const Answer page = get(port, "/user/" + percentEncoded(login));
    const Answer signedIn = postForm(port, "/user/" + percentEncoded(login),
                                     "action=sign_in&password=" + percentEncoded(password) +
                                         "&csrf=" + csrfOf(page.body),
                                     {"Cookie: " + cookieOf(page, "vantelo_form")});
    EXPECT_EQ(signedIn.status, 303) << login << ": " << signedIn.body;
    return cookieOf(signedIn, "vantelo_session");
}

std::string nameOf(const std::string& url)
{
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole text is returned.
    return url.substr(url.rfind('/') + 1);
}

long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field is the command name in parentheses and may itself contain spaces or
    // parentheses, so counting starts after the last ")". Skipping ") " leaves field 3 first,
    // which is why the loop begins at 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    // User and system time together, in clock ticks rather than seconds; sysconf(_SC_CLK_TCK)
    // gives the ticks per second.
    return utime + stime;
}

} // namespace servicetest

#pragma once

// The real vantelo-image-service in a process of its own on 127.0.0.1, and a plain HTTP client
// that sends what the desktop program sends, byte for byte.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace servicetest {

// A temporary folder, removed with all it holds.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

struct ServiceStart
{
    std::vector<std::string> config;                // lines "key = value"
    std::vector<std::string> arguments;             // more words after `serve`
    std::map<std::string, std::string> environment; // e.g. the fault point
    bool test = true;                               // --test
    unsigned openFiles = 0;                         // its descriptors' limit; 0: ours
};

// The service on a free port of 127.0.0.1 with a data folder of its own; stopped with SIGTERM.
class ServiceProcess
{
public:
    explicit ServiceProcess(const ServiceStart& start = {});
    // Another run on the same data folder (after the first ended).
    ServiceProcess(const ServiceStart& start, const std::string& dataFolder);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    const std::string& data() const { return data_; }
    const std::string& configFile() const { return configFile_; }
    pid_t pid() const { return pid_; }
    // What the service said up to and with its "listening on" line.
    const std::string& startOutput() const { return startOutput_; }
    // What it has written to its standard output and error so far.
    std::string log() const;
    // Waits for the process to end; its wait status, or -1 when it is still running.
    int waitForEnd(int seconds);
    void stop();

private:
    void launch(const ServiceStart& start);

    std::optional<TempFolder> own_;
    std::string data_;
    std::string configFile_;
    std::string startOutput_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::thread log_;
    mutable std::mutex logLock_;
    std::string logText_;
};

// A command of the service's own (account, picture, stats) on a data folder; `input` is its
// standard input. Returns the exit status, -1 when it was still running after `seconds`;
// `output` gets standard output and error.
int runCommand(const std::vector<std::string>& words, const std::string& input,
               std::string* output = nullptr, int seconds = 60,
               const std::map<std::string, std::string>& environment = {});
std::string servicePath();
// An account made with the operator's command; false (and a failure) when it was refused.
bool addAccount(const ServiceProcess& service, const std::string& login,
                const std::string& password);

struct Answer
{
    int status = 0;                             // 0: the connection closed without an answer
    std::map<std::string, std::string> headers; // names in lower case
    std::vector<std::string> setCookies;
    std::string body;
    std::string header(const std::string& name) const;
};

// Raw bytes to 127.0.0.1:port (from `source`, another loopback address, when given) and the
// answer read to its end.
Answer ask(int port, const std::string& request, const std::string& source = {});
Answer get(int port, const std::string& path, const std::vector<std::string>& headers = {});
Answer postForm(int port, const std::string& path, const std::string& form,
                const std::vector<std::string>& headers = {});

// The request the program sends, exactly: HTTP/1.0, Connection: keep-alive, the boundary of
// eight hyphens and 15 digits, the fields in its order.
struct ProgramField
{
    std::string name;
    std::string value;
    std::optional<std::string> filename; // a file field
    std::string contentType;
};
std::string programRequest(int port, const std::string& path,
                           const std::vector<ProgramField>& fields);
std::string uploadRequest(int port, const std::string& picture, bool jpeg,
                          const std::string& comment, const std::string& login,
                          const std::string& password);
std::string checkRequest(int port, const std::string& login, const std::string& password);

// MD5 of the bytes as 32 upper-case hex digits, as the program sends a password.
std::string passwordDigest(const std::string& bytes);

// Pictures made with libpng and libjpeg.
// `compression` 0 stores the pixels as they are: a picture as large as its pixels.
std::string pngPicture(int width, int height, unsigned seed = 1, int compression = -1);
std::string jpegPicture(int width, int height, unsigned seed = 1);

// The picture names in the data folder's pictures/ and in its database.
std::vector<std::string> pictureFiles(const std::string& data);
std::vector<std::string> pictureRows(const std::string& data);

// A cookie an answer sets, as "name=value" for a Cookie header; empty when it sets none.
std::string cookieOf(const Answer& answer, const std::string& name);
// The value of a page's first CSRF field.
std::string csrfOf(const std::string& page);

// The account page's sign-in with that password: the session cookie as "name=value" for a
// Cookie header, empty (and a failure) when it was refused.
std::string sessionCookie(int port, const std::string& login, const std::string& password);

// The last segment of a reply's address.
std::string nameOf(const std::string& url);

// The CPU time a process has used, in clock ticks (from /proc).
long cpuTicks(pid_t pid);

} // namespace servicetest

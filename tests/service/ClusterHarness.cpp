/*
 * Runs nginx and a set of service processes on loopback ports and takes them down again. The
 * `Cluster` constructor picks the ports first, writes instance 0's config to a file for
 * command-line runs, starts the instances, and then starts nginx with an upstream block made from
 * the same ports. A restarted instance gets its old port, so nginx keeps its configuration. The
 * configs are packaged files rewritten by regular expressions, so a change to those files must
 * keep the replaced texts recognisable.
 */
#include "ClusterHarness.h"

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Postgres.h"

namespace servicetest {

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed `sin_port` asks the kernel to pick a port at the bind; `getsockname` then reads
    // back which one it was. After the close nothing holds the number.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Returns once something answers on `port`; otherwise the wait of 100 tries ends in a test failure
// that shows nginx's own log.
Nginx::Nginx(const std::string& serverBlock, int port) : port_(port)
{
    const std::string p = prefix_.path();
    writeFile(p + "/server.conf", serverBlock);
    // Started as root, nginx would switch its workers to another account; this keeps them able to
    // use the files under the prefix folder.
    std::string main = ::geteuid() == 0 ? "user root root;\n" : "";
    // With `daemon off` the forked pid stays nginx's master process, which the destructor signals
    // and waits for.
    main += "daemon off;\nworker_processes 1;\npid " + p + "/nginx.pid;\nerror_log " + p +
            "/error.log;\nevents {}\nhttp {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        main += std::string("  ") + temp + "_temp_path " + p + "/" + temp + ";\n";
    main += "  include " + p + "/server.conf;\n}\n";
    writeFile(p + "/nginx.conf", main);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl("/usr/sbin/nginx", "nginx", "-p", p.c_str(), "-c", (p + "/nginx.conf").c_str(),
                "-e", (p + "/error.log").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // An error status ends the wait too, since it already shows nginx listening.
    for (int i = 0; i < 100; ++i) {
        if (get(port_, "/").status != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "nginx did not start: " << errorLog();
}

// SIGQUIT is nginx's graceful stop. The wait ends before `prefix_` is destroyed, so its files
// outlive the process.
Nginx::~Nginx()
{
    ::kill(pid_, SIGQUIT);
    ::waitpid(pid_, nullptr, 0);
}

std::string Nginx::errorLog() const
{
    return readFile(prefix_.path() + "/error.log");
}

std::string clusterFile(const std::string& name)
{
    return readFile(std::string(VANTELO_SOURCE_DIR) + "/packaging/cluster/" + name);
}

namespace cluster_detail {

// The packaged instance file with this run's addresses: its own port, nginx's address, the
// test's database.
std::vector<std::string> instanceConfig(int port, const std::string& baseUrl,
                                        const std::string& database,
                                        const std::vector<std::string>& extra)
{
    std::string text = clusterFile("instance.conf");
    text = std::regex_replace(text, std::regex("127\\.0\\.0\\.1:8642"),
                              "127.0.0.1:" + std::to_string(port));
    text = std::regex_replace(text, std::regex("http://shots\\.example\\.org/"), baseUrl);
    // The leading newline ties the match to the start of a line, so a commented-out `# database =
    // ` stays as it is.
    text = std::regex_replace(text, std::regex("\ndatabase = [^\n]*"), "\ndatabase = " + database);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto nl = text.find('\n', at);
        // Without a final newline `nl - at` is huge and `substr` cuts it to the rest, so "a\nb"
        // still gives "a" and "b".
        lines.push_back(text.substr(at, nl - at));
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
}

} // namespace cluster_detail

Cluster::Cluster(const std::string& database, std::vector<std::string> extraConfig, int count,
                 std::map<std::string, std::string> environment)
    : database_(database), extra_(std::move(extraConfig)), environment_(std::move(environment))
{
    // The ports must be known before `configOf`, which puts both the instance's port and nginx's
    // address into the text.
    nginxPort_ = freePort();
    for (int i = 0; i < count; ++i)
        ports_.push_back(freePort());
    configFile_ = folder_.path() + "/instance.conf";
    std::string config;
    for (const std::string& line : configOf(0))
        config += line + "\n";
    writeFile(configFile_, config);
    instances_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        start(i);

    // The packaged server block: nginx on the test's port, the upstream block naming exactly
    // this run's instances.
    std::string server = clusterFile("vantelo-image-service-cluster.conf");
    server = std::regex_replace(server, std::regex("listen 80;"),
                                "listen 127.0.0.1:" + std::to_string(nginxPort_) + ";");
    std::string upstream;
    const std::regex line("    server 127\\.0\\.0\\.1:8642([^\n]*)\n");
    // `m` points into `server`, so the upstream lines must be built before `server` is assigned
    // again. Group 1 holds the options after the address, repeated for each instance.
    std::smatch m;
    if (!std::regex_search(server, m, line))
        ADD_FAILURE() << "the upstream block has no server 127.0.0.1:8642";
    for (int port : ports_)
        upstream += "    server 127.0.0.1:" + std::to_string(port) + m[1].str() + "\n";
    // The repeated group takes neighbouring server lines as one match, so the new block goes in
    // once and not once per old line.
    server = std::regex_replace(
        server, std::regex("(    server 127\\.0\\.0\\.1:864[2-9][^\n]*\n)+"), upstream);
    nginx_ = std::make_unique<Nginx>(server, nginxPort_);
}

Cluster::~Cluster()
{
    nginx_.reset();
    instances_.clear();
}

std::vector<std::string> Cluster::configOf(int i) const
{
    return cluster_detail::instanceConfig(ports_[static_cast<std::size_t>(i)], baseUrl(), database_,
                                          extra_);
}

void Cluster::kill(int i)
{
    auto& instance = instances_[static_cast<std::size_t>(i)];
    // A pid of 0 or below would make `kill` signal a whole group of processes.
    if (instance && instance->pid() > 0)
        ::kill(instance->pid(), SIGKILL);
    if (instance)
        instance->waitForEnd(10);
}

// `more` wins over the cluster's environment and holds for this start alone: a later start without
// it runs without the fault point.
void Cluster::start(int i, const std::map<std::string, std::string>& more)
{
    ServiceStart s;
    s.config = cluster_detail::instanceConfig(ports_[static_cast<std::size_t>(i)], baseUrl(),
                                              database_, extra_);
    // The harness's own --listen 127.0.0.1:0 gives way to the file's address.
    s.arguments = {"--listen", "127.0.0.1:" + std::to_string(ports_[static_cast<std::size_t>(i)])};
    s.environment = environment_;
    for (const auto& [key, value] : more)
        s.environment[key] = value;
    auto& slot = instances_[static_cast<std::size_t>(i)];
    // The old process must be gone before the new one is constructed, because both use the same
    // port; a plain assignment would construct the new one first.
    slot.reset();
    slot = std::make_unique<ServiceProcess>(s);
}

std::string databaseForThisTest()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? test->name() : "cluster";
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // PostgreSQL cuts identifiers at 63 bytes. Shortening the name to 50 leaves room for the
    // counter, which keeps several databases of one test apart.
    static int made = 0;
    return testPostgres().createDatabase(name.substr(0, 50) + std::to_string(++made));
}

bool addAccountThrough(const std::string& configFile, const std::string& login,
                       const std::string& password)
{
    std::string out;
    const int status =
        runCommand({"account", "add", login, "--config", configFile}, password + "\n", &out);
    EXPECT_EQ(status, 0) << out;
    return status == 0;
}

} // namespace servicetest

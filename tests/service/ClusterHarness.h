#pragma once

// Debian's nginx in front of several real vantelo-image-service instances on one PostgreSQL,
// configured by the files in packaging/cluster/ with the test's ports filled in.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "ServiceHarness.h"

namespace servicetest {

int freePort();

// nginx in the foreground with a prefix of its own, serving one server block (and its
// upstream blocks) as the packaged file has it.
class Nginx
{
public:
    Nginx(const std::string& serverBlock, int port);
    ~Nginx();
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string errorLog() const;

private:
    TempFolder prefix_;
    int port_;
    pid_t pid_ = -1;
};

// The packaged file packaging/cluster/NAME.
std::string clusterFile(const std::string& name);

// Three instances (or `count`) of packaging/cluster/instance.conf on the `database` connection,
// behind packaging/cluster/vantelo-image-service-cluster.conf.
class Cluster
{
public:
    explicit Cluster(const std::string& database, std::vector<std::string> extraConfig = {},
                     int count = 3, std::map<std::string, std::string> environment = {});
    ~Cluster();

    int port() const { return nginxPort_; } // nginx's
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }
    int size() const { return static_cast<int>(instances_.size()); }
    ServiceProcess& instance(int i) { return *instances_[i]; }
    int instancePort(int i) const { return ports_[i]; }
    // An instance's config file, also for the operator's commands.
    const std::string& configFile() const { return configFile_; }
    // The lines of instance i's config file as the test runs it.
    std::vector<std::string> configOf(int i) const;
    // SIGKILL, as a machine that stops; `start` brings it back on the same port, with more
    // environment (a fault point) when given.
    void kill(int i);
    void start(int i, const std::map<std::string, std::string>& more = {});
    const Nginx& nginx() const { return *nginx_; }

private:
    std::string database_;
    std::vector<std::string> extra_;
    std::map<std::string, std::string> environment_;
    TempFolder folder_;
    int nginxPort_ = 0;
    std::string configFile_;
    std::vector<int> ports_;
    std::vector<std::unique_ptr<ServiceProcess>> instances_;
    std::unique_ptr<Nginx> nginx_;
};

// A new database of the test process's PostgreSQL server, named after the running test.
std::string databaseForThisTest();

// `account add` through a config file (the password on standard input).
bool addAccountThrough(const std::string& configFile, const std::string& login,
                       const std::string& password);

} // namespace servicetest

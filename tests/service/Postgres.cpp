/*
 * Runs a private PostgreSQL cluster for the tests and hands out databases on it. Building a
 * PostgresServer finds the newest installed binaries, runs initdb in a temporary folder and starts
 * the server as a child process; start() returns once the server answers a ping. Queries go
 * through libpq, with a new connection for each call, so they hold nothing open over a restart.
 * pid_ is the shared state: above zero it names a child still to be stopped and reaped. TestStore
 * puts either a database of the shared server or nothing at all into a service's config.
 */
#include "Postgres.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace servicetest {
namespace {

// The unprivileged user PostgreSQL runs as when the tests are root.
constexpr const char* ServerUser = "vantelo-wl";

struct ConnectionDeleter
{
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;
struct ResultDeleter
{
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The newest PostgreSQL of the machine's: /usr/lib/postgresql/VERSION/bin.
std::string serverBinaries()
{
    std::string best;
    // Starts below zero so that a folder whose name gives 0 in atoi can still win if it holds an
    // initdb.
    int bestVersion = -1;
    // With an error code the iterator does not throw when the folder cannot be opened; the loop
    // then runs zero times and the throw below reports it.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
        const std::string bin = entry.path().string() + "/bin";
        // Compared as numbers: as text "9" would come after "16".
        const int version = std::atoi(entry.path().filename().c_str());
        if (std::filesystem::exists(bin + "/initdb") && version > bestVersion) {
            best = bin;
            bestVersion = version;
        }
    }
    if (best.empty())
        throw std::runtime_error(
            "no PostgreSQL server in /usr/lib/postgresql (tools/install-deps.sh "
            "installs it)");
    return best;
}

struct Account
{
    uid_t uid;
    gid_t gid;
};

// Who the server runs as: the tests' own user, or vantelo-wl instead of root.
std::optional<Account> serverAccount()
{
    if (::geteuid() != 0)
        return std::nullopt;
    // getpwnam answers null for an unknown user, and its result lives in storage the next lookup
    // may overwrite, so the two ids are copied out before returning.
    const passwd* pw = ::getpwnam(ServerUser);
    if (!pw) {
        const int status = std::system("useradd --create-home --shell /usr/sbin/nologin "
                                       "--comment 'Vantelo test desktop' vantelo-wl");
        pw = ::getpwnam(ServerUser);
        if (status != 0 || !pw)
            throw std::runtime_error("cannot make the user vantelo-wl for PostgreSQL");
    }
    return Account{pw->pw_uid, pw->pw_gid};
}

// A child that becomes the server's user and runs `words` with its output in `log`.
pid_t spawnAs(const std::vector<std::string>& words, const std::string& log, bool dieWithUs)
{
    // Looked up before the fork: this may run useradd or throw, and a throw in the child would
    // unwind a second copy of the test process.
    const auto account = serverAccount();
    std::vector<char*> argv;
    // The pointers lead into `words`, which has to stay unchanged until the exec; execv wants a
    // null pointer at the end.
    for (const auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Opened while the child still has the tests' own rights, so the log need not be writable for
    // the server's user. Close-on-exec drops these two descriptors, while the dup2 copies on 0, 1
    // and 2 stay open.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || nothing < 0)
        ::_exit(126);
    ::dup2(nothing, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // The user id goes last: once root is given up, the groups could no longer be changed.
    if (account && (::setgroups(0, nullptr) != 0 || ::setgid(account->gid) != 0 ||
                    ::setuid(account->uid) != 0))
        ::_exit(126);
    // After the change of user, which clears it: a test that dies leaves no server behind.
    if (dieWithUs)
        ::prctl(PR_SET_PDEATHSIG, SIGINT);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

int waitFor(pid_t pid)
{
    int status = 0;
    // A signal can interrupt the wait without the child having ended, so only that error is tried
    // again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

// data_ is built from folder_, which works because the class declares folder_ first.
PostgresServer::PostgresServer() : data_(folder_.path() + "/cluster"), bin_(serverBinaries())
{
    // The server's user must be able to make the cluster, and later the socket, in a folder the
    // tests created.
    if (const auto account = serverAccount())
        if (::chown(folder_.path().c_str(), account->uid, account->gid) != 0)
            throw std::runtime_error("cannot give the cluster's folder to vantelo-wl");
    // Trust on the socket alone: the folder is the server user's, no other can reach it.
    const int status =
        waitFor(spawnAs({bin_ + "/initdb", "-D", data_, "-U", user_, "--auth=trust", "-E", "UTF8",
                         "--locale=C.UTF-8", "--no-sync", "--no-instructions"},
                        folder_.path() + "/initdb.log", true));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("initdb failed: " + readFile(folder_.path() + "/initdb.log"));
    start();
}

PostgresServer::~PostgresServer()
{
    stop();
}

void PostgresServer::start()
{
    if (pid_ > 0)
        return;
    // Durability is not what these tests are about: no fsync, for speed.
    pid_ = spawnAs({bin_ + "/postgres", "-D", data_, "-k", folder_.path(), "-p",
                    std::to_string(port()), "-c", "listen_addresses=", "-c", "fsync=off", "-c",
                    "max_connections=300", "-c", "shared_buffers=32MB"},
                   folder_.path() + "/postgres.log", true);
    const std::string ping = connection("postgres");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PQping(ping.c_str()) != PQPING_OK) {
        int status = 0;
        // A server that ended early is reaped here, and pid_ is reset so that stop() does not
        // signal a number that is no longer ours.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("PostgreSQL did not start: " +
                                     readFile(folder_.path() + "/postgres.log"));
        }
        if (std::chrono::steady_clock::now() > end)
            throw std::runtime_error("PostgreSQL did not answer within a minute");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PostgresServer::stop()
{
    if (pid_ <= 0)
        return;
    // SIGINT: the fast shutdown, which rolls back and cuts off every client.
    ::kill(pid_, SIGINT);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as stopped too.
        if (done == pid_ || (done < 0 && errno == ECHILD))
            break;
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid_, SIGKILL);
            waitFor(pid_);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Lets start() run again and makes a second stop() do nothing.
    pid_ = -1;
}

std::string PostgresServer::connection(const std::string& database) const
{
    return "host=" + folder_.path() + " port=" + std::to_string(port()) + " user=" + user_ +
           " dbname=" + database;
}

std::string PostgresServer::uriWithPassword(const std::string& database,
                                            const std::string& password) const
{
    // A slash would end the host part of a URI, so the socket's folder is percent-encoded: /tmp/ab
    // becomes %2Ftmp%2Fab.
    std::string host;
    for (char c : folder_.path())
        host += c == '/' ? std::string("%2F") : std::string(1, c);
    return "postgresql://" + user_ + ":" + password + "@" + host + ":" + std::to_string(port()) +
           "/" + database;
}

std::string PostgresServer::createDatabase(const std::string& name)
{
    // Sent through the database "postgres", which initdb made. The quotes keep the name's case;
    // the name itself must hold no double quote.
    query("postgres", "CREATE DATABASE \"" + name + "\"");
    return connection(name);
}

std::vector<std::vector<std::string>> PostgresServer::query(const std::string& database,
                                                            const std::string& sql) const
{
    std::vector<std::vector<std::string>> rows;
    Connection c(PQconnectdb(connection(database).c_str()));
    if (PQstatus(c.get()) != CONNECTION_OK) {
        ADD_FAILURE() << "cannot connect to the test database: " << PQerrorMessage(c.get());
        return rows;
    }
    Result r(PQexec(c.get(), sql.c_str()));
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r.get());
        return rows;
    }
    // A command without a result set has zero tuples, so it succeeds with no rows.
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        std::vector<std::string> row;
        for (int j = 0; j < PQnfields(r.get()); ++j)
            row.emplace_back(PQgetvalue(r.get(), i, j), PQgetlength(r.get(), i, j));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string PostgresServer::scalar(const std::string& database, const std::string& sql) const
{
    // A failed query has already failed the test and also comes back as "".
    const auto rows = query(database, sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

PostgresServer& testPostgres()
{
    // Built by the first caller; if the constructor throws, the next call tries again.
    static PostgresServer server;
    return server;
}

TestStore::TestStore(StoreKind kind) : kind_(kind)
{
    if (kind_ != StoreKind::Postgres)
        return;
    // One database per test; the name says whose it is when a test leaves it behind.
    static int made = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "t" + std::to_string(++made);
    // The counter comes first, so names cut at 60 characters still differ, and 60 stays below
    // PostgreSQL's limit of 63 bytes. The third database, made in PostgresCrash.AnUpload, would be
    // t3postgrescrashanupload: the underscore is dropped with everything else that is not a letter
    // or digit.
    if (info)
        for (char c : std::string(info->test_suite_name()) + "_" + info->name())
            if (std::isalnum(static_cast<unsigned char>(c)) && name.size() < 60)
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    name_ = name;
    connection_ = testPostgres().createDatabase(name_);
}

void TestStore::applyTo(ServiceStart& start) const
{
    if (!connection_.empty())
        start.config.push_back("database = " + connection_);
}

std::vector<std::string> TestStore::pictureNames(const ServiceProcess& service) const
{
    if (kind_ == StoreKind::Sqlite)
        return pictureRows(service.data());
    std::vector<std::string> names;
    // The cluster's C.UTF-8 locale sorts by code point, the order std::sort gives, so tests can
    // compare the two lists directly.
    for (const auto& row : testPostgres().query(name_, "SELECT name FROM pictures ORDER BY name"))
        names.push_back(row[0]);
    return names;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StoreKind.
void PrintTo(StoreKind kind, std::ostream* out)
{
    *out << (kind == StoreKind::Sqlite ? "Sqlite" : "Postgres");
}

std::string storeKindName(const ::testing::TestParamInfo<StoreKind>& info)
{
    return info.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

} // namespace servicetest

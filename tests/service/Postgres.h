#pragma once

// A PostgreSQL server of the tests' own, and the store a test's services use.
#include <ostream>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "ServiceHarness.h"

namespace servicetest {

// Debian's PostgreSQL (initdb, postgres) with a cluster in a temporary folder, listening only
// on a socket in that folder. PostgreSQL refuses to run as root: when the tests are root it runs
// as the unprivileged user vantelo-wl, as the test desktops do. Stopped by its process id when
// it goes, and by the kernel when the test process dies first.
class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // A fast shutdown (clients are cut off) and a start of the same cluster: what a database
    // restart looks like to the service.
    void stop();
    void start();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The folder of the server's socket (the `host` of a connection string).
    const std::string& socketFolder() const { return folder_.path(); }
    int port() const { return 5432; }
    const std::string& user() const { return user_; }
    // Key/value words naming `database` as the cluster's superuser.
    std::string connection(const std::string& database) const;
    // The same as a URI, with a password in it: the server trusts its local socket and ignores
    // it; the service must never show it.
    std::string uriWithPassword(const std::string& database, const std::string& password) const;

    // A new empty database (a name of the tests' choosing); its connection string.
    std::string createDatabase(const std::string& name);
    // SQL on a database: every row, each column as text ("" for NULL). A failure fails the test
    // and returns nothing.
    std::vector<std::vector<std::string>> query(const std::string& database,
                                                const std::string& sql) const;
    // The first column of the first row, or "" when there is none.
    std::string scalar(const std::string& database, const std::string& sql) const;

private:
    TempFolder folder_;
    std::string data_;
    std::string bin_;
    std::string user_ = "vantelo";
    pid_t pid_ = -1;
};

// The server of this test process, started at its first use and stopped at the process's end.
PostgresServer& testPostgres();

// Which store the services of a test use.
enum class StoreKind { Sqlite, Postgres };

// The store a test's services use: the SQLite default in each service's data folder, or a
// fresh database of the test server for each test.
class TestStore
{
public:
    explicit TestStore(StoreKind kind);
    StoreKind kind() const { return kind_; }
    // The connection string; empty for SQLite.
    const std::string& database() const { return connection_; }
    const std::string& databaseName() const { return name_; }
    // The config line that names the store, if any.
    void applyTo(ServiceStart& start) const;
    // The names of the pictures the store holds (rows), sorted.
    std::vector<std::string> pictureNames(const ServiceProcess& service) const;

private:
    StoreKind kind_;
    std::string name_;
    std::string connection_;
};

// A test suite run once with each store: TEST_P(Suite, Name) with `class Suite : public
// BothStores {}` and VANTELO_BOTH_STORES(Suite).
class BothStores : public ::testing::TestWithParam<StoreKind>
{
protected:
    BothStores() : store_(GetParam()) {}
    const TestStore& store() const { return store_; }
    // A start on this test's store.
    ServiceStart start(ServiceStart s = {}) const
    {
        store_.applyTo(s);
        return s;
    }

private:
    TestStore store_;
};

// How a parameter reads in the test's name: the ctest names end in /Sqlite and /Postgres.
void PrintTo(StoreKind kind, std::ostream* out);
// "Sqlite" or "Postgres", for a suite that names its instances itself.
std::string storeKindName(const ::testing::TestParamInfo<StoreKind>& info);

#define VANTELO_BOTH_STORES(suite)                                                                 \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        , suite,                                                                                   \
        ::testing::Values(::servicetest::StoreKind::Sqlite, ::servicetest::StoreKind::Postgres))

} // namespace servicetest

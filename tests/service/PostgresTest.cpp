// The service on PostgreSQL: the schema made and brought forward by the service itself, once
// also when instances start together; instances sharing sign-ins, tokens and counts; a name
// taken chosen again; the database gone and back without a restart of the service; an upload
// acknowledged only after its commit; the connection's password never shown.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "Postgres.h"
#include "ServiceHarness.h"

using namespace servicetest;

namespace {

// Works on its own copy of `start`, so a caller can reuse the one it passed for another service.
ServiceStart on(const std::string& connection, ServiceStart start = {})
{
    start.config.push_back("database = " + connection);
    return start;
}

// Polls `done` for up to twenty seconds.
template <typename F> bool eventually(F done)
{
    // 400 pauses of 50 ms make the twenty seconds; the time `done` itself takes comes on top. The
    // call after the loop gives the last pause its chance.
    for (int i = 0; i < 400; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The schema versions the program knows: one a migration file.
int knownVersion()
{
    // The count stands for the highest version, which holds only while the files are numbered from
    // 1 without a gap.
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::string(VANTELO_SOURCE_DIR) +
                                                             "/service/migrations/postgresql"))
        n += e.path().extension() == ".sql" ? 1 : 0;
    return n;
}

// A config file of its own naming a connection, for the operator's commands.
class ConfigFile
{
public:
    // path_ is built from folder_, so folder_ has to stay declared before it. The file lives in
    // the object's own folder: keep the object as long as commands read the path.
    explicit ConfigFile(const std::string& connection) : path_(folder_.path() + "/service.conf")
    {
        writeFile(path_, "database = " + connection + "\n");
    }
    const std::string& path() const { return path_; }

private:
    TempFolder folder_;
    std::string path_;
};

// Uploads and password checks report an error in the body under status 200, so the status alone
// says nothing. The body must begin with the text; rfind from position 0 tests just that. Pages
// answer 503 instead and are checked separately.
bool isRefusal(const Answer& a)
{
    return a.status == 200 && a.body.rfind("Error: The service cannot reach its database", 0) == 0;
}

} // namespace

TEST(PostgresSchema, AFreshDatabaseIsMadeByTheServiceAndACurrentOneLeftAsItIs)
{
    // A fresh database without any table, so whatever is found in it later was made by the
    // service.
    const TestStore db(StoreKind::Postgres);
    PostgresServer& pg = testPostgres();
    const ConfigFile config(db.database());
    std::string out;
    // An operator's command is enough to bring the schema up; no serving instance has run yet.
    ASSERT_EQ(runCommand({"stats", "--config", config.path()}, "", &out), 0) << out;
    EXPECT_NE(
        out.find("brought the database's schema to version " + std::to_string(knownVersion())),
        std::string::npos)
        << out;
    // With three migrations this gives "1,2,3", the form string_agg returns below. A version
    // skipped or applied out of the range shows as a different string, which a mere count might
    // not reveal.
    std::string versions;
    for (int v = 1; v <= knownVersion(); ++v)
        versions += (v > 1 ? "," : "") + std::to_string(v);
    const std::string applied =
        "SELECT string_agg(version::text, ',' ORDER BY version) FROM schema_migrations";
    EXPECT_EQ(pg.scalar(db.databaseName(), applied), versions);
    EXPECT_EQ(pg.scalar(db.databaseName(),
                        "SELECT count(*) FROM information_schema.tables WHERE table_name IN "
                        "('accounts', 'pictures', 'sessions', 'attempts', 'service_keys')"),
              "5");

    // Current already: nothing is run again, and the service serves from it.
    ASSERT_EQ(runCommand({"stats", "--config", config.path()}, "", &out), 0) << out;
    EXPECT_EQ(out.find("brought"), std::string::npos) << out;
    // The same must hold for a serving instance, whose start goes over the schema as well.
    ServiceProcess service(on(db.database()));
    EXPECT_EQ(service.startOutput().find("brought"), std::string::npos);
    const std::string picture = pngPicture(30, 20);
    // An upload read back byte for byte shows that the tables made above are the ones the service
    // works with.
    const Answer reply =
        ask(service.port(), uploadRequest(service.port(), picture, false, "", "", ""));
    EXPECT_TRUE(get(service.port(), "/i/" + nameOf(reply.body)).body == picture) << reply.body;
    EXPECT_EQ(pg.scalar(db.databaseName(), applied), versions);
}

TEST(PostgresSchema, ADatabaseOfANewerSchemaIsRefusedAndLeftAsItIs)
{
    const TestStore db(StoreKind::Postgres);
    PostgresServer& pg = testPostgres();
    const ConfigFile config(db.database());
    std::string out;
    // Makes the schema and one account, so that there is something to find unchanged at the end.
    ASSERT_EQ(runCommand({"account", "add", "ann", "--config", config.path()}, "pw\n", &out), 0)
        << out;
    // One above the newest migration: with three files the row says 4 and the message must name
    // both 4 and 3.
    const std::string later = std::to_string(knownVersion() + 1);
    pg.query(db.databaseName(), "INSERT INTO schema_migrations (version, file) VALUES (" + later +
                                    ", '" + later + "_from_a_later_release.sql')");
    // One way into the program: its words, its standard input and a label for the failure
    // messages. Serving, reading and writing each have to check the schema before they do anything
    // else.
    struct Case
    {
        const char* what;
        std::vector<std::string> words;
        std::string input;
    };
    for (const Case& c :
         {Case{"serve", {"serve", "--listen", "127.0.0.1:0", "--config", config.path()}, ""},
          Case{"stats", {"stats", "--config", config.path()}, ""},
          Case{"account add", {"account", "add", "bob", "--config", config.path()}, "pw\n"}}) {
        EXPECT_EQ(runCommand(c.words, c.input, &out, 20), 1) << c.what << ": " << out;
        EXPECT_NE(out.find("has the schema of version " + later +
                           ", newer than this vantelo-image-service knows (" +
                           std::to_string(knownVersion()) + ")"),
                  std::string::npos)
            << c.what << ": " << out;
        // The refusal has to come before the port is opened.
        EXPECT_EQ(out.find("listening on"), std::string::npos) << c.what;
    }
    // Had the refused "account add" gone through, the list would hold bob as well.
    EXPECT_EQ(pg.scalar(db.databaseName(), "SELECT string_agg(login, ',') FROM accounts"), "ann");
    EXPECT_EQ(pg.scalar(db.databaseName(), "SELECT max(version) FROM schema_migrations"), later);
}

TEST(PostgresSchema, AMigrationCutOffOrFailedLeavesNothingOfItself)
{
    {
        // Killed between a migration and its version's row: both or neither.
        const TestStore db(StoreKind::Postgres);
        const ConfigFile config(db.database());
        std::string out;
        // The exit status is not looked at; that the service never came to listen is the sign that
        // the fault point stopped it.
        runCommand({"serve", "--listen", "127.0.0.1:0", "--config", config.path(), "--test"}, "",
                   &out, 20, {{"VANTELO_SERVICE_FAULT_POINT", "migrated"}});
        EXPECT_EQ(out.find("listening on"), std::string::npos) << "the fault point was not reached";
        // PostgreSQL's DDL is transactional, so tables made by a transaction that never committed
        // are gone with it.
        EXPECT_EQ(testPostgres().scalar(db.databaseName(),
                                        "SELECT count(*) FROM information_schema.tables WHERE "
                                        "table_name = 'accounts'"),
                  "0");
        // An ordinary run must be able to begin again on what the killed one left.
        ASSERT_EQ(runCommand({"stats", "--config", config.path()}, "", &out), 0) << out;
        EXPECT_NE(out.find("brought the database's schema"), std::string::npos) << out;
    }
    // A database where something else already has a table of the service's names.
    const TestStore db(StoreKind::Postgres);
    PostgresServer& pg = testPostgres();
    // Collides with a table of the first migration, which therefore fails on an error of the
    // server's and not by a kill.
    pg.query(db.databaseName(), "CREATE TABLE sessions (what text)");
    const ConfigFile config(db.database());
    std::string out;
    EXPECT_EQ(runCommand({"stats", "--config", config.path()}, "", &out), 1) << out;
    EXPECT_NE(out.find("the migration 0001_"), std::string::npos) << out;
    EXPECT_NE(out.find("\"sessions\" already exists"), std::string::npos) << out;
    // sessions is left out of the list because this test made it; the other two could only come
    // from the failed migration.
    EXPECT_EQ(pg.scalar(db.databaseName(), "SELECT count(*) FROM information_schema.tables WHERE "
                                           "table_name IN ('accounts', 'pictures')"),
              "0")
        << "half a migration stayed";
    // The version table itself has to exist here, with no rows: if it did not, the query would
    // fail the test and give "" instead of "0". So it outlives a failed migration.
    EXPECT_EQ(pg.scalar(db.databaseName(), "SELECT count(*) FROM schema_migrations"), "0");

    // Once the other table is gone, the same migration runs whole.
    pg.query(db.databaseName(), "DROP TABLE sessions");
    ASSERT_EQ(runCommand({"stats", "--config", config.path()}, "", &out), 0) << out;
    EXPECT_EQ(pg.scalar(db.databaseName(), "SELECT count(*) FROM schema_migrations"),
              std::to_string(knownVersion()));
}

TEST(PostgresSchema, InstancesStartingAtTheSameMomentMigrateOnce)
{
    // A few rounds, each on a fresh database: the two starts overlap differently each time.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const TestStore db(StoreKind::Postgres);
        // Optionals let each thread build its service in place and leave it running after the
        // thread ends. They are declared after db and so go before it.
        std::optional<ServiceProcess> a, b;
        std::thread first([&] { a.emplace(on(db.database())); });
        std::thread second([&] { b.emplace(on(db.database())); });
        // Both joins come before a and b are read: until then the threads may still be writing
        // them.
        first.join();
        second.join();
        ASSERT_NE(a->port(), 0) << a->startOutput();
        ASSERT_NE(b->port(), 0) << b->startOutput();
        // One of them said it migrated, the other found the schema current.
        const bool aMigrated = a->startOutput().find("brought") != std::string::npos;
        // Two booleans that differ mean exactly one: the check below fails if both migrated and
        // also if neither did.
        const bool bMigrated = b->startOutput().find("brought") != std::string::npos;
        EXPECT_NE(aMigrated, bMigrated) << a->startOutput() << b->startOutput();
        // One row for each version; a migration recorded twice would raise the count.
        EXPECT_EQ(
            testPostgres().scalar(db.databaseName(), "SELECT count(*) FROM schema_migrations"),
            std::to_string(knownVersion()));
        // The round seeds the picture, and it is sent to a and read from b, which proves that both
        // serve from the same database.
        const std::string picture = pngPicture(12, 12, static_cast<unsigned>(round));
        const Answer reply = ask(a->port(), uploadRequest(a->port(), picture, false, "", "", ""));
        EXPECT_TRUE(get(b->port(), "/i/" + nameOf(reply.body)).body == picture) << reply.body;
    }
}

TEST(PostgresInstances, ASignInAndItsTokensHoldOnEveryInstance)
{
    // a and b share nothing but this database, so whatever one knows of the other's sign-ins has
    // come through it.
    const TestStore db(StoreKind::Postgres);
    ServiceProcess a(on(db.database()));
    ServiceProcess b(on(db.database()));
    ASSERT_TRUE(addAccount(a, "ann", "pw"));
    // The account was added through a and signs its upload at b.
    const std::string name = nameOf(
        ask(b.port(), uploadRequest(b.port(), pngPicture(10, 10), false, "", "ann", "pw")).body);

    // The form from one instance, signed in at the other.
    const Answer page = get(a.port(), "/user/ann");
    // Token and form cookie both come from a's page; b has to accept a token it did not issue
    // itself.
    const Answer signedIn =
        postForm(b.port(), "/user/ann", "action=sign_in&password=pw&csrf=" + csrfOf(page.body),
                 {"Cookie: " + cookieOf(page, "vantelo_form")});
    ASSERT_EQ(signedIn.status, 303) << signedIn.body;
    // cookieOf gives the whole "name=value" pair, ready for a Cookie header; that is also why the
    // token is cut off after the '=' further down.
    const std::string session = cookieOf(signedIn, "vantelo_session");
    ASSERT_FALSE(session.empty());

    // The session and its page's token from one instance, used at the other.
    const Answer own = get(a.port(), "/user/ann", {"Cookie: " + session});
    // The remove button on ann's page stands for being signed in. Without it the token taken from
    // this page would prove nothing, hence ASSERT.
    ASSERT_NE(own.body.find("value=\"remove\""), std::string::npos) << "not signed in on a";
    const Answer removed =
        postForm(b.port(), "/user/ann", "action=remove&name=" + name + "&csrf=" + csrfOf(own.body),
                 {"Cookie: " + session});
    EXPECT_EQ(removed.status, 303) << removed.body;
    // Removed through b, gone at a: the first instance must not go on serving a picture it knew
    // before.
    EXPECT_EQ(get(a.port(), "/i/" + name).status, 404);

    // Signed out at one, out at the other.
    EXPECT_EQ(postForm(a.port(), "/user/ann", "action=sign_out&csrf=" + csrfOf(own.body),
                       {"Cookie: " + session})
                  .status,
              303);
    EXPECT_EQ(get(b.port(), "/user/ann", {"Cookie: " + session}).body.find("value=\"remove\""),
              std::string::npos)
        << "the session outlived its sign-out on the other instance";
    // The store keeps the session's hash, never the cookie's token.
    const std::string token = session.substr(session.find('=') + 1);
    EXPECT_EQ(testPostgres().scalar(db.databaseName(),
                                    "SELECT count(*) FROM sessions WHERE key = '" + token + "'"),
              "0");
}

TEST(PostgresInstances, WrongPasswordsAndSignUpsAreCountedAcrossInstances)
{
    const TestStore db(StoreKind::Postgres);
    ServiceStart limits;
    // An hour's delay keeps the lock in force for the whole test, however slowly it runs. Three
    // failures and two sign-ups are the smallest numbers that still need both instances to reach
    // the limit.
    limits.config = {"login_failures = 3", "login_delay = 1h", "sign_ups_per_address = 2"};
    // Both instances get the same limits and the same database, as instances of one service would.
    const auto start = on(db.database(), limits);
    ServiceProcess a(start);
    ServiceProcess b(start);
    ASSERT_TRUE(addAccount(a, "ann", "pw"));
    ASSERT_TRUE(addAccount(a, "bob", "bob-pw"));
    // "0" is the answer to a wrong password and "1" to a right one. The failures go to a, b and a,
    // so neither instance alone has seen three.
    EXPECT_EQ(ask(a.port(), checkRequest(a.port(), "ann", "wrong")).body, "0");
    EXPECT_EQ(ask(b.port(), checkRequest(b.port(), "ann", "wrong")).body, "0");
    EXPECT_EQ(ask(a.port(), checkRequest(a.port(), "ann", "wrong")).body, "0");
    // The third was at a: b refuses the right password now, from the address and for the login.
    const Answer locked = ask(b.port(), checkRequest(b.port(), "ann", "pw"));
    EXPECT_EQ(locked.body.rfind("Error: ", 0), 0u) << locked.body;
    // From a second address: the login itself is locked, not only the address the failures came
    // from.
    EXPECT_EQ(
        ask(b.port(), checkRequest(b.port(), "ann", "pw"), "127.0.0.2").body.rfind("Error: ", 0),
        0u);
    // Another login from another address is still let in.
    EXPECT_EQ(ask(a.port(), checkRequest(a.port(), "bob", "bob-pw"), "127.0.0.2").body, "1");

    // The forms carry nothing but a login and need not succeed; what matters is that they are not
    // turned away for their number. One goes to each instance, so the third reaches the limit of
    // two only if the counts are shared.
    EXPECT_NE(postForm(a.port(), "/sign_up/", "login=aa").status, 429);
    EXPECT_NE(postForm(b.port(), "/sign_up/", "login=bb").status, 429);
    EXPECT_EQ(postForm(a.port(), "/sign_up/", "login=cc").status, 429);
}

// Names come from a seed in these runs: a second service with the seed of the first proposes
// the names the first gave, in the same order.
class Names : public BothStores
{
};
// Makes two instances of every test in the suite, one with GetParam() as Sqlite and one as
// Postgres.
VANTELO_BOTH_STORES(Names);

TEST_P(Names, ANameTakenIsChosenAgainAndThePictureThatHasItKept)
{
    TempFolder folder;
    // Already carries the config line of this test's store; with SQLite there is none, and the
    // data folder given below is the store.
    ServiceStart seeded = start();
    seeded.environment = {{"VANTELO_SERVICE_NAME_SEED", "one seed"}};
    const std::string first = pngPicture(20, 20, 1), second = pngPicture(20, 20, 2);
    std::string taken;
    {
        // The block ends a before b starts on the same folder. With SQLite that folder carries the
        // picture over, with PostgreSQL the database does.
        ServiceProcess a(seeded, folder.path() + "/data");
        taken = nameOf(ask(a.port(), uploadRequest(a.port(), first, false, "", "", "")).body);
    }
    ServiceProcess b(seeded, folder.path() + "/data");
    // b begins the seed anew, so its first proposal is the name in `taken`. The store already has
    // it, and b must go on to another name instead of replacing the picture.
    const std::string chosen =
        nameOf(ask(b.port(), uploadRequest(b.port(), second, false, "", "", "")).body);
    EXPECT_NE(chosen, taken);
    EXPECT_TRUE(get(b.port(), "/i/" + taken).body == first) << "the first picture was overwritten";
    EXPECT_TRUE(get(b.port(), "/i/" + chosen).body == second);
    // Sorted because pictureNames returns its names in order, while the order of the two chosen
    // names is open.
    std::vector<std::string> both = {taken, chosen};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(store().pictureNames(b), both);

    // The seed does repeat: on an empty store its first name is the one that was taken.
    const TestStore empty(GetParam());
    ServiceStart fresh;
    empty.applyTo(fresh);
    // Only the environment is taken from `seeded`. Its config would name the first database, where
    // the name is already in use.
    fresh.environment = seeded.environment;
    ServiceProcess c(fresh);
    EXPECT_EQ(nameOf(ask(c.port(), uploadRequest(c.port(), second, false, "", "", "")).body),
              taken);
}

TEST(PostgresOutage, WhileTheDatabaseIsDownRequestsAreRefusedAndAfterItServedAgain)
{
    // A server of this test's own, since stopping the shared one would disturb other tests. It is
    // declared before the service, so the service ends first.
    PostgresServer own;
    ServiceProcess service(on(own.createDatabase("outage")));
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const std::string picture = pngPicture(40, 30);
    const std::string name =
        nameOf(ask(port, uploadRequest(port, picture, false, "", "ann", "pw")).body);
    ASSERT_EQ(get(port, "/i/" + name).status, 200);

    own.stop();
    // Sent with a right login and password, so the database is the only reason left to refuse it.
    const Answer upload = ask(port, uploadRequest(port, picture, false, "", "ann", "pw"));
    EXPECT_TRUE(isRefusal(upload)) << upload.status << " " << upload.body;
    const Answer check = ask(port, checkRequest(port, "ann", "pw"));
    EXPECT_TRUE(isRefusal(check)) << check.status << " " << check.body;
    // Both elements of the braced list must have one type, hence the explicit std::string around
    // the second path.
    for (const std::string& path : {"/i/" + name, std::string("/user/ann")}) {
        const Answer page = get(port, path);
        EXPECT_EQ(page.status, 503) << path;
        EXPECT_NE(page.body.find("cannot reach its database"), std::string::npos) << path;
    }
    // -1 stands for a process that is still running; with 0 there is no waiting.
    EXPECT_EQ(service.waitForEnd(0), -1) << "the service ended with its database";

    // Returns only when the server answers, so the next request may be expected to succeed at the
    // first try, without polling.
    own.start();
    // At once, without a restart of the service.
    const Answer again = ask(port, uploadRequest(port, picture, false, "", "ann", "pw"));
    // An upload with a login gets the bare address back; an anonymous one has NOTLOGINED- in front
    // of it.
    ASSERT_EQ(again.body.rfind(service.baseUrl() + "i/", 0), 0u) << again.body;
    EXPECT_TRUE(get(port, "/i/" + name).body == picture);
    EXPECT_TRUE(get(port, "/i/" + nameOf(again.body)).body == picture);
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw")).body, "1");
    // The first upload and the one after the restart make two. A third row would be the upload
    // that was refused.
    EXPECT_EQ(own.scalar("outage", "SELECT count(*) FROM pictures"), "2")
        << "the refused upload left something";
}

TEST(PostgresOutage, ARestartBetweenRequestsGoesUnnoticed)
{
    PostgresServer own;
    ServiceProcess service(on(own.createDatabase("between")));
    const int port = service.port();
    // Uploads at once: the service keeps several connections open.
    const std::string picture = pngPicture(400, 300);
    // Eight requests in parallel make the service open more than one connection; sent one after
    // the other they could all share one.
    std::vector<std::thread> clients;
    std::mutex lock;
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            const Answer a = ask(port, uploadRequest(port, picture, false, "", "", ""));
            // Held only to store the name, not during the request, so that the uploads do overlap.
            std::lock_guard g(lock);
            names.push_back(nameOf(a.body));
        });
    for (auto& c : clients)
        c.join();
    const std::string open = "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                             "'vantelo-image-service'";
    // The filter on application_name leaves out the connection this query itself uses. With fewer
    // than two open, the restart below would not test a whole set of dead connections.
    ASSERT_GE(std::stoi(own.scalar("between", open)), 2);

    // Every one of them is cut off; nothing asks meanwhile.
    own.stop();
    // To the service all its connections still look open, and it learns otherwise only when it
    // uses one. It must then connect again by itself and not pass the error on.
    own.start();
    for (const std::string& name : names)
        EXPECT_TRUE(get(port, "/i/" + name).body == picture) << name;
    // Reading alone is not enough: a write has to get through as well.
    const Answer next = ask(port, uploadRequest(port, picture, false, "", "", ""));
    EXPECT_EQ(next.body.rfind("NOTLOGINED-" + service.baseUrl() + "i/", 0), 0u) << next.body;
}

TEST(PostgresOutage, UploadsWhileTheDatabaseRestartsAreEachStoredOrRefused)
{
    PostgresServer own;
    ServiceStart start;
    start.config = {"anonymous_per_address = 0"}; // a dozen clients upload all the time
    ServiceProcess service(on(own.createDatabase("restart"), start));
    const int port = service.port();
    // Guards the map, the counter and the list below, which all the clients write to.
    std::mutex lock;
    std::map<std::string, std::string> acknowledged; // name: the picture sent
    int refused = 0;
    // Answers that are neither an acknowledgement nor a refusal, such as a request that got no
    // answer at all. They are collected and not reported at once, so that the clients keep
    // running.
    std::vector<std::string> odd;
    // Atomic because the clients read it in their loop without taking the lock.
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    // Enough clients with large enough pictures that some are on their way when it stops.
    for (unsigned t = 0; t < 12; ++t)
        clients.emplace_back([&, t] {
            for (unsigned n = 0; !done; ++n) {
                // Each upload has a picture of its own: client 3's fifth has the seed 30004. The
                // seeds stay distinct while a client sends fewer than 10000, so a picture stored
                // under a wrong name would be noticed.
                const std::string picture = pngPicture(640, 400, t * 10000 + n);
                // Asked before the lock is taken; under it the clients would upload one at a time
                // and a stop would rarely meet several.
                const Answer a = ask(port, uploadRequest(port, picture, false, "", "", ""));
                std::lock_guard g(lock);
                // Each answer falls into one of three groups: taken, refused because of the
                // database, or odd. Only the first is a promise that the picture is kept.
                if (a.status == 200 && a.body.rfind("NOTLOGINED-http://", 0) == 0)
                    acknowledged[nameOf(a.body)] = picture;
                else if (isRefusal(a))
                    ++refused;
                else
                    odd.push_back(std::to_string(a.status) + " " + a.body);
            }
        });
    // Reads both numbers under one lock, so that they belong to the same moment.
    auto count = [&] {
        std::lock_guard g(lock);
        return std::make_pair(acknowledged.size(), refused);
    };
    // EXPECT and not ASSERT until the clients are joined: ASSERT returns from the test at once,
    // and destroying a thread that was not joined ends the whole process.
    EXPECT_TRUE(eventually([&] { return count().first >= 20; }));
    // A few times: each stop finds other uploads half way.
    for (int restart = 0; restart < 3; ++restart) {
        // Taken before the stop, so refusals given during the shutdown count too. Twenty more are
        // wanted from twelve clients, so at least one client is refused twice: the service goes on
        // answering while the database is down.
        const auto refusedBefore = count().second;
        own.stop();
        EXPECT_TRUE(eventually([&] { return count().second >= refusedBefore + 20; }))
            << "no refusal while down";
        own.start();
        // Taken after the server is back, so that the twenty must be new uploads and not those
        // from before the stop.
        const auto before = count().first;
        EXPECT_TRUE(eventually([&] { return count().first >= before + 20; }))
            << "no upload taken after the database came back";
    }
    // Must be set before the joins, or the clients' loops would never end.
    done = true;
    for (auto& c : clients)
        c.join();
    EXPECT_TRUE(odd.empty()) << odd.size() << " answers neither a picture's nor a refusal, first: "
                             << (odd.empty() ? "" : odd[0]);
    // The clients are gone, so the map needs no lock. Every acknowledged name must give back
    // exactly the bytes sent, whichever restart it fell into.
    for (const auto& [name, picture] : acknowledged)
        EXPECT_TRUE(get(port, "/i/" + name).body == picture)
            << name << " was acknowledged, not kept";
    EXPECT_EQ(service.waitForEnd(0), -1);
}

TEST(PostgresCrash, AnUploadIsAcknowledgedOnlyAfterItsCommit)
{
    const std::string picture = pngPicture(300, 200);
    struct Case
    {
        // The fault point's name, handed to the service in its environment.
        const char* step;
        bool kept; // the picture was committed before the kill
    };
    // Two kills on either side of the commit. At "inserted" the row was written but not committed,
    // so nothing may be left; at "committed" the picture must be there although the client never
    // heard of it.
    for (const Case& c : {Case{"inserted", false}, Case{"committed", true}}) {
        SCOPED_TRACE(c.step);
        const TestStore db(StoreKind::Postgres);
        {
            ServiceStart start = on(db.database());
            start.environment = {{"VANTELO_SERVICE_FAULT_POINT", c.step}};
            ServiceProcess service(start);
            const Answer reply =
                ask(service.port(), uploadRequest(service.port(), picture, false, "", "", ""));
            // Status 0 means that no answer came. Any reply here would have been sent too early or
            // by a service that was not stopped.
            EXPECT_EQ(reply.status, 0) << "the service answered instead of stopping";
            const int status = service.waitForEnd(10);
            // Only SIGKILL counts, which leaves no chance to tidy up; any other end would make the
            // checks below prove something else.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        // A sum over no rows is NULL, which would read as ""; coalesce turns it into "0". Counting
        // bytes and not rows also shows a picture that was stored only in part.
        const std::string bytes =
            testPostgres().scalar(db.databaseName(), "SELECT coalesce(sum(octet_length(bytes)), 0) "
                                                     "FROM pictures");
        EXPECT_EQ(bytes, c.kept ? std::to_string(picture.size()) : "0");
        // Started without the fault point, on the database exactly as the kill left it.
        ServiceProcess again(on(db.database()));
        const auto names = db.pictureNames(again);
        ASSERT_EQ(names.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_TRUE(get(again.port(), "/i/" + names[0]).body == picture);
        }
        // The same picture is sent again, so whatever the killed upload left must not stand in its
        // way.
        const Answer next =
            ask(again.port(), uploadRequest(again.port(), picture, false, "", "", ""));
        EXPECT_TRUE(get(again.port(), "/i/" + nameOf(next.body)).body == picture);
    }
}

TEST(PostgresSettings, TheConnectionsPasswordIsNeverShown)
{
    // Free of characters that a URI or a quoted value would need escaped, so the same string can
    // be searched for in the output of every form that uses it.
    const std::string secret = "Sesam-0ffne-dich";
    const TestStore db(StoreKind::Postgres);
    PostgresServer& pg = testPostgres();
    // The database up: the service says where it serves from. A password in every form libpq
    // reads: in the URI, its query, quoted, bare, with escaped spaces and quotes; each of its
    // words is looked for, so that no part of one shows either.
    struct Form
    {
        std::string connection;
        // What must not appear in the output, given in pieces. Vtq7%20Pwz9%40xk3 decodes to "Vtq7
        // Pwz9@xk3": the pieces are found whether it is printed encoded, decoded or cut off at the
        // space.
        std::vector<std::string> words;
    };
    // Has no password in it. The server trusts its socket, so the services below start with any
    // password and the test can look at what they print.
    const std::string base = pg.connection(db.databaseName());
    for (const Form& f : {
             Form{pg.uriWithPassword(db.databaseName(), secret), {secret}},
             Form{pg.uriWithPassword(db.databaseName(), "") + "?password=" + secret, {secret}},
             Form{pg.uriWithPassword(db.databaseName(), "Vtq7%20Pwz9%40xk3"),
                  {"Vtq7", "Pwz9", "xk3"}},
             Form{base + " password='" + secret + "'", {secret}},
             Form{base + " password=" + secret, {secret}},
             Form{base + " password=Vtq7\\ Pwz9", {"Vtq7", "Pwz9"}},
             Form{base + " password = 'Vtq7 \\' Pwz9' ", {"Vtq7", "Pwz9"}},
             Form{"password=Vtq7\\ Pwz9 " + base, {"Vtq7", "Pwz9"}},
         }) {
        ServiceProcess service(on(f.connection));
        EXPECT_NE(service.startOutput().find("from the database "), std::string::npos)
            << service.startOutput();
        // The stars must be there, which shows that the password was replaced and that the line
        // with the connection was not just left out.
        EXPECT_NE(service.startOutput().find("***"), std::string::npos) << service.startOutput();
        for (const std::string& word : f.words)
            EXPECT_EQ(service.startOutput().find(word), std::string::npos)
                << word << ": " << service.startOutput();
    }
    // A password in the environment is never shown either.
    {
        // libpq reads PGPASSWORD by itself, so here the password does not appear in the config at
        // all.
        ServiceStart s = on(base);
        s.environment["PGPASSWORD"] = secret;
        ServiceProcess service(s);
        EXPECT_NE(service.startOutput().find("from the database "), std::string::npos);
        EXPECT_EQ(service.startOutput().find(secret), std::string::npos) << service.startOutput();
    }
    // Not there, and not readable: the complaint names the database without its password.
    struct Case
    {
        std::string connection;
        // The exit status tells two failures apart: 1 for a database that cannot be reached, 2 for
        // a setting that cannot be read.
        int status;
        const char* said;
    };
    // The first two can be read but lead nowhere. The last two cannot be parsed, one for a word
    // without '=' and one for an unknown URI parameter, and the parser's own complaint must not
    // quote the password either.
    for (const Case& c : {
             Case{pg.uriWithPassword("not_there", secret), 1, "cannot reach the database"},
             Case{"host=/nowhere port=5432 user=ann password=" + secret + " dbname=x", 1,
                  "cannot reach the database"},
             Case{"host=/nowhere password=" + secret + " nonsense", 2, "database wants"},
             Case{"postgresql://ann:" + secret + "@/x?nonsense=1", 2, "database wants"},
         }) {
        const ConfigFile config(c.connection);
        std::string out;
        EXPECT_EQ(runCommand({"stats", "--config", config.path()}, "", &out), c.status) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
        // Serving takes the same setting and must end with the same status, without the password
        // in its output.
        EXPECT_EQ(runCommand({"serve", "--listen", "127.0.0.1:0", "--config", config.path()}, "",
                             &out, 20),
                  c.status)
            << out;
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
    }
}

TEST(PostgresSettings, StartsAndCommandsPassOnNoNoticeOfTheServers)
{
    const TestStore db(StoreKind::Postgres);
    const ConfigFile config(db.database());
    // The first start makes the schema; the later ones and every command find it made.
    {
        // The block ends this service before the next one starts, so the service looked at below
        // certainly finds the schema made. That is where a NOTICE is likely: PostgreSQL sends one
        // when, for instance, CREATE TABLE IF NOT EXISTS finds the table there.
        ServiceProcess first(on(db.database()));
    }
    ServiceProcess service(on(db.database()));
    EXPECT_NE(service.startOutput().find("listening on"), std::string::npos);
    EXPECT_EQ(service.startOutput().find("NOTICE"), std::string::npos) << service.startOutput();
    // The order counts: ann has to be added before she can be removed. All three get the same
    // input, though only adding an account needs a password.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"stats", "--config", config.path()},
          std::vector<std::string>{"account", "add", "ann", "--config", config.path()},
          std::vector<std::string>{"account", "remove", "ann", "--config", config.path()}}) {
        std::string out;
        EXPECT_EQ(runCommand(command, "pw\n", &out), 0) << command[0] << ": " << out;
        EXPECT_EQ(out.find("NOTICE"), std::string::npos) << command[0] << ": " << out;
    }
    // Looked at last, so that it covers the whole time the commands ran beside the service.
    EXPECT_EQ(service.log().find("NOTICE"), std::string::npos) << service.log();
}

TEST(PostgresSettings, APasswordComesFromTheUnitsCredentialOrThePasswordFile)
{
    // A server of this test's own that asks the service's role for its password.
    PostgresServer pg;
    // Made while the cluster still trusts everyone on the socket; svc owns its database so that it
    // may create the schema there.
    pg.query("postgres", "CREATE ROLE svc LOGIN PASSWORD 'Kx7-credential'");
    pg.query("postgres", "CREATE DATABASE svcdb OWNER svc");
    // PostgreSQL uses the first line that matches. The superuser stays trusted, so pg.query would
    // still work, while svc has to give its password.
    writeFile(pg.socketFolder() + "/cluster/pg_hba.conf",
              "local all " + pg.user() + " trust\nlocal all svc scram-sha-256\n");
    // SIGHUP makes the server read its configuration files again without a restart.
    ASSERT_EQ(::kill(pg.pid(), SIGHUP), 0);
    const std::string connection = "host=" + pg.socketFolder() + " port=5432 dbname=svcdb user=svc";
    const ConfigFile config(connection);
    std::string out;
    // While the old rules hold, the command succeeds without a password, so this waits for the
    // first failure: at most 100 pauses of 50 ms, five seconds besides the commands' own time.
    // Whether one of these runs already made the schema does not matter to the checks below.
    for (int i = 0; i < 100 && runCommand({"stats", "--config", config.path()}, "", &out) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the reload takes a moment
    // Without a password the server refuses.
    ASSERT_EQ(runCommand({"stats", "--config", config.path()}, "", &out), 1) << out;
    EXPECT_NE(out.find("password"), std::string::npos) << out;

    TempFolder credentials;
    // The name matters: CREDENTIALS_DIRECTORY gives the service only the folder, and it looks for
    // this file in it.
    const std::string pgpass = credentials.path() + "/pgpass";
    // The fields are host, port, database, user and password; the stars match anything, so the
    // line serves whichever connection is made as svc.
    writeFile(pgpass, "*:*:*:svc:Kx7-credential\n");
    // libpq ignores a password file that the group or others can read.
    ASSERT_EQ(::chmod(pgpass.c_str(), 0600), 0);
    // As systemd's LoadCredential= hands it to the unit.
    EXPECT_EQ(runCommand({"stats", "--config", config.path()}, "", &out, 60,
                         {{"CREDENTIALS_DIRECTORY", credentials.path()}}),
              0)
        << out;
    // Counting the accounts means that a real query got through after the sign-in.
    EXPECT_NE(out.find("accounts: 0"), std::string::npos) << out;
    // The config's password_file, which the operator's commands read as root.
    TempFolder other;
    const std::string withFile = other.path() + "/service.conf";
    writeFile(withFile, "database = " + connection + "\npassword_file = " + pgpass + "\n");
    // Run without CREDENTIALS_DIRECTORY, so the password can only have come from the file the
    // config names.
    EXPECT_EQ(runCommand({"stats", "--config", withFile}, "", &out), 0) << out;
    EXPECT_EQ(out.find("Kx7"), std::string::npos) << out;
    // A serving instance with the credential.
    ServiceStart s = on(connection);
    // The config holds just the connection, so this start depends on the credential alone.
    s.environment["CREDENTIALS_DIRECTORY"] = credentials.path();
    ServiceProcess service(s);
    EXPECT_NE(service.startOutput().find("listening on"), std::string::npos);
}

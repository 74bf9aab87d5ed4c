// `migrate --from-sqlite`: an embedded store of 10,000 pictures and 100 accounts into
// PostgreSQL, whole; killed halfway and run again; a difference said and failing the run.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ClusterHarness.h"
#include "Postgres.h"

using namespace servicetest;

namespace cluster_migration_test {

struct Row
{
    // Empty where the source has NULL; `expires` is likewise 0 for NULL.
    std::string login;
    std::int64_t created = 0;
    std::int64_t expires = 0;
};

// The source's rows, read as the service keeps them.
std::map<std::string, Row> sourceRows(const std::string& data)
{
    std::map<std::string, Row> rows;
    sqlite3* db = nullptr;
    // Opened read-only, so that looking at the source cannot change what a later migration finds
    // there.
    sqlite3_open_v2((data + "/service.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name, coalesce(login, ''), created, coalesce(expires, 0) "
                       "FROM pictures",
                       -1, &s, nullptr);
    // If the open or the prepare fails, `s` stays null and the result is an empty map, so a caller
    // has to check the size before relying on a loop over it.
    while (s && sqlite3_step(s) == SQLITE_ROW)
        rows[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] = {
            reinterpret_cast<const char*>(sqlite3_column_text(s, 1)), sqlite3_column_int64(s, 2),
            sqlite3_column_int64(s, 3)};
    // The statement goes first: `sqlite3_close` refuses to close a connection that still has an
    // unfinalized one.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

// The assertion leaves this function alone, so a caller that must not go on without the store
// wraps the call in ASSERT_NO_FATAL_FAILURE.
void fill(const std::string& data, int pictures, int accounts)
{
    const std::string command = std::string(VANTELO_STORE_FILLER) + " " + data + " " +
                                std::to_string(pictures) + " " + std::to_string(accounts);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The big store, made once for the tests that copy it.
class ClusterMigration : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The tests share this store and must leave it
    // unchanged; those that alter a source fill a small one of their own.
    static void SetUpTestSuite()
    {
        folder_ = new TempFolder;
        fill(bigStore(), 10000, 100);
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string bigStore() { return folder_->path() + "/embedded"; }

    // A new database for each test, so that a copy starts from nothing although the source is
    // shared.
    void SetUp() override
    {
        database_ = databaseForThisTest();
        config_ = own_.path() + "/instance.conf";
        writeFile(config_, "database = " + database_ + "\n");
    }
    // Returns the command's exit status; the caller decides whether a failure was expected.
    int migrate(const std::string& from, std::string* output)
    {
        return runCommand({"migrate", "--from-sqlite", from, "--config", config_}, "", output);
    }
    // Turns lines such as "anonymous pictures: 3334" into the key "anonymous pictures" and the
    // value "3334". A count that is not printed has no key, and `at` on it throws, which fails the
    // test.
    std::map<std::string, std::string> stats()
    {
        std::string out;
        EXPECT_EQ(runCommand({"stats", "--config", config_}, "", &out), 0) << out;
        std::map<std::string, std::string> values;
        const std::regex line("([a-z ]+): (\\d+)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line);
             it != std::sregex_iterator(); ++it)
            values[(*it)[1].str()] = (*it)[2].str();
        return values;
    }

    static TempFolder* folder_;
    std::string database_;
    TempFolder own_;
    std::string config_;
};

TempFolder* ClusterMigration::folder_ = nullptr;

// Checks the copy three ways: by what the command says, by the counts of `stats`, and by reading
// pictures and accounts through a running service and comparing them with the source's files and
// rows.
TEST_F(ClusterMigration, TenThousandPicturesAndAHundredAccountsArriveWhole)
{
    std::string out;
    ASSERT_EQ(migrate(bigStore(), &out), 0) << out;
    EXPECT_NE(out.find("The copy matches"), std::string::npos) << out;
    EXPECT_NE(out.find("100 accounts, 10000 pictures"), std::string::npos) << out;
    const auto counted = stats();
    EXPECT_EQ(counted.at("accounts"), "100");
    EXPECT_EQ(counted.at("pictures"), "10000");
    // A third of 10000 rounded up, which leaves 6666 pictures with a login for the count per
    // account below.
    EXPECT_EQ(counted.at("anonymous pictures"), "3334");

    // Read back through a service on PostgreSQL, not through the command's own check: every
    // picture's bytes and date, the accounts' passwords as they were.
    ServiceStart start;
    // One page has to hold all of an account's pictures, because the listing below is counted from
    // a single request.
    start.config = {"database = " + database_, "page_size = 10000"};
    ServiceProcess service(start);
    const auto rows = sourceRows(bigStore());
    // Without this an unreadable source would give no rows, and the loop would pass having
    // compared nothing.
    ASSERT_EQ(rows.size(), 10000u);
    std::map<std::string, int> perLogin;
    for (const auto& [name, row] : rows) {
        const Answer a = get(service.port(), "/i/" + name);
        ASSERT_EQ(a.status, 200) << name;
        // Compared inside ASSERT_TRUE, so a mismatch prints the name and not the bytes of two
        // pictures.
        ASSERT_TRUE(a.body == readFile(bigStore() + "/pictures/" + name)) << name;
        // Sends the picture's quoted name as its entity tag; 304 shows that the service takes the
        // tag as current.
        const Answer head = get(service.port(), "/i/" + name, {"If-None-Match: \"" + name + "\""});
        EXPECT_EQ(head.status, 304);
        // Pictures without a login are on no account's page, so they stay out of the count.
        if (!row.login.empty())
            ++perLogin[row.login];
    }
    // The filler's passwords by the account's number, as a browser sends them (UTF-8).
    const char* const typed[] = {"pw", "secret", "bob-pw", "p\xc3\xa4ssword"};
    for (const auto& [login, count] : perLogin) {
        // The number after the dash picks the password: "user-42" gives 42, and 42 % 4 = 2 is
        // "bob-pw".
        const int n = std::stoi(login.substr(login.find('-') + 1));
        const Answer page = get(service.port(), "/user/" + login,
                                {"Cookie: " + sessionCookie(service.port(), login, typed[n % 4])});
        const std::regex link("<img src=\"[^\"]*/t/[A-Za-z0-9_-]+\\.png\"");
        // Counts the thumbnails on the owner's page; a picture copied under the wrong account
        // would change the count for two logins.
        const auto listed = std::distance(
            std::sregex_iterator(page.body.begin(), page.body.end(), link), std::sregex_iterator());
        EXPECT_EQ(listed, count) << login;
    }
    // The filler's passwords by the account's number.
    const char* const passwords[] = {"pw", "secret", "bob-pw", "p\xe4ssword"};
    // The remainders by 4 are 1, 2, 3 and 0, so these accounts cover all four passwords. Here the
    // umlaut is the single byte E4, while the sign-in above sent it as the two UTF-8 bytes C3 A4.
    for (const int n : {1, 42, 99, 100}) {
        const std::string login = "user-" + std::to_string(n);
        EXPECT_EQ(ask(service.port(), checkRequest(service.port(), login, passwords[n % 4])).body,
                  "1")
            << login;
        // A wrong password must give "0", or the "1" above would prove nothing.
        EXPECT_EQ(ask(service.port(), checkRequest(service.port(), login, "wrong")).body, "0");
    }
}

// The command in a process of its own, its output read line by line.
struct Running
{
    pid_t pid = -1;
    // Read end of a pipe that carries both standard output and standard error. The caller closes
    // it and waits for `pid`.
    int out = -1;
};

Running startMigrate(const std::string& from, const std::string& config)
{
    int pipeFds[2];
    // Both ends close by themselves at the exec, while the copies that `dup2` makes as 1 and 2
    // stay open in the command.
    EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const std::string program = servicePath();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::execl(program.c_str(), program.c_str(), "migrate", "--from-sqlite", from.c_str(),
                "--config", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent has closed its write end by now; otherwise a read would wait for ever after the
    // command ended, instead of reporting the end of the output.
    return {pid, pipeFds[0]};
}

// Follows the command's progress through the pipe, kills it at half, and then checks that a second
// run copies just the rest and a third run copies nothing.
TEST_F(ClusterMigration, KilledHalfwayAndRunAgainEndsWithTheSameResult)
{
    Running run = startMigrate(bigStore(), config_);
    std::string out;
    // The words after the number are part of the match, so a count cut by the end of a read, such
    // as "pictures: 50" of 5000, is not taken until the rest of the line has come.
    const std::regex halfway("\npictures: ([0-9]+) of 10000");
    bool killed = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!killed && std::chrono::steady_clock::now() < end) {
        pollfd p{run.out, POLLIN, 0};
        // Wakes at least once a second, so the deadline is checked even when the command prints
        // nothing.
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(run.out, buf, sizeof buf);
        // End of output before the kill means the command finished or failed too early; the
        // assertion on `killed` then reports it with the output so far.
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
        std::smatch m;
        // Searches the whole output again after each read, since a progress line may be split
        // between two reads.
        for (auto it = std::sregex_iterator(out.begin(), out.end(), halfway);
             it != std::sregex_iterator(); ++it)
            if (std::stoi((*it)[1].str()) >= 5000 && !killed) {
                ::kill(run.pid, SIGKILL);
                killed = true;
            }
    }
    ::close(run.out);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    ASSERT_TRUE(killed) << "the progress never said half of the pictures: " << out;
    // Tells a run ended by the signal from one that had already exited when the signal was sent.
    ASSERT_TRUE(WIFSIGNALED(status));
    const int copiedBefore = std::stoi(stats().at("pictures"));
    // The stored count may trail the printed one by up to 100; the upper bound shows that the kill
    // came before the copy was complete.
    EXPECT_GE(copiedBefore, 4900);
    EXPECT_LT(copiedBefore, 10000);
    // The accounts are complete while pictures are still missing, so a run cut here has lost none
    // of them.
    EXPECT_EQ(stats().at("accounts"), "100");

    std::string again;
    ASSERT_EQ(migrate(bigStore(), &again), 0) << again;
    EXPECT_NE(again.find("The copy matches"), std::string::npos) << again;
    // The two numbers must add up to 10000: with 5200 stored before, the run has to say 4800
    // copied and 5200 there already.
    EXPECT_NE(again.find("pictures: " + std::to_string(10000 - copiedBefore) + " copied, " +
                         std::to_string(copiedBefore) + " were there already"),
              std::string::npos)
        << again;
    const auto counted = stats();
    EXPECT_EQ(counted.at("accounts"), "100");
    EXPECT_EQ(counted.at("pictures"), "10000") << "nothing doubled";
    // A third run finds everything there and the same result.
    std::string third;
    EXPECT_EQ(migrate(bigStore(), &third), 0) << third;
    EXPECT_NE(third.find("pictures: 0 copied, 10000 were there already"), std::string::npos)
        << third;
}

// A small store, copied, then made to differ: the check says so and the run fails.
TEST(ClusterMigrationCheck, ADifferenceIsSaidAndFailsTheRun)
{
    struct Case
    {
        const char* what;
        // Makes one difference after a clean copy, either in the source folder or through the
        // service on the PostgreSQL copy.
        std::function<void(const std::string& data, int servicePort)> change;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"a copied picture changed in the source",
         [](const std::string& data, int) {
             const auto rows = sourceRows(data);
             const std::string file = data + "/pictures/" + rows.begin()->first;
             std::string bytes = readFile(file);
             // Flips the lowest bit of the middle byte. Name, size and number of pictures stay the
             // same, so comparing the contents is what can find it.
             bytes[bytes.size() / 2] ^= 1;
             writeFile(file, bytes);
         },
         "1 pictures differ in their bytes or their record"},
        {"a picture uploaded to PostgreSQL meanwhile",
         [](const std::string&, int port) {
             // Goes to the service on PostgreSQL, not to the source, so the copy has 31 pictures
             // against 30.
             const Answer a = ask(port, uploadRequest(port, pngPicture(20, 20), false, "", "", ""));
             ASSERT_NE(a.body.find("/i/"), std::string::npos) << a.body;
         },
         "the number of pictures differs: 30 in the embedded store, 31 in PostgreSQL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new database and a new store per case, so that one case's difference cannot show up in
        // the next.
        const std::string database = databaseForThisTest();
        TempFolder folder;
        const std::string data = folder.path() + "/embedded";
        ASSERT_NO_FATAL_FAILURE(fill(data, 30, 3));
        const std::string config = folder.path() + "/instance.conf";
        writeFile(config, "database = " + database + "\n");
        std::string out;
        // The first run must match, which ties the failure of the second one to `change`.
        ASSERT_EQ(runCommand({"migrate", "--from-sqlite", data, "--config", config}, "", &out), 0)
            << out;
        ServiceStart start;
        start.config = {"database = " + database};
        ServiceProcess service(start);
        c.change(data, service.port());
        EXPECT_EQ(runCommand({"migrate", "--from-sqlite", data, "--config", config}, "", &out), 1)
            << out;
        EXPECT_NE(out.find("The copy does NOT match"), std::string::npos) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
}

} // namespace cluster_migration_test

namespace cluster_migration_test {

// What the command refuses before it copies anything, in words.
TEST(ClusterMigrationCheck, WrongArgumentsAreRefusedInWords)
{
    TempFolder folder;
    const std::string noDatabase = folder.path() + "/embedded.conf";
    // A config file that can be read but names no database, so the refusal is about the missing
    // setting and not about the file.
    writeFile(noDatabase, "base_url = http://shots.example.org/\n");
    const std::string withDatabase = folder.path() + "/instance.conf";
    writeFile(withDatabase, "database = " + databaseForThisTest() + "\n");
    struct Case
    {
        std::vector<std::string> words;
        // 2 where the command line or its config lacks something, 1 where the arguments are
        // complete but the source cannot be opened.
        int status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {{"migrate"}, 2, "migrate wants --from-sqlite"},
        {{"migrate", "--from-sqlite", folder.path(), "--config", noDatabase},
         2,
         "give --config FILE with database"},
        {{"migrate", "--from-sqlite", folder.path() + "/nothing", "--config", withDatabase},
         1,
         "cannot open " + folder.path() + "/nothing/service.db"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(runCommand(c.words, "", &out), c.status) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
    // Nothing was made where the source was named.
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/nothing"));
    // And the command did act on a store it can read: proof that the refusals were refusals.
    ASSERT_NO_FATAL_FAILURE(fill(folder.path() + "/embedded", 3, 1));
    std::string out;
    // Uses the same config as the refused run with the missing source, so that refusal was not
    // caused by the database.
    EXPECT_EQ(runCommand({"migrate", "--from-sqlite", folder.path() + "/embedded", "--config",
                          withDatabase},
                         "", &out),
              0)
        << out;
    EXPECT_NE(out.find("The copy matches: 1 accounts, 3 pictures"), std::string::npos) << out;
}

} // namespace cluster_migration_test

namespace cluster_migration_test {

// Uploads to the old service while it is copied: the run says so and fails; run again once that
// service has stopped, it copies what came meanwhile and matches.
TEST(ClusterMigrationCheck, UploadsToTheOldServiceDuringTheCopyAreSaidAndCopiedNextTime)
{
    TempFolder folder;
    const std::string data = folder.path() + "/embedded";
    // The copy has to last long enough for uploads to fall into it; with a very small store the
    // run could end before the first one and match.
    ASSERT_NO_FATAL_FAILURE(fill(data, 3000, 2));
    const std::string config = folder.path() + "/instance.conf";
    writeFile(config, "database = " + databaseForThisTest() + "\n");
    // A plain int is enough: the upload thread alone changes it, and the test reads it after the
    // join.
    int uploaded = 0;
    {
        ServiceStart start;
        start.config = {"anonymous_per_address = 0"}; // one client uploads all the time
        ServiceProcess old(start, data);
        ASSERT_NE(old.port(), 0);
        std::atomic<bool> stop{false};
        std::thread uploads([&] {
            while (!stop) {
                // The seed grows with the count, so each upload is a picture of its own.
                const Answer a =
                    ask(old.port(), uploadRequest(old.port(), pngPicture(24, 16, 500 + uploaded),
                                                  false, "late", "", ""));
                // A failed assertion here ends the thread's function and not the test; the join
                // below still works.
                ASSERT_NE(a.body.find("/i/"), std::string::npos) << a.body;
                ++uploaded;
            }
        });
        std::string out;
        const int status =
            runCommand({"migrate", "--from-sqlite", data, "--config", config}, "", &out);
        // Set after the command has returned, so uploads go on for the whole run, its final check
        // included.
        stop = true;
        uploads.join();
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("the embedded store changed while it was copied"), std::string::npos)
            << out;
        // With no upload the second run would have nothing new to copy and would prove nothing.
        ASSERT_GT(uploaded, 0);
    }
    // The old service ended with the block above, so the store no longer changes. With 57 uploads
    // this run has to report 3057 pictures.
    std::string again;
    EXPECT_EQ(runCommand({"migrate", "--from-sqlite", data, "--config", config}, "", &again), 0)
        << again;
    EXPECT_NE(again.find("The copy matches: 2 accounts, " + std::to_string(3000 + uploaded) +
                         " pictures"),
              std::string::npos)
        << again;
}

} // namespace cluster_migration_test

namespace cluster_migration_test {

// The owner's choice of who sees the page is the owner's, in the new store as in the old.
TEST(ClusterMigrationCheck, APublicPageStaysPublicAndAPrivateOnePrivate)
{
    TempFolder folder;
    const std::string data = folder.path() + "/embedded";
    std::string annPicture, bobPicture;
    {
        // The block ends this service before the migration reads its store.
        ServiceStart embedded;
        ServiceProcess service(embedded, data);
        const int port = service.port();
        ASSERT_TRUE(addAccount(service, "ann", "pw"));
        ASSERT_TRUE(addAccount(service, "bob", "bob-pw"));
        annPicture = nameOf(
            ask(port, uploadRequest(port, pngPicture(20, 20, 1), false, "", "ann", "pw")).body);
        bobPicture = nameOf(
            ask(port, uploadRequest(port, pngPicture(20, 20, 2), false, "", "bob", "bob-pw")).body);
        const std::string cookie = "Cookie: " + sessionCookie(port, "ann", "pw");
        // The form needs the token from the owner's page, sent with the same session cookie.
        const std::string token = csrfOf(get(port, "/user/ann", {cookie}).body);
        ASSERT_EQ(postForm(port, "/user/ann", "action=visibility&public=1&csrf=" + token, {cookie})
                      .status,
                  303);
        // Asked without a cookie: the page is public before the copy, so a private one afterwards
        // would be the migration's doing. Bob's setting is left as it was.
        ASSERT_NE(get(port, "/user/ann").body.find(annPicture), std::string::npos);
    }
    const std::string database = databaseForThisTest();
    const std::string config = folder.path() + "/instance.conf";
    writeFile(config, "database = " + database + "\n");
    std::string out;
    ASSERT_EQ(runCommand({"migrate", "--from-sqlite", data, "--config", config}, "", &out), 0)
        << out;
    ServiceStart start;
    start.config = {"database = " + database};
    ServiceProcess service(start);
    const int port = service.port();
    EXPECT_NE(get(port, "/user/ann").body.find(annPicture), std::string::npos)
        << "the public page came private";
    EXPECT_EQ(get(port, "/user/bob").body.find(bobPicture), std::string::npos);
    // The owner does see the picture, so its absence for a stranger just above means a private
    // page and not a lost picture.
    EXPECT_NE(get(port, "/user/bob", {"Cookie: " + sessionCookie(port, "bob", "bob-pw")})
                  .body.find(bobPicture),
              std::string::npos);
}

} // namespace cluster_migration_test

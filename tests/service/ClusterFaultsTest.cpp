// Faults of a service on many machines: an instance killed in the middle of uploads,
// PostgreSQL restarted under them, two instances removing expired pictures at the same time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ClusterHarness.h"
#include "Postgres.h"

using namespace servicetest;

namespace cluster_faults_test {

// One upload through nginx and what came back.
struct Sent
{
    int seed = 0;
    std::string picture;
    Answer reply;
    bool acknowledged() const
    {
        return reply.status == 200 && reply.body.find("/i/") != std::string::npos &&
               reply.body.rfind("Error", 0) != 0;
    }
};

Sent uploadAs(int port, int seed, const std::string& login, const std::string& password)
{
    Sent s;
    s.seed = seed;
    s.picture = pngPicture(64 + seed % 50, 40 + seed % 30, static_cast<unsigned>(seed));
    s.reply = ask(port, uploadRequest(port, s.picture, false, "upload " + std::to_string(seed),
                                      login, password));
    return s;
}

// The names of an account's pictures as its page lists them to its owner ("pw").
std::set<std::string> namesOnPage(int port, const std::string& login)
{
    const Answer page =
        get(port, "/user/" + login, {"Cookie: " + sessionCookie(port, login, "pw")});
    EXPECT_EQ(page.status, 200);
    std::set<std::string> names;
    const std::regex link("/p/([A-Za-z0-9_-]+\\.(png|jpg))\"");
    for (auto it = std::sregex_iterator(page.body.begin(), page.body.end(), link);
         it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

// Every stored picture of `login` is exactly one of the pictures sent, whole, and never two
// of them the same one; every acknowledged upload is among them, no refused one.
void storedAreWholeAndOnce(int port, const std::string& login, const std::vector<Sent>& sent)
{
    std::map<std::string, int> bySeedBytes;
    for (const Sent& s : sent)
        bySeedBytes[s.picture] = s.seed;
    std::set<int> seen;
    const std::set<std::string> names = namesOnPage(port, login);
    for (const std::string& name : names) {
        const Answer picture = get(port, "/i/" + name);
        ASSERT_EQ(picture.status, 200) << name;
        const auto match = bySeedBytes.find(picture.body);
        ASSERT_NE(match, bySeedBytes.end()) << name << " is no picture that was sent, whole";
        EXPECT_TRUE(seen.insert(match->second).second)
            << "the upload " << match->second << " is stored twice";
    }
    for (const Sent& s : sent) {
        if (s.acknowledged()) {
            EXPECT_EQ(names.count(nameOf(s.reply.body)), 1u)
                << "the acknowledged upload " << s.seed << " is missing";
            EXPECT_TRUE(seen.count(s.seed)) << s.seed;
        }
        // A refusal the program shows is no upload: sent again, it must not be there twice.
        if (s.reply.body.rfind("Error: ", 0) == 0) {
            EXPECT_FALSE(seen.count(s.seed)) << "the refused upload " << s.seed << " is stored";
        }
    }
}

const std::vector<std::string> ClusterConfig = {"page_size = 10000", "login_failures = 100000"};

// Four clients upload 30 pictures each while one instance dies: killed from outside a third of
// the way, or killing itself in its first upload just before or just after the commit (a
// picture cut off both ways). nginx sends the later uploads to the others, and never sends a
// cut one again: a picture stored before the kill is there once.
TEST(ClusterFaults, AnInstanceKilledAmidUploadsLosesNoAcknowledgedPicture)
{
    struct Case
    {
        const char* kill;       // how instance 0 dies
        const char* faultPoint; // its own kill at this step of an upload, or none
        // Of the uploads cut off: at least so many are stored, at least so many are not (the
        // one that reached the fault point; another may have been on the instance as well).
        int storedAtLeast, absentAtLeast;
    };
    for (const Case& c :
         {Case{"SIGKILL from outside", nullptr, 0, 0}, Case{"before the commit", "inserted", 0, 1},
          Case{"after the commit, before the answer", "committed", 1, 0}}) {
        SCOPED_TRACE(c.kill);
        Cluster cluster(databaseForThisTest(), ClusterConfig);
        ASSERT_TRUE(addAccountThrough(cluster.configFile(), "ann", "pw"));
        if (c.faultPoint) {
            cluster.kill(0);
            cluster.start(0, {{"VANTELO_SERVICE_FAULT_POINT", c.faultPoint}});
        }
        constexpr int Clients = 4, Each = 30;
        std::vector<Sent> sent(Clients * Each);
        std::atomic<int> done{0};
        std::vector<std::thread> clients;
        for (int k = 0; k < Clients; ++k)
            clients.emplace_back([&, k] {
                for (int i = 0; i < Each; ++i) {
                    const int seed = k * Each + i + 1;
                    sent[static_cast<std::size_t>(seed - 1)] =
                        uploadAs(cluster.port(), seed, "ann", "pw");
                    ++done;
                }
            });
        if (!c.faultPoint) {
            while (done < Clients * Each / 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cluster.kill(0);
        }
        for (auto& t : clients)
            t.join();
        if (c.faultPoint) {
            EXPECT_NE(cluster.instance(0).waitForEnd(10), -1) << "the fault point was not reached";
        }

        int acknowledged = 0, cut = 0;
        for (const Sent& s : sent) {
            acknowledged += s.acknowledged();
            // The program reads the status of an upload cut by the kill as "Can't connect".
            if (!s.acknowledged()) {
                ++cut;
                EXPECT_EQ(s.reply.status, 502) << s.seed << ": " << s.reply.body;
            }
        }
        // Each client had at most one upload on the instance when it died; all later ones went
        // to the others.
        EXPECT_GE(cut, c.faultPoint ? 1 : 0);
        EXPECT_LE(cut, Clients) << cluster.nginx().errorLog();
        ASSERT_NO_FATAL_FAILURE(storedAreWholeAndOnce(cluster.port(), "ann", sent));
        const int storedCut =
            static_cast<int>(namesOnPage(cluster.port(), "ann").size()) - acknowledged;
        EXPECT_GE(storedCut, c.storedAtLeast);
        EXPECT_LE(storedCut, cut - c.absentAtLeast);
        // Through an instance directly, and through the killed one back on its port.
        ASSERT_NO_FATAL_FAILURE(storedAreWholeAndOnce(cluster.instancePort(1), "ann", sent));
        cluster.start(0);
        ASSERT_NO_FATAL_FAILURE(storedAreWholeAndOnce(cluster.instancePort(0), "ann", sent));
    }
}

TEST(ClusterFaults, PostgresRestartedDuringUploadsIsRefusedInWordsAndRecoveredFrom)
{
    // A server of this test's own, to restart.
    PostgresServer postgres;
    ASSERT_TRUE(postgres.running());
    Cluster cluster(postgres.createDatabase("cluster"), ClusterConfig, 2);
    ASSERT_TRUE(addAccountThrough(cluster.configFile(), "ann", "pw"));

    std::vector<Sent> sent;
    int seed = 0;
    for (int i = 0; i < 10; ++i)
        sent.push_back(uploadAs(cluster.port(), ++seed, "ann", "pw"));
    for (const Sent& s : sent)
        ASSERT_TRUE(s.acknowledged()) << s.reply.body;

    // Uploads keep coming while the database stops and starts again.
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::thread client([&] {
        while (!stop) {
            int mine;
            {
                std::lock_guard g(lock);
                mine = ++seed;
            }
            Sent s = uploadAs(cluster.port(), mine, "ann", "pw");
            std::lock_guard g(lock);
            sent.push_back(std::move(s));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    postgres.stop();
    // While it is down: a refusal in the words the program shows, from every instance.
    for (int i = 0; i < cluster.size(); ++i) {
        const int port = cluster.instancePort(i);
        const Answer refused = ask(
            port, uploadRequest(port, pngPicture(30, 30, 9999), false, "while down", "ann", "pw"));
        EXPECT_EQ(refused.status, 200) << i;
        EXPECT_EQ(refused.body.rfind("Error: ", 0), 0u) << i << ": " << refused.body;
        const Answer check = ask(port, checkRequest(port, "ann", "pw"));
        EXPECT_EQ(check.body.rfind("Error: ", 0), 0u)
            << "an account check while the database is down is no wrong password: " << check.body;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    postgres.start();
    ASSERT_TRUE(postgres.running());

    // The service comes back by itself: uploads are acknowledged again, on each instance.
    for (int i = 0; i < cluster.size(); ++i) {
        const int port = cluster.instancePort(i);
        bool back = false;
        for (int tries = 0; tries < 100 && !back; ++tries) {
            const Answer a = ask(
                port, uploadRequest(port, pngPicture(31, 31, 7777 + i), false, "after", "", ""));
            back = a.body.find("/i/") != std::string::npos && a.body.rfind("Error", 0) != 0;
            if (!back)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(back) << "instance " << i << " did not recover";
    }
    stop = true;
    client.join();

    int refusals = 0;
    for (const Sent& s : sent)
        if (!s.acknowledged()) {
            ++refusals;
            EXPECT_EQ(s.reply.status, 200) << s.seed;
            EXPECT_EQ(s.reply.body.rfind("Error: ", 0), 0u) << s.seed << ": " << s.reply.body;
        }
    EXPECT_GT(refusals, 0) << "no upload came while the database was down";
    ASSERT_NO_FATAL_FAILURE(storedAreWholeAndOnce(cluster.port(), "ann", sent));
}

TEST(ClusterFaults, TwoInstancesSweepingAtOnceRemoveEachPictureOnce)
{
    TempFolder clockFolder;
    const std::string clockFile = clockFolder.path() + "/clock";
    writeFile(clockFile, "0");
    Cluster cluster(
        databaseForThisTest(),
        {"sweep_interval = 1s", "anonymous_lifetime = 1h", "test_clock_file = " + clockFile}, 2);
    constexpr int Pictures = 40;
    std::vector<std::string> names;
    for (int i = 0; i < Pictures; ++i) {
        const Sent s = uploadAs(cluster.port(), i + 1, "", "");
        ASSERT_TRUE(s.acknowledged()) << s.reply.body;
        names.push_back(nameOf(s.reply.body));
    }
    // One kept picture proves the sweeps ran and left what had not expired.
    ASSERT_TRUE(addAccountThrough(cluster.configFile(), "ann", "pw"));
    const Sent kept = uploadAs(cluster.port(), 1000, "ann", "pw");
    ASSERT_TRUE(kept.acknowledged());

    // Both start again at the same moment, an hour later: each sweeps at its start and then
    // every second.
    for (int i = 0; i < cluster.size(); ++i)
        cluster.instance(i).stop();
    writeFile(clockFile, "7200");
    {
        std::vector<std::thread> starts;
        for (int i = 0; i < cluster.size(); ++i)
            starts.emplace_back([&cluster, i] { cluster.start(i); });
        for (auto& t : starts)
            t.join();
    }
    bool gone = false;
    for (int tries = 0; tries < 100 && !gone; ++tries) {
        gone = std::all_of(names.begin(), names.end(), [&](const std::string& n) {
            return get(cluster.instancePort(0), "/i/" + n).status == 404;
        });
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(gone) << "the expired pictures were not removed";
    // Both sweep every second; a few more rounds.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(get(cluster.port(), "/i/" + nameOf(kept.reply.body)).status, 200);

    int removed = 0, rounds = 0;
    for (int i = 0; i < cluster.size(); ++i) {
        const std::string log = cluster.instance(i).log();
        const std::regex line("removed (\\d+) expired pictures");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), line);
             it != std::sregex_iterator(); ++it) {
            removed += std::stoi((*it)[1].str());
            ++rounds;
        }
    }
    EXPECT_EQ(removed, Pictures) << "the sweeps' counts summed over both instances";
    EXPECT_GE(rounds, 1);
}

} // namespace cluster_faults_test

// The store: a crash at every step of an upload leaves the whole picture or nothing; anonymous
// pictures expire by a clock the test moves; the operator's commands.
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <csignal>
#include <ctime>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "Postgres.h"
#include "ServiceHarness.h"
#include "service/Settings.h"

using namespace servicetest;

namespace {

// Polls `done` for up to ten seconds.
template <typename F> bool eventually(F done)
{
    for (int i = 0; i < 200; ++i) {
        // `done` may run up to 201 times, so it has to be a plain look at the state with no effect
        // of its own.
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more look after the last sleep, or a change made during those 50 ms would count as a
    // timeout.
    return done();
}

} // namespace

// Each case runs the service twice on one data folder: the first run kills itself at the named
// step, the second must find or make the folder consistent.
TEST(Crash, AKillAtAnyStepOfAnUploadLeavesTheWholePictureOrNothing)
{
    TempFolder folder;
    const std::string data = folder.path() + "/data";
    const std::string picture = pngPicture(300, 200);
    struct Case
    {
        const char* step;
        bool kept; // the picture was committed before the kill
    };
    // Only "committed" keeps the picture. After "renamed" and "folder-synced" the upload has got
    // further than "synced", yet without the commit the restart must leave no file behind.
    for (const Case& c :
         {Case{"half-written", false}, Case{"written", false}, Case{"synced", false},
          Case{"renamed", false}, Case{"folder-synced", false}, Case{"committed", true}}) {
        SCOPED_TRACE(c.step);
        // Every case ends with a successful upload, so without this the next one would start with
        // an old picture and its count of one row would be wrong.
        std::filesystem::remove_all(data);
        // Declared outside the block because the second run asks for the picture by this name.
        std::string name;
        {
            ServiceStart start;
            start.environment = {{"VANTELO_SERVICE_FAULT_POINT", c.step}};
            ServiceProcess service(start, data);
            const Answer reply =
                ask(service.port(), uploadRequest(service.port(), picture, false, "", "", ""));
            EXPECT_EQ(reply.status, 0) << "the service answered instead of stopping";
            const int status = service.waitForEnd(10);
            // SIGKILL can't be caught, so no clean-up of the service's own has run; an ordinary
            // exit or the SIGTERM of a normal stop fails here.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            if (c.kept) {
                // Read before the second run starts, so the row is known to come from the upload
                // and not from the repair at start.
                ASSERT_EQ(pictureRows(data).size(), 1u);
                name = pictureRows(data)[0];
            }
        }
        // The first process object is gone by now, as two runs must not share the folder. The
        // checks that follow don't poll, so the repair has to be finished when this constructor
        // returns.
        ServiceProcess again({}, data);
        EXPECT_EQ(pictureFiles(data), pictureRows(data)) << "a file without a row or the reverse";
        if (c.kept) {
            ASSERT_EQ(pictureFiles(data).size(), 1u);
            // Compared inside EXPECT_TRUE, so a mismatch doesn't print the binary bytes of both
            // pictures.
            EXPECT_TRUE(get(again.port(), "/i/" + name).body == picture);
        } else {
            EXPECT_TRUE(pictureFiles(data).empty());
        }
        // The restarted service takes uploads again.
        const Answer next =
            ask(again.port(), uploadRequest(again.port(), picture, false, "", "", ""));
        EXPECT_TRUE(get(again.port(), "/i/" + nameOf(next.body)).body == picture);
    }
}

TEST(Crash, ARowWithoutItsFileIsDroppedAtStart)
{
    TempFolder folder;
    const std::string data = folder.path() + "/data";
    std::string name;
    {
        // The block ends this run before the folder is changed behind its back.
        ServiceProcess service({}, data);
        name = nameOf(ask(service.port(),
                          uploadRequest(service.port(), pngPicture(10, 10), false, "", "", ""))
                          .body);
    }
    // This leaves a row without a file, and the next line a file without a row; the restart has to
    // drop both.
    std::filesystem::remove(data + "/pictures/" + name);
    writeFile(data + "/pictures/stray.png", "left by someone");
    ServiceProcess again({}, data);
    EXPECT_TRUE(pictureRows(data).empty());
    EXPECT_TRUE(pictureFiles(data).empty());
    EXPECT_EQ(get(again.port(), "/i/" + name).status, 404);
}

// Tests on this fixture are written with TEST_P and reach the store through store(), branching on
// its kind where they look at picture files in the data folder.
class Expiry : public BothStores
{
};
VANTELO_BOTH_STORES(Expiry);

TEST_P(Expiry, AnonymousPicturesGoAfterTheirLifetimeAnAccountsStay)
{
    TempFolder folder;
    const std::string clock = folder.path() + "/clock";
    writeFile(clock, "0");
    ServiceStart options;
    // The lifetime is 7200 seconds of the test's clock. A sweep every second gives several chances
    // within the ten seconds that eventually() waits.
    options.config = {"anonymous_lifetime = 2h", "sweep_interval = 1s",
                      "test_clock_file = " + clock};
    ServiceProcess service(start(options));
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const int port = service.port();
    const std::string anonymous =
        nameOf(ask(port, uploadRequest(port, pngPicture(10, 10, 1), false, "", "", "")).body);
    const std::string owned =
        nameOf(ask(port, uploadRequest(port, pngPicture(10, 10, 2), false, "", "ann", "pw")).body);

    // 7140 seconds: a minute short of the lifetime, which leaves room for the time the test itself
    // takes.
    writeFile(clock, std::to_string(2 * 3600 - 60));
    EXPECT_EQ(get(port, "/i/" + anonymous).status, 200) << "gone before its time";

    writeFile(clock, std::to_string(2 * 3600 + 1));
    // Asked once, without polling: an expired picture must be refused as soon as its time is over,
    // whether or not the sweep has come round. The removal itself is what is waited for below.
    EXPECT_EQ(get(port, "/i/" + anonymous).status, 404);
    EXPECT_TRUE(eventually([&] {
        return store().pictureNames(service) == std::vector<std::string>{owned};
    })) << "the sweep did not remove the picture";
    if (store().kind() == StoreKind::Sqlite) {
        // Polled separately from the row, since the file may disappear a moment later.
        EXPECT_TRUE(eventually([&] { return pictureFiles(service.data()).size() == 1; }))
            << "the sweep did not remove the file";
    }

    // 400 days, far past the anonymous lifetime; the picture uploaded with a login must still be
    // served.
    writeFile(clock, std::to_string(400 * 24 * 3600));
    EXPECT_EQ(get(port, "/i/" + owned).status, 200);
}

TEST_P(Expiry, TheClockFileIsOnlyReadInATestRun)
{
    TempFolder folder;
    const std::string clock = folder.path() + "/clock";
    writeFile(clock, std::to_string(400 * 24 * 3600));
    ServiceStart options;
    // Leaves out --test while the config still names a clock file 400 days ahead. The service must
    // start all the same and ignore the file, which the date of a new picture shows.
    options.test = false;
    options.config = {"test_clock_file = " + clock};
    ServiceProcess service(start(options));
    const std::string name = nameOf(
        ask(service.port(), uploadRequest(service.port(), pngPicture(10, 10), false, "", "", ""))
            .body);
    const Answer picture = get(service.port(), "/i/" + name);
    EXPECT_EQ(picture.status, 200);
    // Made today by the wall clock, not 400 days on.
    auto day = [](std::time_t t) {
        // HTTP dates are in GMT, so local time could give the wrong day. The result, such as "06
        // Nov 1994", is the middle part of a Last-Modified value.
        std::tm tm{};
        gmtime_r(&t, &tm);
        char out[32];
        std::strftime(out, sizeof out, "%d %b %Y", &tm);
        return std::string(out);
    };
    const std::time_t now = std::time(nullptr);
    const std::string made = picture.header("Last-Modified");
    // Yesterday's date counts too when midnight GMT has just passed: a picture made at 23:59:59
    // and checked at 00:00:05 still matches through now - 60.
    EXPECT_TRUE(made.find(day(now)) != std::string::npos ||
                made.find(day(now - 60)) != std::string::npos)
        << made;
}

// The operator's commands on the store the config file names.
class OperatorCommands : public BothStores
{
};
VANTELO_BOTH_STORES(OperatorCommands);

// Each command is a process of its own working beside the running service, and the requests in
// between show that the service sees every change without a restart.
TEST_P(OperatorCommands, AccountsAndPicturesAreManagedFromTheCommandLine)
{
    ServiceProcess service(start());
    const int port = service.port();
    const std::string data = service.data();
    const std::string config = service.configFile();
    std::string out;
    ASSERT_EQ(
        runCommand({"account", "add", "ann", "--config", config, "--data", data}, "pw\n", &out), 0)
        << out;
    EXPECT_NE(
        runCommand({"account", "add", "ann", "--config", config, "--data", data}, "other\n", &out),
        0)
        << "a taken login was given out again";
    EXPECT_NE(
        runCommand({"account", "add", "a b", "--config", config, "--data", data}, "pw\n", &out), 0);
    // The password never comes from the argument list.
    EXPECT_NE(
        runCommand({"account", "add", "bob", "pw", "--config", config, "--data", data}, "", &out),
        0);
    EXPECT_NE(runCommand({"account", "add", "bob", "--config", config, "--data", data}, "", &out),
              0)
        << "an account without a password";
    // Also shows that the refused second "add" did not replace the first password with "other".
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw")).body, "1");

    ASSERT_EQ(runCommand({"account", "reset-password", "ann", "--config", config, "--data", data},
                         "secret\n", &out),
              0);
    // Both passwords are tried, since a reset that merely added the new one would leave the old
    // one working.
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw")).body, "0");
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "secret")).body, "1");

    const std::string a = nameOf(
        ask(port, uploadRequest(port, pngPicture(10, 10, 1), false, "", "ann", "secret")).body);
    const std::string b =
        nameOf(ask(port, uploadRequest(port, pngPicture(10, 10, 2), false, "", "", "")).body);
    ASSERT_EQ(runCommand({"stats", "--config", config, "--data", data}, "", &out), 0);
    // Searched as one string, so the three lines must be adjacent and in this order. One account
    // means that the refused "a b" and "bob" left nothing behind.
    EXPECT_NE(out.find("accounts: 1\npictures: 2\nanonymous pictures: 1\n"), std::string::npos)
        << out;

    ASSERT_EQ(runCommand({"picture", "remove", b, "--config", config, "--data", data}, "", &out), 0)
        << out;
    EXPECT_EQ(get(port, "/i/" + b).status, 404);
    // Seen from pictures/, this name leads to the database file, so the command must refuse it and
    // the file must still be there afterwards.
    EXPECT_NE(runCommand({"picture", "remove", "../service.db", "--config", config, "--data", data},
                         "", &out),
              0);
    if (store().kind() == StoreKind::Sqlite) {
        EXPECT_TRUE(std::filesystem::exists(data + "/service.db"));
    }

    ASSERT_EQ(
        runCommand({"account", "remove", "ann", "--config", config, "--data", data}, "", &out), 0)
        << out;
    EXPECT_EQ(get(port, "/i/" + a).status, 404);
    // The anonymous picture was removed above and ann's goes with her account, so nothing is left.
    // Unlike the sweep, the command must have finished the removal when it exits, hence no
    // polling.
    EXPECT_TRUE(store().pictureNames(service).empty());
    if (store().kind() == StoreKind::Sqlite) {
        EXPECT_TRUE(pictureFiles(data).empty());
    }
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "secret")).body, "0");
}

TEST(Operator, SettingsItDoesNotKnowAreRefusedWithTheirPlace)
{
    TempFolder folder;
    std::string out;
    ASSERT_EQ(runCommand({"--help"}, "", &out), 0);
    for (const char* key : {"--listen", "--data", "--base-url", "--config", "anonymous_lifetime",
                            "max_body", "account add", "picture remove", "stats"})
        EXPECT_NE(out.find(key), std::string::npos) << key;
    struct Case
    {
        const char* line;
        const char* said;
    };
    // Each line is paired with a part of the message it must cause. In the last two, 17179869184G
    // is 2^34 * 2^30 = 2^64, which wraps to 0, and 213503982334602 days are 61184 seconds more
    // than 2^64, about 17 hours.
    for (const Case& c :
         {Case{"colour = blue", "unknown setting colour"}, Case{"max_body = lots", "max_body"},
          Case{"base_url = ftp://example.org/", "https://"},
          Case{"listen = nowhere", "ADDRESS:PORT"}, Case{"just words", "key = value"},
          // Numbers whose unit carries them past 2^64: they wrapped to 0 bytes (no quota at
          // all) and to 17 hours.
          Case{"anonymous_quota = 17179869184G", "anonymous_quota wants a size"},
          Case{"login_window = 213503982334602d", "login_window wants a duration"}}) {
        const std::string config = folder.path() + "/bad.conf";
        // The comment comes first so that the bad line is the second, which shows that comment
        // lines are counted in the reported place.
        writeFile(config, "# a comment\n" + std::string(c.line) + "\n");
        // If a bad setting were accepted the service would keep running, and runCommand would
        // return -1 after its 60 seconds instead of 2.
        EXPECT_EQ(
            runCommand({"serve", "--config", config, "--data", folder.path() + "/d"}, "", &out), 2)
            << c.line;
        EXPECT_NE(out.find("bad.conf:2"), std::string::npos) << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << out;
    }
    EXPECT_EQ(runCommand({"serve", "--password", "x"}, "", &out), 2);
}

// The help's text of each key with a number says what 0 means exactly when 0 is taken: no
// text that reads as if 0 were a limit of no length, nor a 0 taken that the help says
// nothing of. Each default the help gives is taken too.
TEST(Operator, TheHelpSaysWhatZeroMeansForEachKeyThatTakesIt)
{
    std::string out;
    ASSERT_EQ(runCommand({"--help"}, "", &out), 0);
    const auto keys = out.find("Config file keys");
    ASSERT_NE(keys, std::string::npos) << out;
    std::istringstream lines(out.substr(keys));
    std::string line;
    // Skips the heading itself; the list then runs to the first empty line.
    std::getline(lines, line);
    struct Key
    {
        std::string value, text;
    };
    std::vector<std::pair<std::string, Key>> found;
    // `first` takes a line such as "  some_key = 2h   text" apart into key, default and text.
    // `more` takes a line indented by 20 spaces or more, whose text is joined to the key before
    // it.
    const std::regex first("  ([a-z_]+) = (\\S+) +(.*)"), more(" {20,}(\\S.*)");
    while (std::getline(lines, line) && !line.empty()) {
        std::smatch m;
        if (std::regex_match(line, m, first))
            found.push_back({m[1], {m[2], m[3]}});
        else if (std::regex_match(line, m, more) && !found.empty())
            found.back().second.text += " " + m[1].str();
    }
    // Guards the parsing: if the help's layout changed and nothing matched, the loop below would
    // pass without checking anything.
    ASSERT_GT(found.size(), 30u) << out;
    // A number may carry one unit letter, as in "2h". The zero must not follow another digit, so
    // "0: " and "0 for " count but "10: " does not.
    const std::regex number("[0-9]+[KMGsmhd]?"), saysZero("(^|[^0-9])0(:| for) ");
    int numbers = 0;
    for (const auto& [key, k] : found) {
        if (!std::regex_match(k.value, number))
            continue; // a word, a path, on or off
        ++numbers;
        // Fresh settings for each key, so no key's result depends on those tried before it.
        service::Settings settings;
        // applySetting returns an empty string when it takes the value and the complaint
        // otherwise.
        EXPECT_EQ(service::applySetting(key, k.value, settings), "") << key;
        const bool takesZero = service::applySetting(key, "0", settings).empty();
        // An equality, so it fails both ways: a zero taken but not explained, and one explained
        // but refused.
        EXPECT_EQ(std::regex_search(k.text, saysZero), takesZero)
            << key
            << (takesZero ? " takes 0 and its help does not say what that means: "
                          : " refuses 0, yet its help tells what 0 means: ")
            << k.text;
    }
    EXPECT_GT(numbers, 25);
}

TEST(Operator, TheDataFolderIsTheServicesAlone)
{
    ServiceProcess service;
    // Uploads a picture first, so that the walk covers what an upload creates as well as what the
    // start does.
    ask(service.port(), uploadRequest(service.port(), pngPicture(10, 10), false, "", "", ""));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(service.data())) {
        const auto perms = std::filesystem::status(entry.path()).permissions();
        // The mask is 0077: mode 0600 leaves 0 and passes, while 0644 leaves 0044 and fails.
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << entry.path();
    }
}

// The files an administrator copies, as README tells: each names the folders, ports and
// files the others use.
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "ServiceHarness.h"

using namespace servicetest;

namespace {

std::string source(const std::string& path)
{
    return readFile(std::string(VANTELO_SOURCE_DIR) + "/" + path);
}

bool exists(const std::string& path)
{
    return !source(path).empty();
}

// The first capture of `pattern` in `text`, or "".
std::string first(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

} // namespace

TEST(PackagedFiles, TheConffileNamesTheDataFolderOfTheSystemUnit)
{
    const std::string unit = source("packaging/systemd/vantelo-image-service.service");
    const std::string state = first(unit, "\nStateDirectory=([^\n]+)\n");
    ASSERT_FALSE(state.empty());
    // Not commented out: the operator's commands with --config must act on the unit's folder.
    EXPECT_EQ(first(source("packaging/vantelo-image-service.conf"), "\ndata = ([^\n]+)\n"),
              "/var/lib/" + state);
}

TEST(PackagedFiles, TheClusterFilesPortsAndNamesMatch)
{
    const std::string nginx = source("packaging/cluster/vantelo-image-service-cluster.conf");
    const std::string instance = source("packaging/cluster/instance.conf");
    // nginx listens where base_url (and so the program) points: port 80 of plain http.
    const std::string baseUrl = first(instance, "\nbase_url = ([^\n]+)\n");
    ASSERT_EQ(baseUrl.rfind("http://", 0), 0u) << baseUrl;
    const std::string port = first(baseUrl, "^http://[^/:]+:([0-9]+)/");
    EXPECT_EQ(first(nginx, "\n    listen ([0-9]+);"), port.empty() ? "80" : port);
    // Its server name is base_url's host.
    EXPECT_EQ(first(nginx, "\n    server_name ([^;]+);"), first(baseUrl, "^http://([^/:]+)"));
    // Every file the comments name beside them is there.
    for (const std::string& file :
         {nginx, instance, source("packaging/cluster/pgpass-credential.conf")}) {
        const std::regex named("(^|[ (])([a-z0-9-]+\\.conf)\\b");
        for (auto it = std::sregex_iterator(file.begin(), file.end(), named);
             it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(exists("packaging/cluster/" + (*it)[2].str())) << (*it)[2].str();
    }
}

TEST(PackagedFiles, EveryFileReadmeNamesIsThere)
{
    const std::string readme = source("README.md");
    std::set<std::string> named;
    const std::regex path("packaging/[A-Za-z0-9_./-]+[A-Za-z0-9]");
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), path);
         it != std::sregex_iterator(); ++it)
        named.insert(it->str());
    EXPECT_FALSE(named.empty());
    for (const std::string& p : named)
        EXPECT_TRUE(exists(p)) << p;
    // The credential's file is the one README and the conffile's comment tell to make.
    const std::string credential =
        first(source("packaging/cluster/pgpass-credential.conf"), "LoadCredential=pgpass:(\\S+)");
    ASSERT_FALSE(credential.empty());
    EXPECT_NE(readme.find(credential), std::string::npos) << credential;
}

TEST(PackagedFiles, TheLostPasswordPagesCommandActsOnWhatTheServiceServes)
{
    ServiceProcess service;
    const int port = service.port();
    ASSERT_TRUE(addAccount(service, "ann", "pw"));
    const std::string page = get(port, "/lost_pass/").body;
    const std::string command =
        first(page, "<pre>vantelo-image-service (account reset-password YOUR-LOGIN[^<]*)</pre>");
    ASSERT_FALSE(command.empty()) << page;
    // Run word for word, as the operator would copy it, with the login filled in.
    std::vector<std::string> words;
    std::istringstream split(std::regex_replace(command, std::regex("YOUR-LOGIN"), "ann"));
    for (std::string w; split >> w;)
        words.push_back(w);
    std::string out;
    TempFolder home;
    ASSERT_EQ(runCommand(words, "secret\n", &out, 60,
                         {{"HOME", home.path()}, {"XDG_DATA_HOME", home.path() + "/share"}}),
              0)
        << out;
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "secret")).body, "1") << command;
    EXPECT_EQ(ask(port, checkRequest(port, "ann", "pw")).body, "0");
}

TEST(PackagedFiles, ReadmeMovesTheDataBeforeAnInstanceStartsOrAnAccountIsMade)
{
    const std::string readme = source("README.md");
    const auto section = readme.find("### On many machines");
    ASSERT_NE(section, std::string::npos);
    const auto migrate = readme.find("migrate --from-sqlite", section);
    const auto instancesStart =
        readme.find("systemctl enable --now vantelo-image-service", section);
    const auto accountMade = readme.find("account add", section);
    ASSERT_NE(migrate, std::string::npos);
    EXPECT_LT(migrate, instancesStart);
    EXPECT_LT(migrate, accountMade);
    // migrate copies into the database that the config names: the instance's config, with its
    // database and password file, comes before it.
    EXPECT_LT(readme.find("examples/cluster/instance.conf", section), migrate);
    EXPECT_LT(readme.find("password_file = ", section), migrate);
    EXPECT_LT(readme.find("pgpass-credential.conf", section), migrate);
    // And says why the database must still be empty.
    EXPECT_NE(readme.substr(section, migrate - section).find("still empty"), std::string::npos);
}

// The administrator's sections are run as root on a fresh server, which has no sudo when the
// installer was given a root password.
TEST(PackagedFiles, ReadmesServerCommandsNeedNoSudo)
{
    const std::string readme = source("README.md");
    for (const char* heading : {"### For a team, behind nginx", "### On many machines"}) {
        const auto start = readme.find(heading);
        ASSERT_NE(start, std::string::npos) << heading;
        const auto end = readme.find("\n### ", start + 1);
        const std::string section = readme.substr(start, end - start);
        EXPECT_EQ(section.find("sudo "), std::string::npos) << heading;
        EXPECT_NE(section.find("vantelo-image-service"), std::string::npos) << heading;
    }
}

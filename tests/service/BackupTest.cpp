// The operator's backup of the embedded store: taken while uploads go on, refused over anything
// already there, consistent when a picture goes while it is taken.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "ServiceHarness.h"
#include "service/Backup.h"

using namespace servicetest;

namespace {

// A folder on /dev/shm (another filesystem than /tmp where it can be), removed with all it
// holds.
class ShmFolder
{
public:
    ShmFolder()
    {
        char pattern[] = "/dev/shm/vantelo-backup-test-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~ShmFolder()
    {
        std::error_code e;
        std::filesystem::remove_all(path_, e);
    }
    ShmFolder(const ShmFolder&) = delete;
    ShmFolder& operator=(const ShmFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool sameFilesystem(const std::string& a, const std::string& b)
{
    struct stat sa
    {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

int rowsIn(const std::string& database)
{
    int rows = -1;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM pictures", -1, &s, nullptr);
        if (s && sqlite3_step(s) == SQLITE_ROW)
            rows = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return rows;
}

ServiceStart unlimitedAnonymous()
{
    ServiceStart options;
    options.config = {"anonymous_per_address = 0", "anonymous_quota = 0"};
    return options;
}

} // namespace

TEST(Backup, TakenWhileUploadsRunIsServedWithEveryPictureItsDatabaseNames)
{
    ShmFolder shm;
    TempFolder tmp;
    struct Case
    {
        const char* what;
        std::string dest;
        bool makeEmpty; // an empty folder there already, else a new one
    };
    const Case cases[] = {{"beside the data", tmp.path() + "/backup", true},
                          {"on /dev/shm", shm.path() + "/backup", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceProcess service(unlimitedAnonymous());
        ASSERT_TRUE(addAccount(service, "ann", "pw"));
        const int port = service.port();
        std::atomic<bool> stop{false};
        std::atomic<int> uploaded{0};
        std::string refused;
        std::thread uploader([&] {
            for (unsigned seed = 1; !stop; ++seed) {
                const Answer a =
                    ask(port, uploadRequest(port, pngPicture(40, 30, seed), false, "", "", ""));
                if (a.status != 200 || a.body.find("/i/") == std::string::npos) {
                    refused = a.body;
                    break;
                }
                ++uploaded;
            }
        });
        // Waits for `count` uploads; false when the uploader stopped first.
        auto reach = [&](int count) {
            for (int i = 0; i < 6000 && uploaded < count && refused.empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return uploaded >= count;
        };
        if (!reach(20)) {
            stop = true;
            uploader.join();
            FAIL() << "uploads stopped: " << refused;
        }
        // A picture stored while the backup ran shows that it held nothing back. A backup
        // quicker than one upload meets no upload's end: it is taken again, into a new folder,
        // until one did.
        std::string output, dest;
        int status = 0, before = 0, during = 0;
        for (int attempt = 0; attempt < 20 && during <= before; ++attempt) {
            dest = c.dest + (attempt > 0 ? "-" + std::to_string(attempt) : "");
            if (c.makeEmpty) {
                ASSERT_TRUE(std::filesystem::create_directory(dest));
            }
            output.clear();
            before = uploaded;
            status = runCommand({"backup", dest, "--data", service.data()}, "", &output);
            during = uploaded;
            if (status != 0)
                break;
        }
        // Uploads go on after the backup too.
        const bool goesOn = reach(during + 5);
        stop = true;
        uploader.join();
        EXPECT_TRUE(goesOn) << refused;
        ASSERT_EQ(status, 0) << output;
        EXPECT_GT(during, before) << "no upload was stored while a backup ran, in 20 backups";

        const std::vector<std::string> rows = pictureRows(dest);
        ASSERT_GE(rows.size(), 20u);
        EXPECT_EQ(pictureFiles(dest), rows);
        const bool linked = sameFilesystem(service.data(), dest);
        EXPECT_NE(
            output.find("Backed up 1 accounts and " + std::to_string(rows.size()) + " pictures"),
            std::string::npos)
            << output;
        EXPECT_NE(output.find(linked ? std::to_string(rows.size()) + " hard-linked, 0 copied"
                                     : "0 hard-linked, " + std::to_string(rows.size()) + " copied"),
                  std::string::npos)
            << output;
        EXPECT_FALSE(std::filesystem::exists(dest + "/.tmp-service.db"));

        ServiceProcess restored(ServiceStart{}, dest);
        for (const std::string& name : rows) {
            const Answer a = get(restored.port(), "/i/" + name);
            EXPECT_EQ(a.status, 200) << name;
            EXPECT_TRUE(a.body == readFile(service.data() + "/pictures/" + name)) << name;
        }
        // The accounts came along: the password still opens the gallery.
        EXPECT_FALSE(sessionCookie(restored.port(), "ann", "pw").empty());
        std::error_code e;
        std::filesystem::remove(dest + ".conf", e);
    }
}

TEST(Backup, RefusesADestinationWithAnythingInItAndAPostgresqlStore)
{
    ServiceProcess service(unlimitedAnonymous());
    const int port = service.port();
    const std::string name =
        nameOf(ask(port, uploadRequest(port, pngPicture(10, 10), false, "", "", "")).body);
    ASSERT_FALSE(name.empty());
    TempFolder tmp;
    const std::string full = tmp.path() + "/full";
    std::filesystem::create_directory(full);
    writeFile(full + "/service.db", "the operator's own");
    const std::string file = tmp.path() + "/a-file";
    writeFile(file, "kept");
    struct Case
    {
        std::string dest;
        const char* message;
    };
    const std::string inside = service.data() + "/pictures/backup";
    for (const Case& c : {Case{full, " is not empty"}, Case{file, " is not a folder"},
                          Case{inside, " is inside the data folder"}}) {
        SCOPED_TRACE(c.dest);
        std::string output;
        EXPECT_EQ(runCommand({"backup", c.dest, "--data", service.data()}, "", &output), 1);
        EXPECT_NE(output.find(c.dest + c.message), std::string::npos) << output;
    }
    EXPECT_TRUE(readFile(full + "/service.db") == "the operator's own");
    EXPECT_EQ(std::filesystem::directory_iterator(full)->path().filename(), "service.db");
    EXPECT_EQ(readFile(file), "kept");
    EXPECT_FALSE(std::filesystem::exists(inside));

    const std::string config = tmp.path() + "/pg.conf";
    writeFile(config, "database = postgresql://vantelo@127.0.0.1:1/vantelo\n");
    std::string output;
    EXPECT_EQ(runCommand({"backup", tmp.path() + "/new", "--config", config}, "", &output), 1);
    EXPECT_NE(output.find("pg_dump or pg_basebackup"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/new"));

    // The same command into a new folder works: the refusals were about the destination.
    EXPECT_EQ(runCommand({"backup", tmp.path() + "/new", "--data", service.data()}, "", &output), 0)
        << output;
    EXPECT_EQ(pictureRows(tmp.path() + "/new"), std::vector<std::string>{name});
}

// A picture removed after the snapshot, before its file is taken: its row leaves the copy, so
// that the copy names nothing it lacks.
TEST(Backup, APictureRemovedWhileTheBackupRunsLeavesNoRowWithoutAFile)
{
    ServiceProcess service(unlimitedAnonymous());
    const int port = service.port();
    std::vector<std::string> names;
    for (unsigned seed = 1; seed <= 3; ++seed)
        names.push_back(nameOf(
            ask(port, uploadRequest(port, pngPicture(10, 10, seed), false, "", "", "")).body));
    TempFolder tmp;
    const std::string dest = tmp.path() + "/backup";
    bool removedBetween = false;
    const service::BackupReport r = service::backupDataFolder(
        service.data(), dest, [](const std::string&, std::int64_t, std::int64_t) {},
        [&] {
            std::string output;
            removedBetween = runCommand({"picture", "remove", names[1], "--data", service.data()},
                                        "", &output) == 0;
            // The snapshot was taken before: it still names the picture.
            EXPECT_EQ(rowsIn(dest + "/.tmp-service.db"), 3);
        });
    ASSERT_TRUE(removedBetween);
    EXPECT_EQ(get(port, "/i/" + names[1]).status, 404);
    EXPECT_EQ(r.pictures, 2);
    EXPECT_EQ(r.dropped, 1);
    const std::vector<std::string> rows = pictureRows(dest);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(pictureFiles(dest), rows);
    ServiceProcess restored(ServiceStart{}, dest);
    EXPECT_EQ(get(restored.port(), "/i/" + names[0]).status, 200);
    EXPECT_EQ(get(restored.port(), "/i/" + names[1]).status, 404);
    EXPECT_EQ(get(restored.port(), "/i/" + names[2]).status, 200);
    // Nothing was left to tidy: no "removed what an interrupted run left" at its start.
    EXPECT_EQ(restored.startOutput().find("removed"), std::string::npos) << restored.startOutput();
}

// A picture file that is not what its record says stops the backup: the folder is left
// unfinished, under a name the service never opens, and the operator is told.
TEST(Backup, APictureNotTheSizeOfItsRecordStopsItUnfinished)
{
    ServiceProcess service(unlimitedAnonymous());
    const int port = service.port();
    const std::string name =
        nameOf(ask(port, uploadRequest(port, pngPicture(10, 10), false, "", "", "")).body);
    ASSERT_FALSE(name.empty());
    std::filesystem::resize_file(service.data() + "/pictures/" + name, 10);
    TempFolder tmp;
    const std::string dest = tmp.path() + "/backup";
    std::string output;
    EXPECT_EQ(runCommand({"backup", dest, "--data", service.data()}, "", &output), 1);
    EXPECT_NE(output.find("the picture " + name + " has 10 bytes, its record says "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(dest + " holds an unfinished backup"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(dest + "/service.db"));
}
